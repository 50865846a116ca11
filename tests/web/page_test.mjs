// Browser tests of the web page: the built page opened from file:// in headless Chromium or Firefox,
// files given by a drop and by the file picker, every download compared byte for byte with what the
// native tool writes for the same inputs, and the page's promises (no request after load, keyboard
// use, no accessibility fault axe-core finds in either colour scheme).
//
// Usage: node tests/web/page_test.mjs PAGE_FOLDER NATIVE_TOOL [SCREENSHOT.png]
// The browser is started by harness.mjs: KV_BROWSER=chromium (the default) or firefox.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { axeViolations, choose, choosePaths, cspViolations, download, drop, engine, focusRingContrast, launch, openPage,
  serve, writeInputs }
  from "./harness.mjs";

const [pageFolder, nativeTool, screenshot] = process.argv.slice(2).map((arg) => path.resolve(arg));
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "kvsavetool-page-"));

// ---- Saves and texts, and what the native tool makes of them ----

const sampleSave = fs.readFileSync(path.join(repo, "samples/sample.sav"));
const sampleText = fs.readFileSync(path.join(repo, "samples/sample.sav.xml"));

// A save of `text`: the eight header words (little-endian on PC, big-endian on console), the zlib
// stream, and zeros up to 524,288 bytes.
function saveOf(text, bigEndian) {
  const body = zlib.deflateSync(text, { level: 6 });
  const file = Buffer.alloc(524288);
  const words = [21, text.length, body.length, 0x334d234d, 0, 0x334d4044, (~zlib.crc32(body)) >>> 0, 0x40565235];
  words.forEach((word, i) => (bigEndian ? file.writeUInt32BE(word, 4 * i) : file.writeUInt32LE(word, 4 * i)));
  body.copy(file, 32);
  return file;
}

// The lines the editor shows of the sample's text (the last line end starts an empty line).
const sampleLines = sampleText.toString("latin1").split("\n").length;

// A Talvane console save: the sample's game without the PC account line, pawn counters set.
const consoleSave = saveOf(Buffer.from(sampleText.toString("latin1").replace(/^.*mSteamID.*\n/m, "")
  .replace('"mLentPawnNum" value="0"', '"mLentPawnNum" value="9"'), "latin1"), true);

// The sample save with a byte of its body flipped: a stream that does not inflate.
const damagedSave = Buffer.from(sampleSave);
damagedSave[200] ^= 0x55;

// Runs the native tool in a fresh folder on copies of `inputs` ({name: bytes}) with `args`; returns
// its standard output and every file in the folder afterwards.
function runNative(inputs, args) {
  const folder = fs.mkdtempSync(path.join(scratch, "native-"));
  for (const [name, bytes] of Object.entries(inputs))
    fs.writeFileSync(path.join(folder, name), bytes);
  const run = spawnSync(nativeTool, args, { cwd: folder });
  assert.equal(run.status, 1, "the native tool ends with status 1");
  const files = Object.fromEntries(fs.readdirSync(folder).map((name) => [name, fs.readFileSync(path.join(folder, name))]));
  return { out: run.stdout.toString(), files };
}

// ---- The browser ----

let browser;
let darkFirefox = null;

before(async () => {
  browser = await launch(scratch);
});

after(async () => {
  await browser?.close();
  await darkFirefox?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Runs `body(page)` in a fresh tab of the page, so that no test depends on another; afterwards the
// page has made no request after its load and met no CSP violation.
async function onFreshPage(body, options = {}) {
  const { page, requests } = await openPage(options.browser || browser, pageFolder, options);
  try {
    await body(page, requests);
    assert.deepEqual(requests.afterLoad, [], "no request after load");
    assert.deepEqual(await cspViolations(page), [], "no CSP violation");
    assert.deepEqual(await page.evaluate(async () => [localStorage.length, sessionStorage.length,
      (await indexedDB.databases?.())?.length ?? 0, document.cookie]), [0, 0, 0, ""], "nothing stored");
  } finally {
    await page.close();
  }
}

// A browser that shows pages in the colour `scheme`: Chromium switches a tab's scheme, Firefox needs
// a browser started in it.
async function browserIn(scheme) {
  if (engine === "chromium" || scheme === browser.kvScheme)
    return browser;
  darkFirefox ??= await launch(scratch, { scheme });
  return darkFirefox;
}

// Sets the two choices as a player's clicks would, a disabled one too (it keeps its state).
async function setOptions(page, { reset = false, platform = "pc" } = {}) {
  await page.evaluate((reset, platform) => {
    const box = document.getElementById("reset");
    const radio = document.getElementById(platform);
    box.checked = reset;
    radio.checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
    radio.dispatchEvent(new Event("change", { bubbles: true }));
  }, reset, platform);
}

// The lines the page shows and the names it offers.
const result = (page) => page.evaluate(() => ({
  lines: [...document.querySelectorAll("#messages p.tool")].map((line) => line.textContent),
  advice: [...document.querySelectorAll("#messages p.advice")].map((line) => line.textContent),
  offered: [...document.querySelectorAll("#downloads a")].map((link) => link.getAttribute("download")),
}));

// Waits until the editor holds a text.
const editorOpen = (page) => page.waitForFunction(() => !document.getElementById("edit").hidden &&
  document.querySelector("#editor .cm-content") !== null);

// Finds `text` with the find box (typed, then Enter) and waits until the page says where it landed;
// returns what it said.
async function findByBox(page, text) {
  await page.evaluate(() => { document.getElementById("find-said").textContent = ""; });
  await page.click("#find", { count: 3 });
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("find-said").textContent !== "");
  return page.$eval("#find-said", (said) => said.textContent);
}

// Clicks Run and returns the lines the page shows and the names it offers.
async function runOnPage(page) {
  await page.evaluate(() => {
    document.getElementById("messages").replaceChildren();
    document.getElementById("downloads").replaceChildren();
  });
  await page.click("#run");
  await page.waitForFunction(() => document.querySelectorAll("#messages p").length > 0 &&
    document.getElementById("busy").hidden);
  return result(page);
}

const lines = (text) => text.split("\n").filter((line, i, all) => line !== "" || i < all.length - 1);

// Runs one command on the page and with the native tool, and compares lines and written files. An
// unpack's text opens in the editor, which is the one place that offers it.
async function expectSameAsNative(page, give, inputs, options, nativeArgs, written) {
  await give(page, inputs);
  await setOptions(page, options);
  const shown = await runOnPage(page);
  const native = runNative(inputs, nativeArgs);
  assert.deepEqual(shown.lines, lines(native.out), "the page shows the tool's own lines");
  const unpack = nativeArgs[0] === "-u";
  assert.deepEqual(shown.offered, unpack ? [] : [written], "the page offers the file written, and no backup");
  if (unpack)
    await editorOpen(page);
  const bytes = await download(page, written, unpack ? () => page.click("#save-text") : undefined);
  assert.ok(bytes.equals(native.files[written]), `${written} is byte for byte the native tool's`);
  return bytes;
}

const picker = (page, inputs) => choose(page, scratch, inputs);

// ---- The tests ----

test("the page from file:// loads its files and then the tool, with nothing fetched from a network", () =>
  onFreshPage(async (page, requests) => {
    // Chromium reports the page's own file: URLs to the interception. Firefox's network events leave
    // out file: URLs altogether; the test over http shows that its interception sees the page's files.
    if (engine === "chromium")
      assert.ok(requests.atLoad >= 3, `the interception saw the page's own files load (${requests.atLoad})`);
  }));

test("unpack of a save chosen with the picker gives the native tool's text", () => onFreshPage(async (page) => {
  await expectSameAsNative(page, picker, { "game.sav": sampleSave }, {}, ["-u", "game.sav"], "game.sav.xml");
  if (screenshot) {
    // The read-me's picture of the page: the save's text in the editor, at a key found with the find box.
    await page.waitForSelector("#edit:not([hidden]) .cm-content");
    await page.type("#find", "mLentPawnNum");
    await page.click("#find-next");
    // The editor measures its lines again after the scroll to the match: the picture waits for that.
    await page.waitForFunction(() => document.getElementById("find-said").textContent !== "");
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    await page.screenshot({ path: screenshot, fullPage: true });
  }
}));

test("unpack of a dropped save gives the native tool's text", () => onFreshPage(async (page) => {
  await expectSameAsNative(page, drop, { "dropped.sav": sampleSave }, {}, ["-u", "dropped.sav"], "dropped.sav.xml");
}));

test("reset online pawns rewrites the save as the native tool does", () => onFreshPage(async (page) => {
  await expectSameAsNative(page, drop, { "game.sav": sampleSave }, { reset: true }, ["-reset", "-pc", "game.sav"],
    "game.sav");
}));

test("repack of a text gives the native tool's PC save", () => onFreshPage(async (page) => {
  await expectSameAsNative(page, picker, { "game.sav.xml": sampleText }, { platform: "pc" },
    ["-r", "-pc", "game.sav.xml"], "game.sav");
}));

test("the console choice gives a big-endian version-5 save", () => onFreshPage(async (page) => {
  const save = await expectSameAsNative(page, drop, { "notes.txt": sampleText }, { platform: "console" },
    ["-r", "-console", "notes.txt"], "notes");
  assert.equal(save.length, 524288);
  assert.deepEqual([...save.subarray(0, 4)], [0, 0, 0, 5]);
  assert.equal(save.readUInt32BE(4), sampleText.length);
}));

test("two files convert to the native tool's PC save in either order", () => onFreshPage(async (page) => {
  const inputs = { "KV_Savedata": consoleSave, "KVTV.sav": sampleSave };
  const first = await expectSameAsNative(page, drop, inputs, {}, ["-c", "KV_Savedata", "KVTV.sav"], "KVTV.sav");
  const reversed = { "KVTV.sav": sampleSave, "KV_Savedata": consoleSave };
  const second = await expectSameAsNative(page, picker, reversed, {}, ["-c", "KVTV.sav", "KV_Savedata"], "KVTV.sav");
  assert.ok(first.equals(second));
  assert.equal(first.readUInt32LE(0), 21);
}));

test("a damaged save shows its one error line and offers nothing", () => onFreshPage(async (page) => {
  await drop(page, { "broken.sav": damagedSave });
  await setOptions(page);
  const shown = await runOnPage(page);
  assert.deepEqual(shown.lines, ["Error: Uncompress failed. Data error."]);
  assert.deepEqual(shown.lines, lines(runNative({ "broken.sav": damagedSave }, ["-u", "broken.sav"]).out));
  assert.deepEqual(shown.offered, []);
  assert.equal(await page.$eval("#messages p.tool", (line) => line.className), "tool error");
}));

test("three files, or two of one name, are not run", () => onFreshPage(async (page) => {
  await drop(page, { "a.sav": sampleSave, "b.sav": sampleSave, "c.sav": sampleSave });
  assert.equal(await page.$eval("#run", (button) => button.disabled), true);
  assert.match(await page.$eval("#plan", (plan) => plan.textContent), /^Choose one or two files/);
  const folder = fs.mkdtempSync(path.join(scratch, "same-"));
  fs.mkdirSync(path.join(folder, "x"));
  fs.writeFileSync(path.join(folder, "game.sav"), sampleSave);
  fs.writeFileSync(path.join(folder, "x", "game.sav"), consoleSave);
  await choosePaths(page, [path.join(folder, "game.sav"), path.join(folder, "x", "game.sav")]);
  assert.equal(await page.$eval("#run", (button) => button.disabled), true);
  assert.match(await page.$eval("#plan", (plan) => plan.textContent), /same name, game\.sav/);
}));

test("keyboard alone reaches every control, runs the tool and downloads its file", () => onFreshPage(async (page) => {
  await picker(page, { "keys.sav": sampleSave });
  await setOptions(page);
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo(page, "files");
  await tabTo(page, "reset");
  await page.keyboard.press(" ");
  assert.equal(await page.$eval("#reset", (box) => box.checked), true, "Space ticks Reset online pawns");
  await tabTo(page, "pc");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.$eval("#console", (radio) => radio.checked), true, "an arrow key picks the console");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.$eval("#pc", (radio) => radio.checked), true);
  await tabTo(page, "run");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("#downloads a").length === 1);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("download")), "keys.sav",
    "focus moves to the file offered");
  const bytes = await download(page, "keys.sav", () => page.keyboard.press("Enter"));
  assert.ok(bytes.equals(runNative({ "keys.sav": sampleSave }, ["-reset", "-pc", "keys.sav"]).files["keys.sav"]));
  const labels = await page.evaluate(() => ["files", "reset", "pc", "console"].map((id) => document.querySelector(`label[for=${id}]`)?.textContent));
  assert.deepEqual(labels, ["choose files", "Reset online pawns", "PC", "Xbox 360 / PS3"], "every control has a label");
  assert.equal(await page.$eval("#said", (region) => region.getAttribute("aria-live")), "polite");
}));

for (const scheme of ["light", "dark"]) {
  test(`axe-core finds nothing wrong in the ${scheme} scheme, in each state of the page`, async () =>
    onFreshPage(async (page) => {
      assert.equal(await page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), scheme === "dark");
      const states = {};
      states.empty = await axeViolations(page);
      await picker(page, { "game.sav": sampleSave });
      states["a file chosen"] = await axeViolations(page);
      assert.deepEqual((await runOnPage(page)).lines, ["Unpacked save to game.sav.xml"]);
      // An unpack opens its text in the editor, the tool's line beside its actions.
      await page.waitForSelector("#edit:not([hidden]) .cm-content");
      states["a result, its text in the editor"] = await axeViolations(page);
      await findByBox(page, "/>");
      states["a value found in the editor"] = await axeViolations(page);
      // The first element's "/" deleted: it is left open.
      await page.keyboard.press("Escape");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("Delete");
      await page.click("#show-changes");
      await page.waitForFunction(() => document.querySelectorAll("#changes-list li").length === 1);
      states["the changes shown"] = await axeViolations(page);
      await page.click("#pack");
      await page.waitForSelector("#pack-anyway");
      states["a broken text's question before packing"] = await axeViolations(page);
      await page.click("#pack-anyway");
      await page.waitForSelector("#downloads a");
      states["a text packed"] = await axeViolations(page);
      await page.click("#editor .cm-content");
      await page.keyboard.down("Control");
      await page.keyboard.press("f");
      await page.keyboard.up("Control");
      await page.keyboard.type("no such key");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("find-said").textContent !== "");
      states["a search in the editor that found nothing"] = await axeViolations(page);
      page.on("dialog", (dialog) => dialog.accept());
      await drop(page, { "broken.sav": damagedSave });
      assert.match((await runOnPage(page)).lines.join("\n"), /^Error: /m);
      states["an error"] = await axeViolations(page);
      await page.click("#sample");
      await editorOpen(page);
      states["the sample in the editor"] = await axeViolations(page);
      const none = Object.fromEntries(Object.keys(states).map((state) => [state, []]));
      assert.deepEqual(states, none);
    }, { browser: await browserIn(scheme), scheme }));

  test(`the focus ring stands out at 3:1 or more in the ${scheme} scheme`, async () => onFreshPage(async (page) => {
    await picker(page, { "ring.sav": sampleSave });
    await runOnPage(page);
    await page.click("h1");  // Tab goes on from the top
    const weak = [];
    const reached = new Set();
    for (let presses = 0; presses < 40; presses++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => document.activeElement === document.body ? null
        : document.activeElement.id || document.activeElement.getAttribute("download") || document.activeElement.tagName);
      if (focused === null || reached.has(focused))
        break;
      reached.add(focused);
      const ring = await focusRingContrast(page);
      if (ring.ratio < 3)
        weak.push(`${focused}: ${ring.outline} on ${ring.background}, ${ring.ratio.toFixed(2)}:1`);
    }
    assert.ok(["files", "run", "find", "pack"].every((id) => reached.has(id)), `Tab reached ${[...reached].join(", ")}`);
    assert.deepEqual(weak, []);
  }, { browser: await browserIn(scheme), scheme }));
}

// ---- Never a stale or silent result ----

test("a file chosen again after it changed on disk is read anew", () => onFreshPage(async (page) => {
  const [file] = writeInputs(scratch, { "again.sav.xml": sampleText });
  await choosePaths(page, [file]);
  const changed = Buffer.from(sampleText.toString("latin1").replace('"mLentPawnNum" value="0"',
    '"mLentPawnNum" value="5"'), "latin1");
  fs.writeFileSync(file, changed);
  await choosePaths(page, [file]);
  const shown = await runOnPage(page);
  assert.deepEqual(shown.offered, ["again.sav"]);
  const native = runNative({ "again.sav.xml": changed }, ["-r", "-pc", "again.sav.xml"]);
  assert.ok((await download(page, "again.sav")).equals(native.files["again.sav"]), "the save packs the new text");
}));

test("a new pick or drop clears the previous result, its error line and its downloads", () => onFreshPage(async (page) => {
  await drop(page, { "first.sav": sampleSave });
  await setOptions(page, { reset: true });
  await page.click("#run");
  await page.waitForSelector("#downloads a");
  await drop(page, { "broken.sav": damagedSave });
  assert.deepEqual(await result(page), { lines: [], advice: [], offered: [] }, "nothing of the unpack is left");
  await page.click("#run");
  await page.waitForSelector("#messages p.error");
  await picker(page, { "other.sav": sampleSave });
  assert.deepEqual(await result(page), { lines: [], advice: [], offered: [] }, "the error line went with its run");
}));

test("a reset of a save already reset offers the save, saying it was already reset", () => onFreshPage(async (page) => {
  const reset = runNative({ "done.sav": sampleSave }, ["-reset", "-pc", "done.sav"]).files["done.sav"];
  await drop(page, { "done.sav": reset });
  await setOptions(page, { reset: true });
  const shown = await runOnPage(page);
  const native = runNative({ "done.sav": reset }, ["-reset", "-pc", "done.sav"]);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.deepEqual(shown.offered, ["done.sav"]);
  assert.deepEqual(shown.advice, ["done.sav was already reset: its online pawn counters were zero, so the save " +
    "offered is the same as yours."]);
  assert.ok((await download(page, "done.sav")).equals(native.files["done.sav"]));
}));

// The sizes a player's window may have: 200 % zoom of a 1280 x 800 window leaves 640 x 400 CSS pixels.
const viewports = [{ width: 1280, height: 800 }, { width: 390, height: 844 }, { width: 640, height: 400 }];

test("after Run the result and its download are in view, focused and inside the live region", async () => {
  for (const viewport of viewports) {
    await onFreshPage(async (page) => {
      await picker(page, { "seen.sav": sampleSave });
      await setOptions(page, { reset: true });
      await page.click("#run");
      await page.waitForSelector("#downloads a");
      await page.waitForFunction(() => document.activeElement?.getAttribute("download") === "seen.sav");
      const view = await page.evaluate(() => {
        const inView = (element) => {
          const box = element.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= innerHeight;
        };
        const link = document.querySelector("#downloads a");
        return { link: inView(link), message: inView(document.querySelector("#messages p")),
          live: link.closest("[aria-live]")?.id };
      });
      assert.deepEqual(view, { link: true, message: true, live: "said" }, `at ${viewport.width} x ${viewport.height}`);
    }, { viewport });
  }
});

test("after an unpack by pick or by drop the editor's first line is in view, the keyboard in it, and its opening said", async () => {
  for (const viewport of viewports) {
    for (const [how, give] of [["pick", picker], ["drop", drop]]) {
      await onFreshPage(async (page) => {
        const where = `${how} at ${viewport.width} x ${viewport.height}`;
        await give(page, { "open.sav": sampleSave });
        const shown = await runOnPage(page);
        assert.deepEqual(shown, { lines: ["Unpacked save to open.sav.xml"], advice: [], offered: [] },
          `${where}: the text is offered by the editor alone`);
        await page.waitForFunction(() => document.activeElement?.classList.contains("cm-content"));
        await page.waitForFunction(() => document.getElementById("announce").textContent.includes("is open in the editor"));
        const view = await page.evaluate(() => {
          const box = document.querySelector("#editor .cm-line").getBoundingClientRect();
          const inView = (element) => {
            const { top, bottom } = element.getBoundingClientRect();
            return top >= 0 && bottom <= innerHeight;
          };
          return { firstLine: box.top >= 0 && box.bottom <= innerHeight, pack: inView(document.getElementById("pack")),
            toolLine: inView(document.querySelector("#messages p.tool")),
            announced: document.getElementById("announce").textContent };
        });
        assert.deepEqual(view, { firstLine: true, pack: true, toolLine: true,
          announced: `open.sav.xml is open in the editor: ${sampleLines} lines. Ctrl+F finds in the text.` }, where);
      }, { viewport });
    }
  }
});

// Files named as the tool's option words are given to it as "./" and the name.
const dashRows = [
  { name: "-x.sav", args: ["-u", "-x.sav"], line: "Unpacked save to -x.sav.xml" },
  { name: "-u", args: ["-u", "./-u"], line: "Unpacked save to ./-u.xml" },
  { name: "-pc", args: ["-u", "./-pc"], line: "Unpacked save to ./-pc.xml" },
];

test("a file whose name begins with a dash is named as the tool names it", () => onFreshPage(async (page) => {
  for (const row of dashRows) {
    await expectSameAsNative(page, drop, { [row.name]: sampleSave }, {}, row.args, row.name + ".xml");
    assert.deepEqual((await result(page)).lines, [row.line], row.name);
  }
}));

// ---- What each file is, and the plan made from it ----

const kindsShown = (page) => page.$$eval("#chosen li .kind", (kinds) => kinds.map((kind) => kind.textContent.trim()));
const planShown = (page) => page.$eval("#plan", (plan) => plan.textContent);

test("each file chosen is named for what it is", () => onFreshPage(async (page) => {
  const written = runNative({ "w.sav.xml": sampleText }, ["-r", "-console", "w.sav.xml"]).files["w.sav"];
  const cases = [
    [{ "game.sav": sampleSave }, ["PC save"]],
    [{ "KV_Savedata": consoleSave }, ["Xbox 360 / PS3 save"]],
    [{ "notes.txt": sampleText }, ["text"]],
    [{ "photo.jpg": Buffer.from("\xff\xd8\xff\xe0 not a save at all, longer than a header", "latin1") },
      ["not a save"]],
    [{ "w.sav": written }, ["Xbox 360 / PS3 save as this tool writes it"]],
    // The header decides, not the name.
    [{ "save.xml": sampleSave, "tiny": Buffer.from("21") }, ["PC save", "not a save"]],
  ];
  for (const [inputs, kinds] of cases) {
    await drop(page, inputs);
    assert.deepEqual(await kindsShown(page), kinds, Object.keys(inputs).join(" + "));
  }
}));

test("a wrong pair or a non-save gets a plain sentence and the tool's own line beneath it", () => onFreshPage(async (page) => {
  const rows = [
    { name: "two PC saves", inputs: { "a.sav": sampleSave, "b.sav": sampleSave }, args: ["-c", "a.sav", "b.sav"],
      plan: /^Both files are PC saves\. Convert needs one Talvane Xbox 360 \/ PS3 save/ },
    { name: "two console saves", inputs: { "KV_Savedata": consoleSave, "KV2": consoleSave },
      args: ["-c", "KV_Savedata", "KV2"], plan: /^Both files are Xbox 360 \/ PS3 saves\. Convert needs a PC save too/ },
    { name: "a text and an unrelated save", inputs: { "notes.xml": sampleText, "KV_Savedata": consoleSave },
      args: ["-c", "notes.xml", "KV_Savedata"], plan: /^A text and a save do not go together: choose notes\.xml alone/ },
    { name: "a non-save", inputs: { "photo.jpg": Buffer.alloc(600, 0x41) }, args: ["-u", "photo.jpg"],
      plan: /^photo\.jpg is not a Kelvorn save/ },
  ];
  for (const row of rows) {
    await drop(page, row.inputs);
    await setOptions(page);
    const plan = await planShown(page);
    assert.match(plan, row.plan, row.name);
    const shown = await runOnPage(page);
    const native = runNative(row.inputs, row.args);
    assert.deepEqual(shown.lines, lines(native.out), `${row.name}: the tool's own lines, verbatim`);
    assert.ok(shown.lines.every((line) => line.startsWith("Error: ")), row.name);
    assert.equal(shown.advice.length, 1, row.name);
    assert.ok(plan.startsWith(shown.advice[0]), `${row.name}: the plan's sentence stands above the tool's line`);
    assert.deepEqual(shown.offered, [], row.name);
  }
  // A damaged save: the next step comes from the tool's own line.
  await drop(page, { "broken.sav": damagedSave });
  const shown = await runOnPage(page);
  assert.deepEqual(shown.advice, ["The save is damaged: its packed text does not unpack. Use another copy of it, such as a backup."]);
}));

test("a save with its own text is planned as a repack of the text, not as a convert", () => onFreshPage(async (page) => {
  await drop(page, { "game.sav": sampleSave, "game.sav.xml": sampleText });
  assert.match(await planShown(page), /^Repack: game\.sav\.xml is the text of game\.sav\./);
  const shown = await runOnPage(page);
  const native = runNative({ "game.sav.xml": sampleText }, ["-r", "-pc", "game.sav.xml"]);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.deepEqual(shown.offered, ["game.sav"]);
  assert.ok((await download(page, "game.sav")).equals(native.files["game.sav"]));
}));

test("the console hint names what the tool answers for the saves it writes for Xbox 360 / PS3", () => onFreshPage(async (page) => {
  await drop(page, { "notes.txt": sampleText });
  await setOptions(page, { platform: "console" });
  const hint = await page.$eval("#platform-hint", (hint) => hint.textContent);
  assert.match(hint, /to unpack or reset it, it answers "Error: Not a valid savegame\."/);
  assert.doesNotMatch(hint, /convert/i);
  const readMe = fs.readFileSync(path.join(repo, "web/README.txt"), "utf8");
  const written = runNative({ "w.sav.xml": sampleText }, ["-r", "-console", "w.sav.xml"]).files["w.sav"];
  const convert = runNative({ "w.sav": written, "KVTV.sav": sampleSave }, ["-c", "w.sav", "KVTV.sav"]).out;
  assert.equal(convert, "Error: Neither file is a Talvane console savegame.\n");
  assert.ok(readMe.replace(/\s+/g, " ").includes("convert answers \"Error: Neither file is a Talvane console savegame.\""),
    "the read-me gives convert's own answer");
}));

// ---- The worker and the policy ----

test("the page has a strict policy and runs the tool off its main thread", () => onFreshPage(async (page) => {
  const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content);
  const directives = Object.fromEntries(policy.split(";").map((part) => part.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
  assert.deepEqual(directives["default-src"], ["'none'"]);
  assert.deepEqual(directives["script-src"], ["'self'", "'wasm-unsafe-eval'"]);
  // 'self' for the service worker (sw.js) of a copy served over http(s), blob: for the tool's worker.
  assert.deepEqual(directives["worker-src"], ["'self'", "blob:"]);
  assert.deepEqual(directives["manifest-src"], ["'self'"]);
  assert.deepEqual(directives["img-src"], ["'self'"]);
  assert.equal(await page.evaluate(() => typeof createKVsavetool), "undefined", "no module on the main thread");
}));

// What the page says when the tool cannot start, or stops in a run, and what to do.
const notRunHere = (reason) => "The tool cannot run in this browser: it did not let the page start the tool " +
  `(${reason}). Open the page in another browser, or in an up-to-date one; a page copied to a web server ` +
  "needs that server to allow the page's own workers (worker-src blob:).";
const notLoaded = (reason) => `The tool could not be loaded in this browser: ${reason}. Reload the page; if this ` +
  "happens again, open the page in another browser, or in an up-to-date one.";
const notStarted = "The tool has not started after 2 seconds. Wait a moment; if it still does not start, reload " +
  "the page, or open it in another browser.";
const stoppedInRun = "The tool stopped before it finished: the browser ended it, perhaps for lack of memory. " +
  "Nothing was written. Run again; if it stops again, close other tabs or windows and run once more.";

// Stand-ins for the browser's Worker, put in place before the page's scripts run. Each is whole in
// itself: it runs in the page.
const workerStandIns = {
  // A browser or a policy that refuses workers: the constructor throws.
  refused: () => {
    window.Worker = function Worker() {
      throw new DOMException("Workers are not allowed here", "SecurityError");
    };
  },
  // A worker whose script cannot be loaded: an error event soon after it was made.
  failsToLoad: () => {
    window.Worker = class {
      constructor() {
        setTimeout(() => this.onerror?.(new ErrorEvent("error", { message: "NetworkError: the script did not load",
          cancelable: true })), 0);
      }
      postMessage() {}
      terminate() {}
    };
  },
  // A worker that never starts, nor says why.
  silent: () => {
    window.Worker = class {
      postMessage() {}
      terminate() {}
    };
  },
  // The browser's own Worker, counting the tool's workers started (window.__workersMade: those given
  // the tool's module; the page has other workers); while window.__endNextRun is set, the next run
  // given to a worker ends that worker, as a browser ends a worker that runs out of memory, with an
  // error event.
  counted: () => {
    const Browsers = window.Worker;
    window.__workersMade = 0;
    window.Worker = class extends Browsers {
      postMessage(message, ...rest) {
        if (message?.op === "start")
          window.__workersMade++;
        if (message?.op === "run" && window.__endNextRun) {
          window.__endNextRun = false;
          this.terminate();
          setTimeout(() => this.dispatchEvent(new ErrorEvent("error", { message: "out of memory", cancelable: true })), 0);
          return;
        }
        super.postMessage(message, ...rest);
      }
    };
  },
};

const toolState = (page) => page.evaluate(() => ({
  said: document.getElementById("loading").textContent, role: document.getElementById("loading").getAttribute("role"),
  run: document.getElementById("run").disabled ? "disabled" : "enabled",
}));

// A tool that cannot start is told beside Run, in a plain sentence that says what to do: at once where
// the browser refuses the worker, and by the page's own 2-second timer where it never starts.
const unavailableRows = [
  { name: "the Worker constructor throws", init: workerStandIns.refused, atLoad: true,
    said: notRunHere("Workers are not allowed here"), plan: notRunHere("Workers are not allowed here") },
  { name: "a Trusted Types policy of the server refuses the worker's blob: URL", atLoad: true,
    headers: { "Content-Security-Policy": "require-trusted-types-for 'script'" },
    said: /^The tool cannot run in this browser: it did not let the page start the tool \(.+\)\. Open the page in another browser, or in an up-to-date one; a page copied to a web server needs that server to allow the page's own workers \(worker-src blob:\)\.$/ },
  { name: "the worker's script does not load", init: workerStandIns.failsToLoad,
    said: notLoaded("NetworkError: the script did not load"), plan: notLoaded("NetworkError: the script did not load") },
  { name: "the worker never starts", init: workerStandIns.silent, said: notStarted },
];

for (const row of unavailableRows) {
  test(`a tool that cannot start is told, with what to do: ${row.name}`, async () => {
    const server = row.headers ? await serve(pageFolder, { headers: row.headers }) : null;
    const { page } = await openPage(browser, pageFolder, { init: row.init, toolReady: false,
      url: server?.url });
    try {
      // Where the browser refuses the worker, the sentence is there as soon as the page has loaded.
      const shown = row.atLoad ? await toolState(page)
        : (await page.waitForFunction(() => document.getElementById("loading").getAttribute("role") === "alert",
          { timeout: 20000 }), await toolState(page));
      if (row.said instanceof RegExp)
        assert.match(shown.said, row.said, row.name);
      else
        assert.equal(shown.said, row.said, row.name);
      assert.deepEqual({ role: shown.role, run: shown.run }, { role: "alert", run: "disabled" }, row.name);
      if (row.plan) {
        // Dropped as harness.drop drops, without waiting for the file to be listed: it is not.
        await page.evaluate(() => {
          const transfer = new DataTransfer();
          transfer.items.add(new File([new Uint8Array(600).fill(0x41)], "game.sav"));
          document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true,
            cancelable: true }));
        });
        await page.waitForFunction((plan) => document.getElementById("plan").textContent === plan, {}, row.plan);
        assert.equal(await page.$eval("#run", (button) => button.disabled), true, `${row.name}: Run after a drop`);
      }
      assert.deepEqual(await axeViolations(page), [], row.name);
    } finally {
      await page.close();
      await server?.stop();
    }
  });
}

test("a worker that ends in a run is told, and the next run gets a new worker", () => onFreshPage(async (page) => {
  await drop(page, { "game.sav": sampleSave });
  await page.evaluate(() => { window.__endNextRun = true; });
  const stopped = await runOnPage(page);
  assert.deepEqual(stopped, { lines: [], advice: [stoppedInRun], offered: [] });
  await page.waitForFunction(() => !document.getElementById("run").disabled);
  await expectSameAsNative(page, drop, { "game.sav": sampleSave }, {}, ["-u", "game.sav"], "game.sav.xml");
  assert.equal(await page.evaluate(() => window.__workersMade), 2, "the ended worker was replaced once");
}, { init: workerStandIns.counted }));

test("one worker serves run after run, each in a file system of its own; a run that grew its heap ends it", () =>
  onFreshPage(async (page) => {
    // A file left by a run before would be offered as written by the next.
    await expectSameAsNative(page, drop, { "game.sav": sampleSave }, {}, ["-u", "game.sav"], "game.sav.xml");
    await expectSameAsNative(page, picker, { "other.sav": sampleSave }, { reset: true }, ["-reset", "-pc", "other.sav"],
      "other.sav");
    await expectSameAsNative(page, drop, { "game.sav": sampleSave }, { reset: true }, ["-reset", "-pc", "game.sav"],
      "game.sav");
    assert.equal(await page.evaluate(() => window.__workersMade), 1, "one worker for three small runs");
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(40 * 1000 * 1000).fill(0x20)], "large.xml"));
      document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForFunction(() => !document.getElementById("run").disabled);
    assert.deepEqual((await runOnPage(page)).lines, ["Repacked save to large"]);
    const grown = Number(await page.$eval("#said", (said) => said.dataset.heapBytes));
    assert.ok(grown >= 40e6, `the large run's heap grew to ${grown} bytes`);
    await expectSameAsNative(page, drop, { "game.sav": sampleSave }, {}, ["-u", "game.sav"], "game.sav.xml");
    const next = Number(await page.$eval("#said", (said) => said.dataset.heapBytes));
    assert.ok(next < 32 * 1024 * 1024, `the next run's heap is ${next} bytes`);
    assert.equal(await page.evaluate(() => window.__workersMade), 2, "a new worker after the large run");
  }, { init: workerStandIns.counted }));

test("a 200 MB drop keeps the page responsive, with a busy sign while the tool works", () => onFreshPage(async (page) => {
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(200 * 1000 * 1000)], "big.sav"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector("#chosen li");
  await page.waitForFunction(() => !document.getElementById("run").disabled);
  await page.evaluate(() => {
    window.__gaps = { longest: 0, busySeen: false };
    const busy = document.getElementById("busy");
    new MutationObserver(() => { window.__gaps.busySeen ||= !busy.hidden; }).observe(busy, { attributes: true });
    let last = performance.now();
    window.__ticker = setInterval(() => {
      const now = performance.now();
      window.__gaps.longest = Math.max(window.__gaps.longest, now - last);
      last = now;
    }, 10);
  });
  await page.click("#run");
  await page.waitForSelector("#messages p.tool", { timeout: 60000 });
  const gaps = await page.evaluate(() => { clearInterval(window.__ticker); return window.__gaps; });
  assert.deepEqual((await result(page)).lines, ["Error: Not a valid savegame."]);
  // The tool read the 200 MB from the player's file, holding neither it nor a copy in its heap.
  const heap = Number(await page.$eval("#said", (said) => said.dataset.heapBytes));
  assert.ok(heap < 32 * 1024 * 1024, `the 200 MB run's heap is ${heap} bytes`);
  assert.ok(gaps.busySeen, "the busy sign showed");
  assert.ok(gaps.longest < 400, `the main thread stalled for ${gaps.longest.toFixed(0)} ms`);
  assert.equal(await page.$eval("#busy", (busy) => busy.hidden), true, "the busy sign goes when the tool is done");
}));

// ---- The editor ----

const lentZero = '"mLentPawnNum" value="0"';
const lentSeven = '"mLentPawnNum" value="7"';
const withLentSeven = (bytes) => Buffer.from(Buffer.from(bytes).toString("latin1").replace(lentZero, lentSeven), "latin1");


// Finds `"mLentPawnNum" value="0"` by keyboard (Ctrl+F, the text, Enter), goes into the text with Tab
// and makes the 0 a 7, as a player would.
async function editLentPawnsByKeyboard(page) {
  await page.keyboard.down("Control");
  await page.keyboard.press("f");
  await page.keyboard.up("Control");
  assert.equal(await page.evaluate(() => document.activeElement.id), "find", "Ctrl+F goes to the find box");
  await page.keyboard.type(lentZero);
  await page.keyboard.press("Enter");
  for (let presses = 0; presses < 5 && !(await page.evaluate(() => document.activeElement.classList.contains("cm-content"))); presses++)
    await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), "Tab reaches the text");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("Backspace");
  await page.keyboard.type("7");
}

// Clicks `selector` and returns what the page shows once the tool is done.
async function clickAndWait(page, selector) {
  await page.click(selector);
  await page.waitForFunction(() => document.querySelectorAll("#messages p").length > 0 &&
    document.getElementById("busy").hidden);
  return result(page);
}

test("edit a dropped save: find mLentPawnNum, change it, pack and download the native tool's save", () => onFreshPage(async (page) => {
  await drop(page, { "edit.sav": sampleSave });
  await runOnPage(page);
  await editorOpen(page);
  assert.equal(await page.$eval("#editor .cm-content", (content) => content.getAttribute("aria-label")), "Text of edit.sav.xml");
  assert.equal(await page.$$eval("#editor .cm-gutter.cm-lineNumbers .cm-gutterElement", (numbers) => numbers.length > 20), true,
    "line numbers");
  assert.ok(await page.$$eval("#editor .cm-line span", (spans) => new Set(spans.map((span) => getComputedStyle(span).color)).size >= 3),
    "XML highlighting");
  await editLentPawnsByKeyboard(page);
  const edited = withLentSeven(sampleText);
  const shown = await clickAndWait(page, "#pack");
  const native = runNative({ "edit.sav.xml": edited }, ["-r", "-pc", "edit.sav.xml"]);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.deepEqual(shown.offered, ["edit.sav"]);
  assert.ok((await download(page, "edit.sav")).equals(native.files["edit.sav"]), "the packed save is the native tool's");
  assert.ok((await download(page, "edit.sav.xml", () => page.click("#save-text"))).equals(edited), "Download text");
  // Undo takes the edit back; packed then, the save is the original's.
  await page.focus("#editor .cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("z");
  await page.keyboard.press("z");
  await page.keyboard.up("Control");
  await page.click("#pack-console");
  await clickAndWait(page, "#pack");
  const original = runNative({ "edit.sav.xml": sampleText }, ["-r", "-console", "edit.sav.xml"]);
  assert.ok((await download(page, "edit.sav")).equals(original.files["edit.sav"]), "undo, then pack for console");
}));

test("leaving the page with edits not downloaded asks first", () => onFreshPage(async (page) => {
  const leaving = () => page.evaluate(() => {
    const event = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  });
  await drop(page, { "leave.sav.xml": sampleText });
  await editorOpen(page);
  assert.equal(await leaving(), false, "an unchanged text lets the page go");
  await editLentPawnsByKeyboard(page);
  assert.equal(await leaving(), true, "an edit not downloaded asks");
  await download(page, "leave.sav.xml", () => page.click("#save-text"));
  assert.equal(await leaving(), false, "the edit was downloaded");
}));

// Texts the editor must keep byte for byte: packed unedited, each is the native tool's save of the
// very bytes; edited, the native tool's save of the bytes with only that edit.
const sampleLatin1 = sampleText.toString("latin1");
const textRows = [
  { name: "CR LF line ends", text: sampleLatin1.replace(/\n/g, "\r\n") },
  { name: "lone CR line ends", text: sampleLatin1.replace(/\n/g, "\r") },
  { name: "mixed line ends", text: sampleLatin1.split("\n").map((line, i) => line + ["\r\n", "\n", "\r"][i % 3]).join(""),
    note: /^This text mixes line ends \(\d+ CR LF, \d+ LF, \d+ CR\)/ },
  { name: "a byte-order mark", text: "\xef\xbb\xbf" + sampleLatin1 },
  { name: "no line end after the last line", text: sampleLatin1.replace(/\n$/, "") },
  { name: "bytes that are not UTF-8", text: sampleLatin1.replace("Sample Arisen", "Sample Ar\xe9\xff\x80sen"),
    note: /^This text is not UTF-8 throughout/ },
  { name: "UTF-8 beyond ASCII", text: Buffer.from(sampleText.toString("utf8").replace("Sample Arisen", "Sämple Ärisen ✓"), "utf8").toString("latin1") },
  { name: "NUL bytes", text: sampleLatin1.replace("Sample Arisen", "Sample\0Arisen\0"), note: /^This text holds NUL bytes/ },
];

test("the editor keeps every byte: unedited and edited packs of unusual texts match the native tool", () => onFreshPage(async (page) => {
  for (const row of textRows) {
    const bytes = Buffer.from(row.text, "latin1");
    await picker(page, { "odd.sav.xml": bytes });
    await editorOpen(page);
    const notes = await page.$$eval("#edit-notes p", (notes) => notes.map((note) => note.textContent));
    if (row.note)
      assert.ok(notes.some((note) => row.note.test(note)), `${row.name}: the page says so before any edit (${notes})`);
    await clickAndWait(page, "#pack");
    const unedited = runNative({ "odd.sav.xml": bytes }, ["-r", "-pc", "odd.sav.xml"]);
    assert.ok((await download(page, "odd.sav")).equals(unedited.files["odd.sav"]), `${row.name}: unedited pack`);
    await editLentPawnsByKeyboard(page);
    await clickAndWait(page, "#pack");
    const edited = withLentSeven(bytes);
    const text = await download(page, "odd.sav.xml", () => page.click("#save-text"));
    assert.equal(JSON.stringify(text.toString("latin1")), JSON.stringify(edited.toString("latin1")), `${row.name}: text`);
    const native = runNative({ "odd.sav.xml": edited }, ["-r", "-pc", "odd.sav.xml"]);
    assert.ok((await download(page, "odd.sav")).equals(native.files["odd.sav"]), `${row.name}: edited pack`);
    assert.ok((await download(page, "odd.sav.xml", () => page.click("#save-text"))).equals(edited), `${row.name}: text`);
  }
}));

test("the largest text a save holds opens in the editor quickly and stays responsive", async (t) => onFreshPage(async (page) => {
  // About 6.5 MB of game text that still packs into a save.
  const block = sampleLatin1.split("\n").slice(5, 16).join("\n") + "\n";
  let text = sampleLatin1.replace("</class>\n", "");
  for (let i = 0; text.length < 6.5e6; i++)
    text += block.replace(/value="[^"]*"/g, (value) => `value="${(i * 7919) % 100003}"`);
  text += "</class>\n";
  const bytes = Buffer.from(text, "latin1");
  const [file] = writeInputs(scratch, { "big.sav.xml": bytes });
  const started = Date.now();
  await choosePaths(page, [file]);
  await editorOpen(page);
  const opened = Date.now() - started;
  await page.focus("#editor .cm-content");
  const typed = Date.now();
  await page.keyboard.type("x");
  await page.waitForFunction(() => document.querySelector("#editor .cm-line")?.textContent.includes("x"));
  const answer = Date.now() - typed;
  t.diagnostic(`${bytes.length} bytes: chosen to editor open in ${opened} ms, a key typed shows in ${answer} ms`);
  assert.ok(opened < 5000, `the editor opened in ${opened} ms`);
  assert.ok(answer < 1000, `a key took ${answer} ms`);
  // Undone, the text packs from its original bytes, read by the tool from the page's copy of them.
  await page.keyboard.press("Backspace");
  const clicked = Date.now();
  const shown = await clickAndWait(page, "#pack");
  const packed = Date.now() - clicked;
  const nativeStarted = Date.now();
  const native = runNative({ "big.sav.xml": bytes }, ["-r", "-pc", "big.sav.xml"]);
  t.diagnostic(`pack: click to message ${packed} ms; the native tool's run ${Date.now() - nativeStarted} ms`);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.ok((await download(page, "big.sav")).equals(native.files["big.sav"]), "the largest text packs as natively");
}));

// ---- Every flow by keyboard alone ----

// Presses Tab (Shift+Tab when `back`) until the element with `id` (or the download link of that
// name) has the focus.
async function tabTo(page, id, { back = false } = {}) {
  const reached = [];
  for (let presses = 0; presses < 30; presses++) {
    if (back)
      await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    if (back)
      await page.keyboard.up("Shift");
    const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute("download"));
    reached.push(focused);
    if (focused === id)
      return;
  }
  assert.fail(`Tab never reached ${id}; it reached ${reached.join(", ")}`);
}

// Chooses `inputs` in the browser's file chooser, opened by Space on the focused picker (Enter opens it
// too, but Chromium headless then at times shows no chooser to the test).
async function chooseByKeyboard(page, inputs) {
  const paths = writeInputs(scratch, inputs);
  // A file chooser opens only in the tab in front.
  await page.bringToFront();
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo(page, "files");
  // The wait starts before the key. Chromium headless at times opens no chooser for a key press, and
  // a busy machine is slow to: the key is pressed again after a while, three times in all.
  let chooser = null;
  for (let tries = 1; !chooser; tries++) {
    [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 20000 }).catch((error) => {
      if (tries === 3)
        throw new Error(`no file chooser for ${Object.keys(inputs)}: ${error.message}`);
      return null;
    }), page.keyboard.press(" ")]);
  }
  await chooser.accept(paths);
  await page.waitForFunction((count) => document.querySelectorAll("#chosen li").length === count &&
    !document.getElementById("run").disabled, {}, paths.length);
}

// An unpack's text opens in the editor with the keyboard in it; the editor's own control offers it.
const keyboardFlows = [
  { name: "unpack", inputs: { "k.sav": sampleSave }, args: ["-u", "k.sav"], written: "k.sav.xml", inEditor: true },
  { name: "reset", inputs: { "k.sav": sampleSave }, keys: [["reset", " "]], args: ["-reset", "-pc", "k.sav"], written: "k.sav" },
  { name: "repack for console", inputs: { "k.sav.xml": sampleText }, keys: [["pc", "ArrowRight"]],
    args: ["-r", "-console", "k.sav.xml"], written: "k.sav" },
  { name: "convert", inputs: { "KV_Savedata": consoleSave, "KVTV.sav": sampleSave }, args: ["-c", "KV_Savedata", "KVTV.sav"],
    written: "KVTV.sav" },
];

for (const flow of keyboardFlows) {
  test(`${flow.name} by keyboard alone: choose, set, run and download`, () => onFreshPage(async (page) => {
    await chooseByKeyboard(page, flow.inputs);
    for (const [id, key] of flow.keys || []) {
      await tabTo(page, id);
      await page.keyboard.press(key);
    }
    await tabTo(page, "run");
    await page.keyboard.press("Enter");
    if (flow.inEditor) {
      await page.waitForFunction(() => document.activeElement?.classList.contains("cm-content"));
      await tabTo(page, "save-text", { back: true });
    } else {
      await page.waitForFunction((name) => document.activeElement?.getAttribute("download") === name, {}, flow.written);
    }
    const bytes = await download(page, flow.written, () => page.keyboard.press("Enter"));
    const native = runNative(flow.inputs, flow.args);
    assert.deepEqual((await result(page)).lines, lines(native.out));
    assert.ok(bytes.equals(native.files[flow.written]), "the native tool's bytes");
  }));
}

// The files are chosen through the input: the keyboard's file chooser is the flows' above.
test("the editor by keyboard alone: unpack, find, edit, pack and download", () => onFreshPage(async (page) => {
  await picker(page, { "keys.sav": sampleSave });
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo(page, "run");
  await page.keyboard.press("Enter");
  await editorOpen(page);
  await editLentPawnsByKeyboard(page);
  await tabTo(page, "pack", { back: true });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.activeElement?.getAttribute("download") === "keys.sav");
  const bytes = await download(page, "keys.sav", () => page.keyboard.press("Enter"));
  const native = runNative({ "keys.sav.xml": withLentSeven(sampleText) }, ["-r", "-pc", "keys.sav.xml"]);
  assert.ok(bytes.equals(native.files["keys.sav"]));
  await tabTo(page, "save-text", { back: true });
  const text = await download(page, "keys.sav.xml", () => page.keyboard.press("Enter"));
  assert.ok(text.equals(withLentSeven(sampleText)));
}));

test("a large run's memory goes with it: the next run starts from a small heap", () => onFreshPage(async (page) => {
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(40 * 1000 * 1000).fill(0x20)], "large.xml"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => !document.getElementById("run").disabled);
  const large = await runOnPage(page);
  assert.deepEqual(large.lines, ["Repacked save to large"]);
  const grown = Number(await page.$eval("#said", (said) => said.dataset.heapBytes));
  await drop(page, { "small.sav": sampleSave });
  await runOnPage(page);
  const small = Number(await page.$eval("#said", (said) => said.dataset.heapBytes));
  assert.ok(grown >= 40e6, `the large run's heap grew to ${grown} bytes`);
  assert.ok(small < 32 * 1024 * 1024, `the next run's heap is ${small} bytes`);
}));

test("a file that changed on disk after it was chosen is never used stale", () => onFreshPage(async (page) => {
  const [file] = writeInputs(scratch, { "moved.sav": sampleSave });
  await choosePaths(page, [file]);
  const changed = runNative({ "moved.sav": sampleSave }, ["-reset", "-pc", "moved.sav"]).files["moved.sav"];
  fs.writeFileSync(file, Buffer.concat([changed, Buffer.from("more")]));
  const shown = await runOnPage(page);
  // Chromium refuses to read a chosen file that changed; Firefox reads what the file holds now.
  const native = runNative({ "moved.sav": Buffer.concat([changed, Buffer.from("more")]) }, ["-u", "moved.sav"]);
  if (shown.lines.length === 0)
    assert.deepEqual(shown.advice, ["The browser could not read moved.sav: it changed or went away since you " +
      "chose it. Choose it again."]);
  else
    assert.ok((await download(page, "moved.sav.xml", () => page.click("#save-text"))).equals(native.files["moved.sav.xml"]),
      "the file as it is now");
}));

// Drops a 40 MB text and runs it, returning once the page shows it busy: a run long enough for a
// test to act while it works.
async function startSlowRun(page) {
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(40 * 1000 * 1000).fill(0x20)], "slow.xml"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => !document.getElementById("run").disabled);
  await page.click("#run");
  await page.waitForFunction(() => !document.getElementById("busy").hidden);
}

test("files dropped while the tool works put its result aside", () => onFreshPage(async (page) => {
  await startSlowRun(page);
  await drop(page, { "next.sav": sampleSave });
  await page.waitForFunction(() => document.getElementById("busy").hidden, { timeout: 60000 });
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(await result(page), { lines: [], advice: [], offered: [] }, "no result of slow.xml under next.sav");
  assert.match(await planShown(page), /^Unpack: /);
}));

// ---- The open text as the page's centre ----

// Selects the editor's whole text, deletes it and types `text`.
async function replaceAll(page, text) {
  await page.focus("#editor .cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("a");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  await page.keyboard.type(text);
}

// Puts the cursor after `before` on its first line in the editor (found by the find box) and types
// Backspace `erase` times, then `typed`.
async function editAfter(page, before, erase, typed) {
  await findByBox(page, before);
  await page.keyboard.press("Escape");
  await page.keyboard.press("ArrowRight");
  for (let i = 0; i < erase; i++)
    await page.keyboard.press("Backspace");
  await page.keyboard.type(typed);
}

// The changes listed: for each place, its words and its old and new lines.
const changesListed = (page) => page.$$eval("#changes-list li", (items) => items.map((item) => ({
  where: item.querySelector("button").textContent,
  old: [...item.querySelectorAll("p.old")].map((line) => line.textContent),
  now: [...item.querySelectorAll("p.new")].map((line) => line.textContent),
})));

const sampleLine = (number) => sampleLatin1.split("\n")[number - 1];
const lineOf = (text) => sampleLatin1.split("\n").findIndex((line) => line.includes(text)) + 1;

test("the changes view lists each changed line, old and new, follows edits and undo, and Pack counts them", () =>
  onFreshPage(async (page) => {
    await drop(page, { "three.sav.xml": sampleText });
    await editorOpen(page);
    assert.equal(await page.$eval("#pack", (pack) => pack.textContent), "Pack into a save");
    await page.click("#show-changes");
    assert.equal(await page.$eval("#changes-summary", (summary) => summary.textContent),
      "No line differs from the text as it was opened.");
    const edits = [['"mLevel" value="', 2, "99"], ['"mHasLantern" value="', 4, "false"], ['"mLentPawnNum" value="', 1, "7"]];
    for (const [before, erase, typed] of edits)
      await editAfter(page, before + sampleLine(lineOf(before)).split(before)[1].slice(0, erase), erase, typed);
    const expected = edits.map(([before, erase, typed]) => {
      const number = lineOf(before);
      const old = sampleLine(number);
      const value = old.split(before)[1].slice(0, erase);
      return { where: `Line ${number}`, old: [`Was ${number}: ${old}`],
        now: [`Now ${number}: ${old.replace(before + value, before + typed)}`] };
    });
    await page.waitForFunction(() => document.getElementById("pack").textContent === "Pack into a save (3 lines changed)");
    assert.deepEqual(await changesListed(page), expected, "three edits, three lines");
    await page.keyboard.down("Control");
    await page.keyboard.press("z");
    await page.keyboard.up("Control");
    await page.waitForFunction(() => document.getElementById("pack").textContent === "Pack into a save (2 lines changed)");
    assert.deepEqual(await changesListed(page), expected.slice(0, 2), "undo takes the last line off the list");
    // A place in the list takes the cursor to its line.
    await page.click("#changes-list li:first-child button");
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), true);
    assert.equal(await page.$eval("#editor .cm-activeLine", (line) => line.textContent), expected[0].now[0].replace(/^Now \d+: /, ""));
  }));

test("after an edit no control offers the unedited text, and the line above the editor tells the text now", () =>
  onFreshPage(async (page) => {
    await picker(page, { "name.sav": sampleSave });
    await runOnPage(page);
    await editorOpen(page);
    const about = () => page.$eval("#edit-about", (line) => line.textContent);
    assert.equal(await about(), `The text in the editor: ${sampleLines} lines, ${sampleText.length} characters.`);
    await replaceAll(page, "<a/>");
    await page.waitForFunction(() => document.getElementById("edit-about").textContent.includes("1 line,"));
    assert.equal(await about(), "The text in the editor: 1 line, 4 characters.");
    const offers = await page.$$eval("a[download], #save-text", (controls) => controls.map((control) => control.textContent));
    assert.deepEqual(offers, ["Download name.sav.xml"], "the editor's own control is the one that offers the text");
    assert.equal((await download(page, "name.sav.xml", () => page.click("#save-text"))).toString(), "<a/>");
  }));

// Edits that leave the text well-formed pack at once; the others name their place and wait.
const brokenRows = [
  { name: "an element left open", find: '"mVersion" value="3"/', erase: 1, typed: "",
    fault: `Line ${lineOf('"mVersion"')}, column 2: <s32> is never closed: a closing tag on line ${sampleLines - 1} comes first.` },
  { name: "an emptied text", all: "", fault: "Line 1, column 1: Document must contain a root element." },
  { name: "a well-formed edit", find: '"mLevel" value="42', erase: 2, typed: "43", fault: null },
];

test("a text made ill-formed by an edit is packed only when the player confirms, at the place named", () =>
  onFreshPage(async (page) => {
    for (const row of brokenRows) {
      page.removeAllListeners("dialog");
      page.on("dialog", (dialog) => dialog.accept());
      await drop(page, { "broken.sav.xml": sampleText });
      await editorOpen(page);
      if (row.all !== undefined)
        await replaceAll(page, row.all);
      else
        await editAfter(page, row.find, row.erase, row.typed);
      await page.click("#pack");
      await page.waitForFunction(() => document.getElementById("pack-anyway") || document.querySelector("#messages p.tool"));
      const question = await page.$eval("#messages", (messages) => messages.querySelector("p.fault")?.textContent ?? null);
      if (!row.fault) {
        assert.equal(question, null, `${row.name}: no question`);
        assert.deepEqual((await result(page)).offered, ["broken.sav"], row.name);
        continue;
      }
      assert.ok(question?.startsWith(row.fault + " The text is not well-formed XML any more"), `${row.name}: ${question}`);
      assert.deepEqual((await result(page)).offered, [], `${row.name}: nothing packed before the answer`);
      await page.click("#go-to-fault");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), true, row.name);
      await page.click("#pack-anyway");
      await page.waitForSelector("#downloads a");
      const text = await download(page, "broken.sav.xml", () => page.click("#save-text"));
      const native = runNative({ "broken.sav.xml": text }, ["-r", "-pc", "broken.sav.xml"]);
      assert.ok((await download(page, "broken.sav")).equals(native.files["broken.sav"]), `${row.name}: packed as natively`);
    }
  }));

test("at 390 px a found value is in view, marked, in the middle of the editor, and its place is said", () =>
  onFreshPage(async (page) => {
    // A long line, so that the value is far to the right unless lines wrap, and a hundred lines more
    // before it, so that the editor can bring it to its middle.
    const long = Buffer.from(sampleLatin1.replace('<u32 name="mLentPawnNum"', `<u32 note="${"x".repeat(400)}" name="mLentPawnNum"`)
      .replace('\t\t\t<u16 value="12"/>\n', '\t\t\t<u16 value="12"/>\n'.repeat(101)), "latin1");
    const longLine = long.toString("latin1").split("\n").findIndex((line) => line.includes("mLentPawnNum")) + 1;
    await drop(page, { "phone.sav.xml": long });
    await editorOpen(page);
    const said = await findByBox(page, 'mLentPawnNum" value="0');
    assert.equal(said, `1 of 1, line ${longLine}`);
    // The editor scrolls to the match when it next draws; a busy machine may take a while to.
    const placed = () => page.evaluate(() => {
      const match = document.querySelector("#editor .cm-found").getBoundingClientRect();
      const scroller = document.querySelector("#editor .cm-scroller").getBoundingClientRect();
      const mark = getComputedStyle(document.querySelector("#editor .cm-found"));
      const middle = Math.abs((match.top + match.bottom) / 2 - (scroller.top + scroller.bottom) / 2) < scroller.height / 4;
      return { inView: match.left >= 0 && match.right <= innerWidth && match.top >= 0 && match.bottom <= innerHeight,
        inEditor: match.top >= scroller.top && match.bottom <= scroller.bottom, middle,
        framed: parseFloat(mark.outlineWidth) >= 3 };
    });
    const wanted = { inView: true, inEditor: true, middle: true, framed: true };
    await page.waitForFunction(() => {
      const match = document.querySelector("#editor .cm-found")?.getBoundingClientRect();
      const scroller = document.querySelector("#editor .cm-scroller").getBoundingClientRect();
      return match && match.top >= scroller.top && match.bottom <= scroller.bottom;
    }, { timeout: 10000 }).catch(() => {});
    assert.deepEqual(await placed(), wanted);
    // The next find goes on from the place found: the last "value=" is on the account line.
    const values = (long.toString("latin1").match(/value=/g) || []).length;
    assert.equal(await findByBox(page, "value="), `${values} of ${values}, line ${longLine + 2}`);
    assert.equal(await findByBox(page, "no such key"), "Not found.");
  }, { viewport: { width: 390, height: 844 } }));

test("the sample save opens in the editor without a file chosen", () => onFreshPage(async (page) => {
  await page.click("#sample");
  await editorOpen(page);
  assert.deepEqual(await result(page), { lines: ["Unpacked save to sample.sav.xml"], advice: [], offered: [] });
  assert.ok((await download(page, "sample.sav.xml", () => page.click("#save-text"))).equals(sampleText),
    "the project's own sample text");
}));

// ---- Choices per job ----

test("the platform follows each save's own: a PC save reset after a console pack comes out as PC", () => onFreshPage(async (page) => {
  await drop(page, { "first.sav.xml": sampleText });
  await editorOpen(page);
  await page.click("#pack-console");
  await clickAndWait(page, "#pack");
  await drop(page, { "next.sav": sampleSave });
  assert.equal(await page.$eval("#pc", (radio) => radio.checked), true, "a PC save's job starts as PC");
  await page.click("#reset");
  assert.match(await planShown(page), /as a PC save\.$/);
  const shown = await runOnPage(page);
  const native = runNative({ "next.sav": sampleSave }, ["-reset", "-pc", "next.sav"]);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.ok((await download(page, "next.sav")).equals(native.files["next.sav"]), "the native -reset -pc save");
  await drop(page, { "KV_Savedata": consoleSave });
  assert.equal(await page.$eval("#console", (radio) => radio.checked), true, "a console save's job starts as console");
}));

// ---- What the page suite missed before ----

test("a text is told by its ending in any case", () => onFreshPage(async (page) => {
  for (const name of ["GAME.SAV.XML", "Notes.TXT"]) {
    await expectSameAsNative(page, drop, { [name]: sampleText }, {}, ["-r", "-pc", name], name.replace(/\.[^.]*$/, ""));
    assert.deepEqual(await kindsShown(page), ["text"], name);
  }
}));

test("a reset with Xbox 360 / PS3 chosen gives the native tool's console save", () => onFreshPage(async (page) => {
  const save = await expectSameAsNative(page, drop, { "game.sav": sampleSave }, { reset: true, platform: "console" },
    ["-reset", "-console", "game.sav"], "game.sav");
  assert.deepEqual([...save.subarray(0, 4)], [0, 0, 0, 5]);
}));

test("a convert whose PC save holds the conversion already offers that save, saying so", () => onFreshPage(async (page) => {
  const converted = runNative({ "KV_Savedata": consoleSave, "KVTV.sav": sampleSave }, ["-c", "KV_Savedata", "KVTV.sav"])
    .files["KVTV.sav"];
  const inputs = { "KV_Savedata": consoleSave, "KVTV.sav": converted };
  await drop(page, inputs);
  const shown = await runOnPage(page);
  const native = runNative(inputs, ["-c", "KV_Savedata", "KVTV.sav"]);
  assert.deepEqual(shown.lines, lines(native.out));
  assert.deepEqual(native.files["KVTV.sav.bak"], undefined, "the native tool left the save alone");
  assert.deepEqual(shown.offered, ["KVTV.sav"]);
  assert.deepEqual(shown.advice, ["KVTV.sav holds this conversion already, so the save offered is the same as yours."]);
  assert.ok((await download(page, "KVTV.sav")).equals(converted));
}));

// Holds every read of a file's bytes on the page's main thread while window.__hold is set, until
// window.__release() is called.
function holdReads() {
  const read = Blob.prototype.arrayBuffer;
  const held = [];
  window.__hold = false;
  window.__release = () => held.splice(0).forEach((resume) => resume());
  Blob.prototype.arrayBuffer = function () {
    if (!window.__hold)
      return read.call(this);
    return new Promise((resume) => held.push(resume)).then(() => read.call(this));
  };
}

test("a newer pick that finishes first is not undone by an older one still being read", () => onFreshPage(async (page) => {
  await page.evaluate(() => { window.__hold = true; });
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(["<older/>"], "older.sav.xml"));
    document.querySelector("h1").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    window.__hold = false;
  });
  await drop(page, { "newer.sav": sampleSave });
  await page.evaluate(() => window.__release());
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await page.$$eval("#chosen li", (items) => items.map((item) => item.textContent)),
    ["newer.sav (524,288 bytes) PC save"]);
  assert.match(await planShown(page), /^Unpack: /);
  assert.equal(await page.$eval("#edit", (edit) => edit.hidden), true, "the older text did not open");
}, { init: holdReads }));

// Counts the runs the page asks of the tool's worker.
function countRuns() {
  window.__runs = 0;
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (message, ...rest) {
    if (message?.op === "run")
      window.__runs++;
    return post.call(this, message, ...rest);
  };
}

test("Run and Pack are disabled while a run works, so a second click starts nothing", () => onFreshPage(async (page) => {
  await startSlowRun(page);
  const during = await page.evaluate(() => {
    const [run, pack] = ["run", "pack"].map((id) => document.getElementById(id));
    run.click();
    pack.click();
    return { run: run.disabled, pack: pack.disabled, sample: document.getElementById("sample").disabled };
  });
  assert.deepEqual(during, { run: true, pack: true, sample: true });
  await page.waitForFunction(() => document.getElementById("busy").hidden, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.__runs), 1);
}, { init: countRuns }));
