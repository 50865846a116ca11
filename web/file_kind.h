// What the page's module takes a file for, the one list the module and the page's script share.
#pragma once

namespace kv::web {

// The kinds of file the page tells apart; the numbers are those the module answers with, and
// web/file_kind.js gives the page the same names and numbers.
enum class FileKind : int {
    NotASave = 0,           // neither a save the tool reads nor a name ending in .xml or .txt
    PcSave = 1,             // a header that reads as a PC save (little-endian version 21)
    ConsoleSave = 2,        // a header that reads as a console save (big-endian version 21)
    WrittenConsoleSave = 3, // a save the tool wrote for Xbox 360 / PS3 (big-endian version 5), unreadable to it
    Text = 4,               // no save, but a name ending in .xml or .txt, ASCII case ignored
};

} // namespace kv::web
