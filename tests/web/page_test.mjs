// Browser tests of the web page: the built page opened from file:// in headless Chromium, files given
// by a drop and by the file picker, every download compared byte for byte with what the native tool
// writes for the same inputs, and the page's promises (no request after load, keyboard use).
//
// Usage: node tests/web/page_test.mjs PAGE_FOLDER NATIVE_TOOL [SCREENSHOT.png]
// The browser is started by harness.mjs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { axeViolations, choose, choosePaths, cspViolations, download, drop, engine, focusRingContrast, launch, openPage }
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

// Runs one command on the page and with the native tool, and compares lines and written files.
async function expectSameAsNative(page, give, inputs, options, nativeArgs, written) {
  await give(page, inputs);
  await setOptions(page, options);
  const shown = await runOnPage(page);
  const native = runNative(inputs, nativeArgs);
  assert.deepEqual(shown.lines, lines(native.out), "the page shows the tool's own lines");
  assert.deepEqual(shown.offered, [written], "the page offers the file written, and no backup");
  const bytes = await download(page, written);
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
  if (screenshot)
    await page.screenshot({ path: screenshot, fullPage: true });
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
  const reached = [];
  const tabTo = async (id) => {
    for (let presses = 0; presses < 20; presses++) {
      await page.keyboard.press("Tab");
      const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute("download"));
      reached.push(focused);
      if (focused === id)
        return;
    }
    assert.fail(`Tab never reached ${id}; it reached ${reached.join(", ")}`);
  };
  await tabTo("files");
  await tabTo("reset");
  await page.keyboard.press(" ");
  assert.equal(await page.$eval("#reset", (box) => box.checked), true, "Space ticks Reset online pawns");
  await tabTo("pc");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.$eval("#console", (radio) => radio.checked), true, "an arrow key picks the console");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.$eval("#pc", (radio) => radio.checked), true);
  await tabTo("run");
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
      assert.equal((await runOnPage(page)).offered.length, 1);
      // An unpack opens its text in the editor, beneath the result.
      await page.waitForSelector("#edit:not([hidden]) .cm-content");
      states["a result, its text in the editor"] = await axeViolations(page);
      await page.click("#editor .cm-content");
      await page.keyboard.down("Control");
      await page.keyboard.press("f");
      await page.keyboard.up("Control");
      await page.keyboard.type("no such key");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("find-said").textContent !== "");
      states["a search in the editor that found nothing"] = await axeViolations(page);
      await drop(page, { "broken.sav": damagedSave });
      assert.match((await runOnPage(page)).lines.join("\n"), /^Error: /m);
      states["an error"] = await axeViolations(page);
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
