// What the tool takes a file for, as the page's module answers it: the JavaScript twin of FileKind in
// web/file_kind.h, same names and numbers (a node test holds the two together).
export const FileKind = Object.freeze({
  NotASave: 0,
  PcSave: 1,
  ConsoleSave: 2,
  WrittenConsoleSave: 3,
  Text: 4,
});
