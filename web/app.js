// The page's front end: takes the player's files, tells what each is and what the tool will do with
// them, runs the tool's own command line on them in a worker, and opens a text in the editor, the
// page's centre once a text is open, from which it packs the text into a save.
import workerSource from "kv:worker-source";
import toolWasm from "kv:tool-wasm";
import { sampleName, sampleSave } from "kv:sample";
import { changeRows, changedLineCount, changesAfter, changesBetween } from "./changes.js";
import { find, goToLine, openEditor } from "./editor.js";
import { Command, Platform, alreadyDone, commandWords, describe, errorAdvice, kindNames, ownPlatform, platformHint }
  from "./plan.js";
import { decodeText, encodeText } from "./text_bytes.js";
import { startTool } from "./worker_client.js";
import { checkText } from "./xml_check_client.js";

// The nonce of the editor's style elements, the one the page's policy names (set at build time).
/* global KV_STYLE_NONCE */
const styleNonce = KV_STYLE_NONCE;

const $ = (id) => document.getElementById(id);
const page = {
  files: $("files"), chosen: $("chosen"), plan: $("plan"), reset: $("reset"), platform: $("platform"),
  platformHint: $("platform-hint"), console: $("console"), pc: $("pc"), run: $("run"), loading: $("loading"),
  busy: $("busy"), result: $("result"), resultHeading: $("result-heading"), said: $("said"),
  messages: $("messages"), downloads: $("downloads"), edit: $("edit"), editName: $("edit-name"),
  editHeading: $("edit-heading"), editAbout: $("edit-about"), editNotes: $("edit-notes"), find: $("find"),
  findNext: $("find-next"), findPrevious: $("find-previous"), findSaid: $("find-said"), editor: $("editor"),
  packPc: $("pack-pc"), packConsole: $("pack-console"), pack: $("pack"), saveText: $("save-text"),
  packHint: $("pack-hint"), showChanges: $("show-changes"), changes: $("changes"),
  changesHeading: $("changes-heading"), changesSummary: $("changes-summary"), changesList: $("changes-list"),
  runResult: $("run-result"), editResult: $("edit-result"), drop: $("drop"), sample: $("sample"),
  otherFile: $("other-file"), announce: $("announce"),
};

// ---- The worker ----

// Shows `sentence`, why the tool cannot run now and what to do, beside Run; none when it can.
function toolUnavailable(sentence) {
  page.loading.textContent = sentence;
  page.loading.setAttribute("role", "alert");
}

// The tool's module runs in a worker, apart from the page's main thread.
const tool = startTool(workerSource, toolWasm, {
  onReady() {
    page.loading.textContent = "";
    document.body.dataset.ready = "yes";
    refresh();
  },
  onUnavailable(sentence) {
    toolUnavailable(sentence);
    refresh();
  },
});

// ---- The files chosen ----

let picked = [];       // the player's files: [{ name, blob, size, kind, unpackedName, saveName }]
let picks = 0;         // each pick or drop, so that an older one still being read is dropped
let platform = Platform.Pc;  // the platform of this job's save, the file's own unless the player chose
let offeredUrls = [];
let running = false;

const plural = (count, one, many) => count.toLocaleString("en") + " " + (count === 1 ? one : many);

// Says `text` to assistive technology through the page's own live region.
function announce(text) {
  page.announce.textContent = "";
  // A new text in a fresh task, so that the same sentence twice is spoken twice.
  setTimeout(() => { page.announce.textContent = text; }, 50);
}

const currentPlan = () => describe(picked, { reset: page.reset.checked, platform });

function refresh() {
  const plan = currentPlan();
  page.plan.textContent = plan.text;
  const oneSave = picked.length === 1 && plan.command !== Command.Repack;
  page.reset.disabled = !oneSave;
  page.platform.disabled = !(plan.command === Command.Repack || plan.command === Command.Reset);
  page.platformHint.textContent = platformHint(plan, platform);
  page.run.disabled = !tool.ready() || running || !plan.command;
  page.sample.disabled = !tool.ready() || running;
}

// Sets the platform of this job's save: both choices (before Run, and beside Pack) are this one.
function choosePlatform(chosen) {
  platform = chosen;
  const console = chosen === Platform.Console;
  page.console.checked = page.packConsole.checked = console;
  page.pc.checked = page.packPc.checked = !console;
  page.packHint.textContent = console
    ? "A save packed for Xbox 360 / PS3 has version 5 in its header, which the tool cannot read back: " +
      "download the text too."
    : "";
  refresh();
}

function clearResult() {
  offeredUrls.forEach((url) => URL.revokeObjectURL(url));
  offeredUrls = [];
  page.messages.replaceChildren();
  page.downloads.replaceChildren();
}

// Takes the files of a pick or a drop: the previous result goes, each file is looked at anew, and
// the job's choices start from the files' own.
async function take(fileList) {
  const files = Array.from(fileList);
  if (editing && editing.dirty() &&
      !window.confirm("The text in the editor has changes you have not downloaded. Drop them?"))
    return null;
  const pick = ++picks;
  clearResult();
  closeEditor();
  picked = [];
  page.reset.checked = false;
  page.chosen.replaceChildren();
  page.plan.textContent = "Reading " + (files.length > 1 ? "the files" : "the file") + "…";
  page.run.disabled = true;
  let kinds;
  let failure = null;
  try {
    // A folder, or a file that went away, cannot be read.
    await Promise.all(files.map((file) => file.slice(0, 1).arrayBuffer()));
    kinds = await tool.kinds(files.map((file) => ({ name: file.name, blob: file })));
  } catch (error) {
    kinds = null;
    failure = error;
  }
  if (pick !== picks)
    return null;
  if (!kinds) {
    refresh();
    page.plan.textContent = failure?.unavailable ? failure.message : "The browser could not read " +
      (files.length > 1 ? "these files" : "this file") + ": drop or choose files, not folders.";
    announce(page.plan.textContent);
    return null;
  }
  picked = files.map((file, i) => ({ name: file.name, blob: file, size: file.size, ...kinds[i] }));
  page.chosen.replaceChildren(...picked.map((file) => {
    const item = document.createElement("li");
    item.textContent = file.name + " (" + file.size.toLocaleString("en") + " bytes)";
    const kind = document.createElement("span");
    kind.className = "kind";
    kind.textContent = " " + kindNames[file.kind];
    item.append(kind);
    return item;
  }));
  choosePlatform(ownPlatform(picked));
  const plan = currentPlan();
  announce("Chosen: " + picked.map((file) => file.name + ", " + kindNames[file.kind]).join("; ") + ". " +
    plan.text);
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
  return pick;
}

// ---- Results ----

// Shows `advice` (the page's own sentences, if any) above the tool's `printed` lines, verbatim.
function show(printed, advice = []) {
  const lines = printed.split("\n");
  if (lines[lines.length - 1] === "")
    lines.pop();
  if (advice.length === 0 && errorAdvice(printed))
    advice = [errorAdvice(printed)];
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
  page.result.scrollIntoView({ block: "nearest" });
  const link = page.downloads.querySelector("a");
  (link || page.resultHeading).focus({ preventScroll: true });
}

function setBusy(busy) {
  running = busy;
  page.busy.hidden = !busy;
  page.said.setAttribute("aria-busy", busy ? "true" : "false");
  page.pack.disabled = busy || !editing;
  refresh();
}

// One frame of the browser's: what the page changed before it is drawn.
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// Runs `command` (the words before the paths) on `files` ([{ name, blob }]) for `plan` in the
// tool's worker; shows what the tool said and offers what it wrote, but for the names in `kept`
// (a text the editor offers itself). Returns the answer, or nothing when a file was not readable.
async function runJob(plan, command, files, { advice = [], onTaken, kept = [] } = {}) {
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
  if (answer.failed || answer.stopped || answer.unavailable) {
    show("", [answer.stopped || answer.unavailable || "The tool stopped: " + answer.failed]);
    present();
    return null;
  }
  const lines = [...advice];
  let offered = answer.written.filter((file) => !kept.includes(file.name));
  // A reset or convert whose result the save held already leaves it alone: that save is the result.
  const succeeded = answer.printed !== "" && !answer.printed.includes("Error: ");
  if (succeeded && answer.written.length === 0) {
    const done = alreadyDone(plan, answer.unchanged);
    offered = done.offered;
    lines.push(...done.sentences);
  }
  show(answer.printed, lines);
  offer(offered, onTaken);
  // For the benchmark and the tests: what the run cost in the worker.
  page.said.dataset.heapBytes = answer.heapBytes;
  page.said.dataset.toolMs = answer.toolMs.toFixed(1);
  if (kept.length === 0 || offered.length > 0 || !succeeded)
    present();
  return answer;
}

async function run() {
  const plan = currentPlan();
  if (page.run.disabled || !plan.command)
    return;
  if (plan.textFile && editing && editing.name === plan.textFile.name)
    return packEditor();
  const unpacked = plan.command === Command.Unpack ? plan.files[0].unpackedName : null;
  const answer = await runJob(plan, commandWords(plan, platform), plan.files,
    { advice: plan.advice ? [plan.advice] : [], kept: unpacked ? [unpacked] : [] });
  const text = unpacked && answer?.written.find((file) => file.name === unpacked);
  if (text) {
    // The tool's line first, drawn before the editor takes its time to open.
    const pick = picks;
    await nextFrame();
    if (pick === picks)
      openText(text.name, text.bytes);
  }
}

// Opens the project's sample save, unpacked into the editor, as if the player had chosen it.
async function trySample() {
  if (!tool.ready() || running)
    return;
  const pick = await take([new File([sampleSave()], sampleName)]);
  if (pick === picks)
    await run();
}

// ---- The editor ----

// Texts up to this size open in the editor; the largest a save holds is about 6.5 MB.
const largestEdited = 64 * 1024 * 1024;
// The list of changes shows this many changed stretches at most; the count covers all of them.
const listedChanges = 200;
let editing = null;    // { name, view, original, decoded, originalDoc, savedDoc, chunks, dirty() }

// Puts the result of the tool under the actions that lead to it: the editor's, or Run's.
function placeResult(inEditor) {
  (inEditor ? page.editResult : page.runResult).append(page.result);
}

function closeEditor() {
  if (editing) {
    clearTimeout(editing.timer);
    editing.view.destroy();
    editing = null;
  }
  page.edit.hidden = true;
  page.changes.hidden = true;
  page.showChanges.setAttribute("aria-expanded", "false");
  page.findSaid.textContent = "";
  placeResult(false);
}

// Says that the text `name` of `size` bytes is not opened in the editor.
function tooLargeToEdit(name, size) {
  closeEditor();
  page.edit.hidden = false;
  page.editName.textContent = name;
  page.editAbout.textContent = name + " is " + size.toLocaleString("en") + " bytes, too large to edit here " +
    "(a save holds about 6.5 MB of text at most). Run packs it as it is.";
  page.editNotes.replaceChildren();
  page.editor.replaceChildren();
  page.pack.disabled = page.saveText.disabled = page.showChanges.disabled = true;
}

// What the editor holds now, in words: its lines and characters (a line end of two bytes counted as two).
function describeText() {
  const doc = editing.view.state.doc;
  const characters = doc.length + (editing.decoded.lineSeparator.length - 1) * (doc.lines - 1);
  page.editAbout.textContent = "The text in the editor: " + plural(doc.lines, "line", "lines") + ", " +
    plural(characters, "character", "characters") + ".";
}

// Brings the count on Pack, the line above the editor and the list of changes up to the text now.
function updateChanges() {
  if (!editing)
    return;
  const { view, originalDoc } = editing;
  const doc = view.state.doc;
  if (editing.pending) {
    editing.chunks = changesAfter(editing.chunks, originalDoc, doc, editing.pending);
    editing.pending = null;
  }
  const count = doc.eq(originalDoc) ? 0 : changedLineCount(editing.chunks, originalDoc, doc);
  page.pack.textContent = count === 0 ? "Pack into a save" : "Pack into a save (" +
    plural(count, "line", "lines") + " changed)";
  page.showChanges.textContent = "Show changes (" + count.toLocaleString("en") + ")";
  describeText();
  if (page.changes.hidden)
    return;
  page.changesSummary.textContent = count === 0 ? "No line differs from the text as it was opened."
    : plural(count, "line differs", "lines differ") + " from the text as it was opened" +
      (editing.chunks.length > listedChanges ? "; the first " + listedChanges + " places are listed." : ".");
  const lineOf = (kind, { number, text }) => Object.assign(document.createElement("p"), {
    className: kind, textContent: (kind === "old" ? "Was " : "Now ") + number + ": " + text,
  });
  page.changesList.replaceChildren(...changeRows(editing.chunks, originalDoc, doc, listedChanges).map((row) => {
    const item = document.createElement("li");
    const go = Object.assign(document.createElement("button"), { type: "button", className: "plain where",
      textContent: row.where });
    go.addEventListener("click", () => goToLine(editing.view, row.line));
    item.append(go, ...row.old.map((line) => lineOf("old", line)), ...row.now.map((line) => lineOf("new", line)));
    return item;
  }));
}

// Counts an edit: the list and the count follow a moment after the typing pauses.
function edited(changes) {
  if (!editing)
    return;
  editing.pending = editing.pending ? editing.pending.compose(changes) : changes;
  clearTimeout(editing.timer);
  editing.timer = setTimeout(updateChanges, 150);
}

// Opens the text `bytes` of the file `name` in the editor, the page's centre, with the keyboard in it.
function openText(name, bytes) {
  if (bytes.length > largestEdited)
    return tooLargeToEdit(name, bytes.length);
  closeEditor();
  page.edit.hidden = false;
  placeResult(true);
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
  page.editName.textContent = name;
  page.editor.replaceChildren();
  const view = openEditor(page.editor, {
    text: decoded.text, lineSeparator: decoded.lineSeparator, label: "Text of " + name, nonce: styleNonce,
    onChange: edited, onFind: () => { page.find.focus(); page.find.select(); },
  });
  const originalDoc = view.state.doc;
  editing = {
    name, view, decoded, original: new Blob([bytes]), originalDoc, savedDoc: originalDoc, chunks: [],
    pending: null, timer: 0,
    // Whether the text as opened is well-formed XML (only then does a broken edit get a question),
    // asked when an edited text is first packed.
    openedWellFormed: null,
    dirty() { return !this.view.state.doc.eq(this.savedDoc); },
  };
  page.pack.disabled = running;
  page.saveText.disabled = page.showChanges.disabled = false;
  page.saveText.textContent = "Download " + name;
  updateChanges();
  page.edit.scrollIntoView({ block: "start" });
  view.focus();
  announce(name + " is open in the editor: " + plural(originalDoc.lines, "line", "lines") + ". Ctrl+F finds " +
    "in the text.");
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

// Asks before a text that is no longer well-formed XML is packed: where the fault is, a button that
// packs it all the same (`pack`) and one that goes to the fault.
function askBeforePacking(fault, pack) {
  clearResult();
  const question = Object.assign(document.createElement("p"), { className: "advice fault",
    textContent: "Line " + fault.line + ", column " + fault.column + ": " + fault.problem + " The text is not " +
      "well-formed XML any more (it was when opened), so the game will most likely refuse a save packed from " +
      "it. Pack it all the same?" });
  const anyway = Object.assign(document.createElement("button"), { type: "button", id: "pack-anyway",
    textContent: "Pack it all the same" });
  const go = Object.assign(document.createElement("button"), { type: "button", id: "go-to-fault",
    className: "plain", textContent: "Go to line " + fault.line });
  anyway.addEventListener("click", pack);
  go.addEventListener("click", () => goToLine(editing.view, fault.line, fault.column));
  const choices = document.createElement("p");
  choices.append(anyway, " ", go);
  page.messages.replaceChildren(question, choices);
  go.focus();
}

// Packs the editor's text with the tool's repack, under the text's name, for the platform chosen;
// a text that was well-formed XML when opened and is not now is packed only once the player confirms.
async function packEditor() {
  if (!editing || running)
    return;
  const session = editing;
  const doc = session.view.state.doc;
  const pack = async () => {
    if (editing !== session || running)
      return;
    if (!session.view.state.doc.eq(doc))
      return packEditor();
    const blob = editedBlob();
    if (!blob)
      return;
    await runJob({ command: Command.Repack }, commandWords({ command: Command.Repack }, platform),
      [{ name: session.name, blob }], { onTaken: () => { if (editing === session) session.savedDoc = doc; } });
  };
  if (!doc.eq(session.originalDoc)) {
    setBusy(true);
    let fault;
    try {
      session.openedWellFormed ??= checkText(session.originalDoc.toString()).then((fault) => fault === null);
      fault = (await session.openedWellFormed) ? await checkText(doc.toString()) : null;
    } finally {
      setBusy(false);
    }
    if (editing !== session)
      return;
    if (fault)
      return askBeforePacking(fault, pack);
  }
  return pack();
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
  page.findSaid.textContent = !found ? "Not found."
    : found.index === 0 ? "A match past the first " + found.count.toLocaleString("en") + ", line " + found.line
    : found.index + " of " + (found.more ? "more than " : "") + found.count.toLocaleString("en") + ", line " +
      found.line;
}

function toggleChanges() {
  if (!editing)
    return;
  const show = page.changes.hidden;
  page.changes.hidden = !show;
  page.showChanges.setAttribute("aria-expanded", String(show));
  if (show) {
    updateChanges();
    page.changesHeading.focus();
  }
}

// ---- Wiring ----

page.files.addEventListener("change", () => {
  const files = Array.from(page.files.files);
  // Cleared, so that choosing the same file again (after it changed on disk) is a change too.
  page.files.value = "";
  if (files.length)
    take(files);
});
page.reset.addEventListener("change", refresh);
page.platform.addEventListener("change", () => choosePlatform(page.console.checked ? Platform.Console : Platform.Pc));
$("pack-platform").addEventListener("change",
  () => choosePlatform(page.packConsole.checked ? Platform.Console : Platform.Pc));
page.run.addEventListener("click", run);
page.sample.addEventListener("click", trySample);
page.pack.addEventListener("click", packEditor);
page.saveText.addEventListener("click", downloadText);
page.showChanges.addEventListener("click", toggleChanges);
page.otherFile.addEventListener("click", () => {
  page.drop.scrollIntoView({ block: "start" });
  page.files.focus();
});
page.findNext.addEventListener("click", () => findInText(false));
page.findPrevious.addEventListener("click", () => findInText(true));
page.find.addEventListener("keydown", (event) => {
  if (event.key === "Enter") {
    event.preventDefault();
    findInText(event.shiftKey);
  } else if (event.key === "Escape" && editing) {
    // Back into the text, at the match found.
    event.preventDefault();
    editing.view.focus();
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
