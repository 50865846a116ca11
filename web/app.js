// The page's front end: takes the player's files, tells what each is and what the tool will do with
// them, runs the tool's own command line on them in a worker, offers what it wrote, and opens a text
// in the editor, from which it packs the text into a save.
import workerSource from "kv:worker-source";
import { openEditor, find } from "./editor.js";
import { startTool } from "./worker_client.js";
import { decodeText, encodeText } from "./text_bytes.js";

// The nonce of the editor's style elements, the one the page's policy names (set at build time).
/* global KV_STYLE_NONCE */
const styleNonce = KV_STYLE_NONCE;

const $ = (id) => document.getElementById(id);
const page = {
  files: $("files"), chosen: $("chosen"), plan: $("plan"), reset: $("reset"), platform: $("platform"),
  platformHint: $("platform-hint"), console: $("console"), pc: $("pc"), run: $("run"), loading: $("loading"),
  busy: $("busy"), result: $("result"), resultHeading: $("result-heading"), said: $("said"),
  messages: $("messages"), downloads: $("downloads"), edit: $("edit"), editAbout: $("edit-about"),
  editNotes: $("edit-notes"), find: $("find"), findNext: $("find-next"), findPrevious: $("find-previous"),
  findSaid: $("find-said"), editor: $("editor"), packPc: $("pack-pc"), packConsole: $("pack-console"),
  pack: $("pack"), saveText: $("save-text"), packHint: $("pack-hint"),
};

// ---- The worker ----

// The tool's module runs in a worker, apart from the page's main thread.
const tool = startTool(workerSource, {
  onReady() {
    page.loading.textContent = "";
    document.body.dataset.ready = "yes";
    refresh();
  },
  onUnavailable(error) {
    page.loading.textContent = "The tool could not be loaded in this browser: " + error.message;
  },
});

// ---- The files chosen ----

const kindNames = ["not a save", "PC save", "Xbox 360 / PS3 save", "Xbox 360 / PS3 save as this tool writes it",
  "text"];
const NOT_A_SAVE = 0, PC_SAVE = 1, CONSOLE_SAVE = 2, WRITTEN_CONSOLE_SAVE = 3, TEXT = 4;
const isSave = (file) => file.kind === PC_SAVE || file.kind === CONSOLE_SAVE;

let picked = [];       // the player's files: [{ name, blob, size, kind }]
let picks = 0;         // each pick or drop, so that an older one still being read is dropped
let offeredUrls = [];

const target = () => (page.console.checked ? "an Xbox 360 / PS3 save" : "a PC save");
const withoutTextEnding = (name) => name.replace(/\.(xml|txt)$/i, "");

// Why a file that is not a save the tool reads cannot be used, and what to choose instead.
function notASave(file) {
  if (file.kind === WRITTEN_CONSOLE_SAVE)
    return file.name + " is an Xbox 360 / PS3 save as this tool writes it (version 5): the tool cannot read " +
      "such a save back. Choose the text you packed it from instead.";
  return file.name + " is not a Kelvorn save (its first bytes are no save header) nor a .xml or .txt text. " +
    "Choose the game's save file (on PC a .sav file, from a console KV_Savedata), or a text unpacked from one.";
}

// What the tool will be asked to do with the files chosen: { text, command, files, advice, textFile }.
// `files` are the ones given to the tool, `advice` the plain sentence shown above the tool's own line
// when the choice cannot work, `textFile` the text the editor packs.
function describe() {
  if (picked.length === 0)
    return { text: page.plan.dataset.empty, command: null };
  if (picked.length > 2)
    return { text: "Choose one or two files: one save or text, or the two saves of a conversion.", command: null };
  const [first, second] = picked;
  if (picked.length === 2 && first.name === second.name)
    return { text: "The two files have the same name, " + first.name + ": rename one of them first.", command: null };
  if (picked.length === 2) {
    const text = picked.find((file) => file.kind === TEXT);
    const save = picked.find((file) => file !== text);
    if (text && isSave(save) && withoutTextEnding(text.name) === save.name)
      return {
        text: "Repack: " + text.name + " is the text of " + save.name + ". The text is packed into " + target() +
          " named " + save.name + ", offered for download; the save you chose is not used (choose it alone to " +
          "unpack it or reset its online pawns).",
        command: "-r", files: [text], textFile: text,
      };
    const convert = {
      text: "Convert: the console game is turned into a PC save. The PC save's Steam or GOG id is added to it, " +
        "the online pawn counters are cleared, and the result replaces the PC save (offered here for download " +
        "under its name). The order of the two files does not matter. The console save is not changed.",
      command: "-c", files: picked,
    };
    const kinds = picked.map((file) => file.kind).sort().join();
    if (kinds === [PC_SAVE, CONSOLE_SAVE].sort().join())
      return convert;
    let advice;
    if (text)
      advice = "A text and a save do not go together: choose " + text.name + " alone to pack it into a save, or " +
        save.name + " alone to unpack it. Convert needs two saves: a Talvane Xbox 360 / PS3 save and a PC save.";
    else if (first.kind === PC_SAVE && second.kind === PC_SAVE)
      advice = "Both files are PC saves. Convert needs one Talvane Xbox 360 / PS3 save (KV_Savedata) and one PC " +
        "save: choose the console save in place of one of them.";
    else if (first.kind === CONSOLE_SAVE && second.kind === CONSOLE_SAVE)
      advice = "Both files are Xbox 360 / PS3 saves. Convert needs a PC save too, whose Steam or GOG id goes " +
        "into the result: choose a save of the PC game in place of one of them.";
    else
      advice = notASave(picked.find((file) => !isSave(file)));
    return { ...convert, text: advice + " If you run it anyway, the tool says why it stops.", advice };
  }
  if (first.kind === TEXT)
    return {
      text: "Repack: the text is packed into " + target() + " named like the text without its .xml or .txt " +
        "ending (" + first.name + " gives " + withoutTextEnding(first.name) + ").",
      command: "-r", files: picked, textFile: first,
    };
  const advice = isSave(first) ? undefined : notASave(first);
  const run = page.reset.checked
    ? { text: "Reset online pawns: the save is rewritten with the three counters (mFavoritePawnNum, " +
        "mBorrowPawnNum and mLentPawnNum) set to zero, as " + target() + ".", command: "-reset", files: picked }
    : { text: "Unpack: the save's XML text is written as " + first.name + ".xml and opens in the editor below. " +
        "The save itself is not changed.", command: "-u", files: picked };
  return advice ? { ...run, text: advice + " If you run it anyway, the tool says why it stops.", advice } : run;
}

let running = false;

function refresh() {
  const plan = describe();
  page.plan.textContent = plan.text;
  const oneSave = picked.length === 1 && picked[0].kind !== TEXT;
  page.reset.disabled = !oneSave;
  const writesSave = plan.command === "-r" || plan.command === "-reset";
  page.platform.disabled = !writesSave;
  page.platformHint.textContent = plan.command === "-c"
    ? "Convert always writes for PC."
    : page.console.checked && writesSave
      ? "A save written for Xbox 360 / PS3 has version 5 in its header. The tool itself cannot read such a " +
        "save back: to unpack or reset it, it answers \"Error: Not a valid savegame.\" Keep the text you " +
        "packed it from."
      : "";
  page.run.disabled = !tool.ready() || running || !plan.command;
}

function clearResult() {
  offeredUrls.forEach((url) => URL.revokeObjectURL(url));
  offeredUrls = [];
  page.messages.replaceChildren();
  page.downloads.replaceChildren();
}

// Takes the files of a pick or a drop: the previous result goes, and each file is looked at anew.
async function take(fileList) {
  const files = Array.from(fileList);
  if (editing && editing.dirty() &&
      !window.confirm("The text in the editor has changes you have not downloaded. Drop them?"))
    return;
  const pick = ++picks;
  clearResult();
  closeEditor();
  picked = [];
  page.chosen.replaceChildren();
  page.plan.textContent = "Reading " + (files.length > 1 ? "the files" : "the file") + "…";
  page.run.disabled = true;
  let kinds;
  try {
    // A folder, or a file that went away, cannot be read.
    await Promise.all(files.map((file) => file.slice(0, 1).arrayBuffer()));
    kinds = await tool.kinds(files.map((file) => ({ name: file.name, blob: file })));
  } catch (error) {
    kinds = null;
  }
  if (pick !== picks)
    return;
  if (!kinds) {
    refresh();
    page.plan.textContent = "The browser could not read " + (files.length > 1 ? "these files" : "this file") +
      ": drop or choose files, not folders.";
    return;
  }
  picked = files.map((file, i) => ({ name: file.name, blob: file, size: file.size, kind: kinds[i] }));
  page.chosen.replaceChildren(...picked.map((file) => {
    const item = document.createElement("li");
    item.textContent = file.name + " (" + file.size.toLocaleString("en") + " bytes)";
    const kind = document.createElement("span");
    kind.className = "kind";
    kind.textContent = " " + kindNames[file.kind];
    item.append(kind);
    return item;
  }));
  refresh();
  const plan = describe();
  if (plan.textFile && plan.textFile.size > largestEdited) {
    tooLargeToEdit(plan.textFile.name, plan.textFile.size);
  } else if (plan.textFile) {
    let bytes;
    try {
      bytes = new Uint8Array(await plan.textFile.blob.arrayBuffer());
    } catch (error) {
      bytes = null;
    }
    if (pick === picks && bytes)
      openText(plan.textFile.name, bytes);
  }
}

// ---- Results ----

// Next steps for the tool's error lines, when the plan had none to give.
const nextSteps = [
  [/^Error: Not a valid savegame\./, "This file is not a save the tool can read. Choose the game's save file " +
    "(on PC a .sav file, from a console KV_Savedata), or a text unpacked from one."],
  [/^Error: Uncompress failed\./, "The save is damaged: its packed text does not unpack. Use another copy of " +
    "it, such as a backup."],
  [/^Error: Savegame is truncated/, "The save is cut short: use a complete copy of it."],
  [/^Error: Neither file is a PC savegame\./, "Convert needs a PC save beside the console save: add a save of " +
    "the PC game, whose Steam or GOG id goes into the result."],
  [/^Error: Neither file is a Talvane console savegame\./, "Convert needs a Talvane Xbox 360 / PS3 save " +
    "(KV_Savedata) beside the PC save."],
  [/^Error: Could not find steam id or gog id/, "The PC save has no Steam or GOG id: use a PC save the game " +
    "wrote."],
  [/^Error: Text of \d+ bytes is too large/, "The text is too long for a save: shorten it, or check that you " +
    "chose the right text."],
  [/^Error: Failed to reset online pawn data/, "The save's text lacks the pawn counters a reset sets: reset " +
    "works on a Kelvorn game save only."],
  [/^Error: Final line is not as expected/, "The console save's text does not end as a game save does: use " +
    "the save as the console wrote it."],
];

// Shows `advice` (the page's own sentences, if any) above the tool's `printed` lines, verbatim.
function show(printed, advice = []) {
  const lines = printed.split("\n");
  if (lines[lines.length - 1] === "")
    lines.pop();
  const error = lines.find((line) => line.startsWith("Error: "));
  if (error && advice.length === 0) {
    const step = nextSteps.find(([pattern]) => pattern.test(error));
    advice = [step ? step[1] : "The tool stopped at the line below, and nothing was written."];
  }
  const said = (text, className) => {
    const shown = document.createElement("p");
    shown.textContent = text;
    shown.className = className;
    return shown;
  };
  page.messages.replaceChildren(...advice.map((text) => said(text, "advice")),
    ...lines.map((line) => said(line, line.startsWith("Error: ") ? "tool error" : "tool")));
}

// Offers each of `files` ([{ name, bytes }]) for download; `onTaken` is called when one is taken.
function offer(files, onTaken) {
  page.downloads.replaceChildren(...files.map(({ name, bytes }) => {
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    offeredUrls.push(url);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.textContent = "Download " + name + " (" + bytes.length.toLocaleString("en") + " bytes)";
    if (onTaken)
      link.addEventListener("click", onTaken);
    const item = document.createElement("li");
    item.append(link);
    return item;
  }));
}

// Brings the result into view, and the keyboard to its first download (or to its heading).
function present() {
  page.result.scrollIntoView({ block: "start" });
  const link = page.downloads.querySelector("a");
  (link || page.resultHeading).focus({ preventScroll: true });
}

function setBusy(busy) {
  running = busy;
  page.busy.hidden = !busy;
  page.said.setAttribute("aria-busy", busy ? "true" : "false");
  page.pack.disabled = busy;
  refresh();
}

// Runs `command` (the words before the paths) on `files` ([{ name, blob }]) in a new worker; shows
// what the tool said and offers what it wrote. Returns the answer, or nothing when a file was not
// readable.
async function runTool(command, files, advice = [], onTaken) {
  clearResult();
  setBusy(true);
  const pick = picks;
  let answer;
  try {
    answer = await tool.run(command, files.map(({ name, blob }) => ({ name, blob })));
  } finally {
    setBusy(false);
  }
  // Files chosen or dropped while the tool worked: this result is no longer theirs.
  if (pick !== picks)
    return null;
  if (answer.unreadable) {
    page.messages.replaceChildren(Object.assign(document.createElement("p"), {
      className: "advice",
      textContent: "The browser could not read " + answer.unreadable + ": it changed or went away since you " +
        "chose it. Choose it again.",
    }));
    present();
    return null;
  }
  if (answer.failed) {
    show("", ["The tool stopped: " + answer.failed]);
    present();
    return null;
  }
  const lines = [...advice];
  let offered = answer.written;
  // A reset or convert whose result the save held already leaves it alone: that save is the result.
  const succeeded = answer.printed !== "" && !answer.printed.includes("Error: ");
  if (succeeded && offered.length === 0 && (command[0] === "-reset" || command[0] === "-c")) {
    const kept = command[0] === "-reset" ? answer.unchanged
      : answer.unchanged.filter((file) => picked.find((chosen) => chosen.name === file.name)?.kind === PC_SAVE);
    offered = kept.slice(0, 1);
    for (const file of offered)
      lines.push(command[0] === "-reset"
        ? file.name + " was already reset: its online pawn counters were zero, so the save offered is the same " +
          "as yours."
        : file.name + " holds this conversion already, so the save offered is the same as yours.");
  }
  show(answer.printed, lines);
  offer(offered, onTaken);
  // For the benchmark and the tests: what the run cost in the worker.
  page.said.dataset.heapBytes = answer.heapBytes;
  page.said.dataset.toolMs = answer.toolMs.toFixed(1);
  present();
  return answer;
}

async function run() {
  const plan = describe();
  if (page.run.disabled || !plan.command)
    return;
  if (plan.textFile && editing && editing.name === plan.textFile.name)
    return packEditor();
  const platform = plan.command === "-r" || plan.command === "-reset" ? [page.console.checked ? "-console" : "-pc"] : [];
  const answer = await runTool([plan.command, ...platform], plan.files, plan.advice ? [plan.advice] : []);
  const text = plan.command === "-u" && answer?.written.find((file) => file.name === plan.files[0].name + ".xml");
  if (text)
    openText(text.name, text.bytes);
}

// ---- The editor ----

// Texts up to this size open in the editor; the largest a save holds is about 6.5 MB.
const largestEdited = 64 * 1024 * 1024;
let editing = null;    // { name, view, original, decoded, savedDoc, dirty() }

function closeEditor() {
  if (editing) {
    editing.view.destroy();
    editing = null;
  }
  page.edit.hidden = true;
  page.findSaid.textContent = "";
}

// Says that the text `name` of `size` bytes is not opened in the editor.
function tooLargeToEdit(name, size) {
  closeEditor();
  page.edit.hidden = false;
  page.editAbout.textContent = name + " is " + size.toLocaleString("en") + " bytes, too large to edit here " +
    "(a save holds about 6.5 MB of text at most). Run packs it as it is.";
  page.editNotes.replaceChildren();
  page.editor.replaceChildren();
  page.pack.disabled = page.saveText.disabled = true;
}

// Opens the text `bytes` of the file `name` in the editor.
function openText(name, bytes) {
  if (bytes.length > largestEdited)
    return tooLargeToEdit(name, bytes.length);
  closeEditor();
  page.edit.hidden = false;
  const decoded = decodeText(bytes);
  const notes = [];
  const { crlf, lf, cr } = decoded.ends;
  if (decoded.byteChars)
    notes.push("This text is not UTF-8 throughout, so the editor shows each of its bytes as one character " +
      "(Latin-1): every byte is kept as it is, but a character you type must be one of those, or the text " +
      "cannot be packed.");
  if ([crlf, lf, cr].filter((count) => count > 0).length > 1)
    notes.push("This text mixes line ends (" + crlf + " CR LF, " + lf + " LF, " + cr + " CR). Lines are split at " +
      { "\r\n": "CR LF", "\n": "LF", "\r": "CR" }[decoded.lineSeparator] + " and the other line ends are shown " +
      "as marks inside the lines; all are kept, and Enter adds the one lines are split at.");
  if (decoded.nul)
    notes.push("This text holds NUL bytes, shown as marks; they are kept.");
  page.editNotes.replaceChildren(...notes.map((note) => Object.assign(document.createElement("p"),
    { className: "note", textContent: note })));
  page.editAbout.textContent = name + ", " + bytes.length.toLocaleString("en") + " bytes. Your changes stay in " +
    "this page until you pack the text or download it; nothing is stored. Packed without changes, the text " +
    "is packed from its original bytes.";
  page.editor.replaceChildren();
  const view = openEditor(page.editor, {
    text: decoded.text, lineSeparator: decoded.lineSeparator, label: "Text of " + name, nonce: styleNonce,
    onChange: () => {}, onFind: () => { page.find.focus(); page.find.select(); },
  });
  const originalDoc = view.state.doc;
  editing = {
    name, view, decoded, original: new Blob([bytes]), originalDoc, savedDoc: originalDoc,
    dirty() { return !this.view.state.doc.eq(this.savedDoc); },
  };
  page.pack.disabled = page.saveText.disabled = false;
}

// The editor's text as a Blob: the original bytes while the text is unchanged. Shows why not and
// returns nothing when a character cannot be written back.
function editedBlob() {
  const doc = editing.view.state.doc;
  if (doc.eq(editing.originalDoc))
    return editing.original;
  try {
    return new Blob([encodeText(editing.view.state.sliceDoc(), editing.decoded.byteChars)]);
  } catch (error) {
    clearResult();
    show("", ["The text holds the character U+" + error.message + ", which is not one byte. This text keeps " +
      "one byte per character (it is not UTF-8 throughout): replace that character, then pack again."]);
    present();
    return null;
  }
}

// Packs the editor's text with the tool's repack, under the text's name, for the platform chosen.
async function packEditor() {
  if (!editing || running)
    return;
  const blob = editedBlob();
  if (!blob)
    return;
  const doc = editing.view.state.doc;
  const session = editing;
  await runTool(["-r", page.console.checked ? "-console" : "-pc"], [{ name: editing.name, blob }], [],
    () => { if (editing === session) session.savedDoc = doc; });
}

function downloadText() {
  if (!editing)
    return;
  const blob = editedBlob();
  if (!blob)
    return;
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = editing.name;
  document.body.append(link);
  link.click();
  link.remove();
  editing.savedDoc = editing.view.state.doc;
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function findInText(backwards) {
  if (!editing || page.find.value === "")
    return;
  const found = find(editing.view, page.find.value, backwards);
  page.findSaid.textContent = found ? "" : "Not found.";
}

// ---- Wiring ----

// The two platform choices (before Run, and under the editor) are one choice.
function choosePlatform(console) {
  page.console.checked = page.packConsole.checked = console;
  page.pc.checked = page.packPc.checked = !console;
  page.packHint.textContent = console
    ? "A save packed for Xbox 360 / PS3 has version 5 in its header, which the tool cannot read back: " +
      "download the text too."
    : "";
  refresh();
}

page.plan.dataset.empty = page.plan.textContent.replace(/\s+/g, " ").trim();
page.files.addEventListener("change", () => {
  const files = Array.from(page.files.files);
  // Cleared, so that choosing the same file again (after it changed on disk) is a change too.
  page.files.value = "";
  if (files.length)
    take(files);
});
page.reset.addEventListener("change", refresh);
page.platform.addEventListener("change", () => choosePlatform(page.console.checked));
$("pack-platform").addEventListener("change", () => choosePlatform(page.packConsole.checked));
page.run.addEventListener("click", run);
page.pack.addEventListener("click", packEditor);
page.saveText.addEventListener("click", downloadText);
page.findNext.addEventListener("click", () => findInText(false));
page.findPrevious.addEventListener("click", () => findInText(true));
page.find.addEventListener("keydown", (event) => {
  if (event.key === "Enter") {
    event.preventDefault();
    findInText(event.shiftKey);
  }
});
document.addEventListener("keydown", (event) => {
  if (editing && (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
    event.preventDefault();
    page.find.focus();
    page.find.select();
  }
});
window.addEventListener("beforeunload", (event) => {
  if (editing && editing.dirty()) {
    event.preventDefault();
    event.returnValue = "";
  }
});
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (!event.relatedTarget)
    document.body.classList.remove("dragging");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  if (event.dataTransfer && event.dataTransfer.files.length)
    take(event.dataTransfer.files);
});
