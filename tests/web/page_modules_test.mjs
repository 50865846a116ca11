// Node tests of the page's modules that need no browser: the plan (what the chosen files mean, which
// command, which sentence, which words), the file kinds both sides share, the well-formedness check
// and the list of changes. They load the modules from web/ as the page's bundle does.
//
// Usage: node tests/web/page_modules_test.mjs   (after `npm ci` in web/, which the web build runs)
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

const web = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../web");
const { FileKind } = await import(path.join(web, "file_kind.js"));
const { Command, Platform, alreadyDone, commandWords, describe, errorAdvice, ownPlatform, platformHint } =
  await import(path.join(web, "plan.js"));
const { checkXml } = await import(path.join(web, "xml_check.js"));
const { changeRows, changedLineCount, changesAfter, changesBetween } = await import(path.join(web, "changes.js"));
const { ChangeSet, Text } = await import(path.join(web, "node_modules/@codemirror/state/dist/index.js"));

test("FileKind has the same names and numbers in the module's header and in the page's script", () => {
  const header = fs.readFileSync(path.join(web, "file_kind.h"), "utf8");
  const body = /enum class FileKind : int \{([^}]*)\}/.exec(header)[1];
  const named = Object.fromEntries([...body.matchAll(/^\s*(\w+) = (\d+),/gm)].map(([, name, value]) => [name, Number(value)]));
  assert.deepEqual(named, { ...FileKind });
});

// Files as the worker describes them, with the names the module gives what the tool writes.
const save = (name, kind = FileKind.PcSave) => ({ name, kind, unpackedName: name + ".xml", saveName: name });
const text = (name, saveName) => ({ name, kind: FileKind.Text, unpackedName: name + ".xml", saveName });
const consoleSave = save("KV_Savedata", FileKind.ConsoleSave);

const planRows = [
  { name: "nothing chosen", files: [], command: null, text: /^Nothing yet: choose one save/ },
  { name: "three files", files: [save("a"), save("b"), save("c")], command: null, text: /^Choose one or two files/ },
  { name: "two of one name", files: [save("g.sav"), save("g.sav", FileKind.ConsoleSave)], command: null,
    text: /^The two files have the same name, g\.sav: rename one/ },
  { name: "a save alone", files: [save("g.sav")], command: Command.Unpack,
    text: /^Unpack: the save's XML text is written as g\.sav\.xml and opens in the editor\./ },
  { name: "a save to reset", files: [save("g.sav")], reset: true, command: Command.Reset, text: /set to zero, as a PC save\.$/ },
  { name: "a save to reset for console", files: [save("g.sav")], reset: true, platform: Platform.Console,
    command: Command.Reset, text: /set to zero, as an Xbox 360 \/ PS3 save\.$/ },
  { name: "a text alone", files: [text("Notes.TXT", "Notes")], command: Command.Repack, textFile: "Notes.TXT",
    text: /^Repack: the text is packed into a PC save .*\(Notes\.TXT gives Notes\)\.$/ },
  { name: "a text with its own save", files: [save("g.sav"), text("g.sav.xml", "g.sav")], command: Command.Repack,
    textFile: "g.sav.xml", given: ["g.sav.xml"], text: /^Repack: g\.sav\.xml is the text of g\.sav\./ },
  { name: "a console and a PC save", files: [consoleSave, save("KVTV.sav")], command: Command.Convert,
    given: ["KV_Savedata", "KVTV.sav"], text: /^Convert: the console game is turned into a PC save\./ },
  { name: "a PC and a console save", files: [save("KVTV.sav"), consoleSave], command: Command.Convert,
    given: ["KVTV.sav", "KV_Savedata"], text: /^Convert: / },
  { name: "two PC saves", files: [save("a.sav"), save("b.sav")], command: Command.Convert,
    advice: /^Both files are PC saves\./ },
  { name: "two console saves", files: [consoleSave, save("KV2", FileKind.ConsoleSave)], command: Command.Convert,
    advice: /^Both files are Xbox 360 \/ PS3 saves\./ },
  { name: "a text and another save", files: [text("n.xml", "n"), consoleSave], command: Command.Convert,
    advice: /^A text and a save do not go together: choose n\.xml alone/ },
  { name: "a save and a non-save", files: [save("a.sav"), save("photo.jpg", FileKind.NotASave)],
    command: Command.Convert, advice: /^photo\.jpg is not a Kelvorn save/ },
  { name: "a non-save alone", files: [save("photo.jpg", FileKind.NotASave)], command: Command.Unpack,
    advice: /^photo\.jpg is not a Kelvorn save .* nor a \.xml or \.txt text\./ },
  { name: "a save this tool wrote for console", files: [save("w.sav", FileKind.WrittenConsoleSave)], reset: true,
    command: Command.Reset, advice: /^w\.sav is an Xbox 360 \/ PS3 save as this tool writes it \(version 5\)/ },
];

test("the plan of each choice of files: command, files given, sentence and advice", () => {
  for (const row of planRows) {
    const plan = describe(row.files, { reset: row.reset, platform: row.platform });
    assert.equal(plan.command, row.command, row.name);
    if (row.text)
      assert.match(plan.text, row.text, row.name);
    if (row.advice) {
      assert.match(plan.advice, row.advice, row.name);
      assert.equal(plan.text, plan.advice + " If you run it anyway, the tool says why it stops.", row.name);
    } else {
      assert.equal(plan.advice, undefined, row.name);
    }
    if (row.command)
      assert.deepEqual(plan.files.map((file) => file.name), row.given || row.files.map((file) => file.name), row.name);
    assert.equal(plan.textFile?.name, row.textFile, row.name);
  }
});

test("the command line's words and the platform each job starts from", () => {
  const rows = [
    { name: "unpack", plan: { command: Command.Unpack }, platform: Platform.Console, words: ["-u"] },
    { name: "reset for console", plan: { command: Command.Reset }, platform: Platform.Console, words: ["-reset", "-console"] },
    { name: "repack for PC", plan: { command: Command.Repack }, platform: Platform.Pc, words: ["-r", "-pc"] },
    { name: "convert", plan: { command: Command.Convert }, platform: Platform.Console, words: ["-c"] },
  ];
  for (const row of rows)
    assert.deepEqual(commandWords(row.plan, row.platform), row.words, row.name);
  assert.equal(ownPlatform([consoleSave]), Platform.Console, "a console save alone");
  assert.equal(ownPlatform([save("g.sav")]), Platform.Pc, "a PC save");
  assert.equal(ownPlatform([text("g.xml", "g")]), Platform.Pc, "a text");
  assert.equal(ownPlatform([consoleSave, save("KVTV.sav")]), Platform.Pc, "a convert");
  assert.equal(platformHint({ command: Command.Convert }, Platform.Console), "Convert always writes for PC.");
  assert.match(platformHint({ command: Command.Repack }, Platform.Console), /it answers "Error: Not a valid savegame\."/);
  assert.equal(platformHint({ command: Command.Unpack }, Platform.Console), "");
});

test("the sentence above a tool line, and what an already done job offers", () => {
  assert.equal(errorAdvice("Unpacked save to g.sav.xml\n"), null);
  assert.equal(errorAdvice("Error: Uncompress failed. Data error.\n"),
    "The save is damaged: its packed text does not unpack. Use another copy of it, such as a backup.");
  assert.equal(errorAdvice("Error: Something new.\n"), "The tool stopped at the line below, and nothing was written.");
  const kept = [{ name: "KV_Savedata", bytes: "c" }, { name: "KVTV.sav", bytes: "p" }];
  const convert = describe([consoleSave, save("KVTV.sav")]);
  assert.deepEqual(alreadyDone(convert, kept), { offered: [kept[1]],
    sentences: ["KVTV.sav holds this conversion already, so the save offered is the same as yours."] });
  assert.deepEqual(alreadyDone(describe([save("g.sav")], { reset: true }), [{ name: "g.sav", bytes: "g" }]).sentences,
    ["g.sav was already reset: its online pawn counters were zero, so the save offered is the same as yours."]);
  assert.deepEqual(alreadyDone(describe([save("g.sav")]), kept), { offered: [], sentences: [] });
});

const xmlRows = [
  { name: "well-formed", text: '<?xml version="1.0"?>\n<r>\n <a v="1"/>\n</r>\n', fault: null },
  { name: "a byte-order mark", text: "\ufeff<r/>", fault: null },
  { name: "an element left open before its parent closes", text: '<r>\n <a v="1">\n <b/>\n</r>\n',
    fault: { line: 2, column: 2, problem: "<a> is never closed: a closing tag on line 4 comes first." } },
  { name: "an element left open at the end", text: "<r>\n<a>\n",
    fault: { line: 2, column: 1, problem: "<a> is never closed: the text ends first." } },
  { name: "a closing tag of nothing open", text: "<r>\n<a/>\n</a>\n</r>",
    fault: { line: 3, column: 5, problem: "</a> closes no element that is open." } },
  { name: "an empty text", text: "", fault: { line: 1, column: 1, problem: "Document must contain a root element." } },
  { name: "an attribute twice", text: '<r a="1" a="2"/>', fault: { line: 1, column: 17, problem: "Duplicate attribute: a." } },
  { name: "a NUL character", text: "<r>\0</r>", fault: { line: 1, column: 5, problem: "Disallowed character." } },
];

test("the well-formedness check names the first fault's line, column and what is wrong", () => {
  for (const row of xmlRows)
    assert.deepEqual(checkXml(row.text), row.fault, row.name);
});

test("the changes list: each changed line old and new, counted, kept up to date through an undo", () => {
  const original = Text.of(["<r>", ' <a v="0"/>', ' <b v="0"/>', ' <c v="0"/>', ' <d v="0"/>', "</r>"]);
  const edited = Text.of(["<r>", ' <a v="1"/>', ' <b v="0"/>', ' <c v="2"/>', ' <d v="3"/>', "</r>"]);
  const chunks = changesBetween(original, edited);
  assert.equal(changedLineCount(chunks, original, edited), 3);
  const rows = changeRows(chunks, original, edited, 10);
  assert.deepEqual(rows.map((row) => [row.where, row.line, row.old.map((l) => l.number + l.text),
    row.now.map((l) => l.number + l.text)]), [
    ["Line 2", 2, ['2 <a v="0"/>'], ['2 <a v="1"/>']],
    ["Lines 4-5", 4, ['4 <c v="0"/>', '5 <d v="0"/>'], ['4 <c v="2"/>', '5 <d v="3"/>']],
  ]);
  assert.equal(changeRows(chunks, original, edited, 1).length, 1, "the limit");
  const undo = ChangeSet.of([{ from: edited.line(5).from + 7, to: edited.line(5).from + 8, insert: "0" }], edited.length);
  const undone = undo.apply(edited);
  const after = changesAfter(chunks, original, undone, undo);
  assert.equal(changedLineCount(after, original, undone), 2);
  assert.deepEqual(changeRows(after, original, undone, 10).map((row) => row.where), ["Line 2", "Line 4"]);
  const shorter = Text.of(["<r>", ' <a v="0"/>', ' <d v="0"/>', "</r>"]);
  assert.deepEqual(changeRows(changesBetween(original, shorter), original, shorter, 10).map((row) =>
    [row.where, row.old.length, row.now.length]), [["Removed after line 2", 2, 0]]);
  assert.equal(changedLineCount(changesBetween(original, original), original, original), 0);
});
