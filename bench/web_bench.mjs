// The WebAssembly tool against the native tool, in one node run: each command on the same inputs,
// the node-run tool on real files with its start and compile taken off, and the page's module on its
// in-memory files, called in-process as the page calls it. Given the page's folder, also the page
// itself in headless Chromium and Firefox: each flow from the click on Run to the tool's line shown,
// the editor's open time for the text, and how soon a key typed in the editor is shown.
//
// Usage: node bench/web_bench.mjs NATIVE_TOOL NODE_TOOL PAGE_MODULE INPUTS_BASE SMALL_BASE RUNS [PAGE_FOLDER]
// INPUTS_BASE and SMALL_BASE are what bench/savegen.cpp wrote for the largest text and for a small one:
// BASE.sav, BASE.sav.xml and BASE.console; the small save is unpacked and reset beside the commands on
// the largest. The browsers are driven by tests/web/harness.mjs (after `npm ci` in tests/web). With
// KV_WEB_BENCH_DOC naming docs/performance.md, the page's table of this run is written into it,
// between its lines `<!-- page table: bench/web.sh -->` and `<!-- end of page table -->`.
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";

const [nativeTool, nodeTool, pageModule, base, smallBase, runsArg, pageFolder] = process.argv.slice(2);
const runs = Number(runsArg);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "kvsavetool-webbench-"));

// Each command's inputs: file name -> the ending of the generated file it is a copy of, from `base`.
const commands = [
  { name: "unpack", args: ["-u", "a.sav"], inputs: { "a.sav": ".sav" }, success: "Unpacked save to" },
  { name: "repack PC", args: ["-r", "t.sav.xml"], inputs: { "t.sav.xml": ".sav.xml" }, success: "Repacked save to" },
  { name: "repack console", args: ["-r", "-console", "t.sav.xml"], inputs: { "t.sav.xml": ".sav.xml" },
    success: "Repacked save to", page: { platform: "console" } },
  { name: "reset", args: ["-reset", "r.sav"], inputs: { "r.sav": ".sav" },
    success: "Successfully reset online pawn data in", page: { reset: true } },
  { name: "convert", args: ["-c", "c.console", "p.sav"], inputs: { "c.console": ".console", "p.sav": ".sav" },
    success: "Converted save to" },
  { name: "unpack small", args: ["-u", "s.sav"], inputs: { "s.sav": ".sav" }, success: "Unpacked save to", small: true },
  { name: "reset small", args: ["-reset", "q.sav"], inputs: { "q.sav": ".sav" },
    success: "Successfully reset online pawn data in", page: { reset: true }, small: true },
];
const bytesOf = (ends, from) => Object.fromEntries(ends.map((end) => [end, fs.readFileSync(from + end)]));
const largestInputs = bytesOf([".sav", ".sav.xml", ".console"], base);
const smallInputs = bytesOf([".sav", ".sav.xml"], smallBase);
const inputsOf = (command) => (command.small ? smallInputs : largestInputs);
const megabytes = (bytes) => (bytes.length / 1e6).toFixed(1) + " MB";
for (const command of commands)
  command.name = command.name.replace(" small", "") + ", " + megabytes(inputsOf(command)[".sav.xml"]);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// A fresh folder holding the command's inputs.
function fresh(command) {
  const folder = path.join(scratch, "run");
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder);
  for (const [name, end] of Object.entries(command.inputs))
    fs.writeFileSync(path.join(folder, name), inputsOf(command)[end]);
  return folder;
}

// The wall time of one run of `argv` in `folder`, in ms; the run must print `success`.
function timedRun(argv, folder, success) {
  const start = performance.now();
  const run = spawnSync(argv[0], argv.slice(1), { cwd: folder });
  const elapsed = performance.now() - start;
  const out = run.stdout.toString();
  if (run.status !== 1 || !out.startsWith(success))
    throw new Error(`${argv.join(" ")} gave status ${run.status}: ${out}${run.stderr}`);
  return elapsed;
}

// The page's module, loaded as the page loads it, and a call of its command line.
const require = createRequire(import.meta.url);
const loadStart = performance.now();
const tool = await require(path.resolve(pageModule))();
const moduleLoad = performance.now() - loadStart;

function pageRun(command) {
  tool.FS.mkdir("/bench");
  tool.FS.chdir("/bench");
  for (const [name, end] of Object.entries(command.inputs))
    tool.FS.writeFile(name, inputsOf(command)[end]);
  const argv = ["KVsavetool", ...command.args];
  const pointers = argv.map((word) => {
    const size = tool.lengthBytesUTF8(word) + 1;
    const at = tool._malloc(size);
    tool.stringToUTF8(word, at, size);
    return at;
  });
  const table = tool._malloc(4 * argv.length);
  pointers.forEach((at, i) => { tool.HEAPU32[(table >>> 2) + i] = at; });
  const start = performance.now();
  const out = tool.UTF8ToString(tool._kv_web_run(argv.length, table));
  const elapsed = performance.now() - start;
  pointers.forEach((at) => tool._free(at));
  tool._free(table);
  for (const name of tool.FS.readdir("."))
    if (name !== "." && name !== "..")
      tool.FS.unlink(name);
  tool.FS.chdir("/");
  tool.FS.rmdir("/bench");
  if (!out.startsWith(command.success))
    throw new Error(`the page's module gave: ${out}`);
  return elapsed;
}

// A program's start (for the node-run tool: node's start and the module's compile): a run that
// prints the usage text, which reads and writes no file. Each timed command run is paired with one
// such run just before it, and the start is taken off pair by pair.
const started = (argv) => {
  const start = performance.now();
  spawnSync(argv[0], argv.slice(1), { cwd: scratch });
  return performance.now() - start;
};

console.log(`runs: ${runs} of each, after one untimed round; medians in ms`);
console.log("command                  native   node tool  ratio   page module  ratio");
const ratios = [], nodeStarts = [], nativeStarts = [];
for (const command of commands) {
  const native = [], node = [], page = [];
  for (let i = 0; i <= runs; i++) {
    const nativeStart = started([nativeTool]);
    const a = timedRun([nativeTool, ...command.args], fresh(command), command.success) - nativeStart;
    const nodeStart = started(["node", nodeTool]);
    const b = timedRun(["node", nodeTool, ...command.args], fresh(command), command.success) - nodeStart;
    const c = pageRun(command);
    if (i > 0) {
      native.push(a);
      node.push(b);
      page.push(c);
      nativeStarts.push(nativeStart);
      nodeStarts.push(nodeStart);
    }
  }
  const n = median(native), w = median(node), p = median(page);
  command.native = n;
  // The node-run tool's target is set on the largest save, where a run's own work outweighs node's
  // start; a small save's run is a few ms, within the noise of the start taken off.
  if (!command.small)
    ratios.push(w / n);
  console.log(`${command.name.padEnd(23)} ${n.toFixed(1).padStart(7)} ${w.toFixed(1).padStart(10)} ` +
    `${(w / n).toFixed(2).padStart(6)} ${p.toFixed(1).padStart(12)} ${(p / n).toFixed(2).padStart(6)}`);
}
console.log(`node start + module compile (node KVsavetool.cjs, usage text): ${median(nodeStarts).toFixed(1)} ms; ` +
  `native start (usage text): ${median(nativeStarts).toFixed(1)} ms; page module load in-process: ` +
  `${moduleLoad.toFixed(1)} ms`);
const worst = Math.max(...ratios);
console.log(`worst node tool / native on the largest save: ${worst.toFixed(2)} (target at most 3)`);

if (pageFolder)
  await inBrowsers(path.resolve(pageFolder));
fs.rmSync(scratch, { recursive: true, force: true });

// ---- The page in the browsers ----

// Picks `inputs` ({name: ending}) on the page, sets its choices, clicks Run, and returns the ms from
// the click to the frame after the tool's first line is shown; the line must be `success`.
async function clickToMessage(harness, page, folder, command) {
  const paths = Object.entries(command.inputs).map(([name, end]) => {
    const file = path.join(folder, name);
    if (!fs.existsSync(file))
      fs.writeFileSync(file, inputsOf(command)[end]);
    return file;
  });
  await harness.choosePaths(page, paths);
  await page.evaluate(({ reset = false, platform = "pc" }) => {
    const box = document.getElementById("reset");
    box.checked = reset;
    document.getElementById(platform).checked = true;
    box.dispatchEvent(new Event("change", { bubbles: true }));
  }, command.page || {});
  await page.waitForFunction(() => !document.getElementById("run").disabled);
  const { ms, line } = await page.evaluate(() => new Promise((resolve) => {
    const messages = document.getElementById("messages");
    const run = document.getElementById("run");
    let start = 0;
    const observer = new MutationObserver(() => {
      const shown = messages.querySelector("p.tool, p.tool.error, p.error");
      if (!shown)
        return;
      observer.disconnect();
      requestAnimationFrame(() => resolve({ ms: performance.now() - start, line: shown.textContent }));
    });
    observer.observe(messages, { childList: true, subtree: true });
    run.addEventListener("click", (event) => { start = event.timeStamp; }, { once: true, capture: true });
    run.click();
  }));
  if (!line.startsWith(command.success))
    throw new Error(`${command.name} on the page said: ${line}`);
  return ms;
}

// Picks the text at `file` and returns the ms from the pick (the picker's change event) to the frame
// after the editor shows it.
async function editorOpen(harness, page, file) {
  await page.evaluate(() => {
    window.__picked = new Promise((resolve) => document.getElementById("files").addEventListener("change",
      (event) => resolve(event.timeStamp), { once: true, capture: true }));
    window.__editorShown = new Promise((resolve) => {
      const editor = document.getElementById("editor");
      const observer = new MutationObserver(() => {
        if (editor.querySelector(".cm-content .cm-line")) {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now()));
        }
      });
      observer.observe(editor, { childList: true, subtree: true });
    });
  });
  await harness.choosePaths(page, [file]);
  return page.evaluate(async () => (await window.__editorShown) - (await window.__picked));
}

// Types `keys` characters (a line end every tenth) into the element `selector` (at the end of its
// text), one at a time as a player would; returns each key's ms from its keydown to the frame after
// it, when the browser has shown what the key did.
async function typingDelays(page, selector, keys) {
  await page.evaluate((selector) => {
    window.__delays = [];
    document.querySelector(selector).addEventListener("keydown", (event) => {
      const down = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__delays.push(performance.now() - down), 0));
    }, { capture: true });
  }, selector);
  // Focused, not clicked: the content of a long text is far taller than any screen, and a click at
  // its middle misses it in Firefox.
  await page.focus(selector);
  await page.keyboard.down("Control");
  await page.keyboard.press("End");
  await page.keyboard.up("Control");
  for (let i = 0; i < keys; i++) {
    await page.keyboard.press(i % 10 === 9 ? "Enter" : "x");
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  await page.waitForFunction((keys) => window.__delays.length >= keys, {}, keys);
  return page.evaluate(() => window.__delays);
}

async function inBrowsers(folder) {
  const harness = await import("../tests/web/harness.mjs");
  const pageRuns = Math.min(runs, 7);
  const text = base + ".sav.xml";
  console.log(`\nthe page in headless browsers: ${pageRuns} runs of each after one untimed run, each beside a run of ` +
    `the native tool (its start taken off) on the same inputs; medians in ms`);
  const rows = [];
  for (const which of ["chromium", "firefox"]) {
    const browser = await harness.launch(scratch, { which });
    const version = `${which} ${(await browser.version()).match(/[\d.]+/)[0]}`;
    try {
      const { page } = await harness.openPage(browser, folder, { viewport: { width: 1280, height: 800 } });
      const inputs = fs.mkdtempSync(path.join(scratch, "page-inputs-"));
      // Each click beside a native run, so that the two meet the same load of the machine.
      const flows = [], natives = [], inWorker = [];
      for (const command of commands) {
        const times = [], nativeTimes = [], toolTimes = [];
        for (let i = 0; i <= pageRuns; i++) {
          const nativeStart = started([nativeTool]);
          const native = timedRun([nativeTool, ...command.args], fresh(command), command.success) - nativeStart;
          const ms = await clickToMessage(harness, page, inputs, command);
          if (i > 0) {
            times.push(ms);
            nativeTimes.push(native);
            toolTimes.push(Number(await page.$eval("#said", (said) => said.dataset.toolMs)));
          }
        }
        flows.push(median(times));
        natives.push(median(nativeTimes));
        inWorker.push(median(toolTimes));
      }
      const opens = [];
      for (let i = 0; i <= pageRuns; i++) {
        const ms = await editorOpen(harness, page, text);
        if (i > 0)
          opens.push(ms);
      }
      const delays = await typingDelays(page, "#editor .cm-content", 60);
      // The same keys in the find box, a plain text field: the browser's own delay to the next frame.
      const plain = await typingDelays(page, "#find", 60);
      rows.push({ which: version, flows, natives, inWorker, open: median(opens), openMax: Math.max(...opens), typing: median(delays),
        typingMax: Math.max(...delays), plain: median(plain) });
      await page.close();
    } finally {
      await browser.close();
    }
  }
  // Per browser: the native tool's time, the page's click to message, their ratio, and the tool's own
  // time in the page's worker (its command line alone).
  const table = ["click to message       " + rows.map((row) => `| ${row.which.padEnd(32)}`).join(""),
    "                       " + rows.map(() => "|  native    page ratio  worker ").join("")];
  commands.forEach((command, i) => {
    table.push(command.name.padEnd(23) + rows.map((row) => `| ${row.natives[i].toFixed(1).padStart(7)} ` +
      `${row.flows[i].toFixed(1).padStart(7)} ${(row.flows[i] / row.natives[i]).toFixed(2).padStart(5)} ` +
      `${row.inWorker[i].toFixed(1).padStart(7)} `).join(""));
  });
  const textBytes = fs.statSync(text).size.toLocaleString("en");
  for (const row of rows) {
    table.push(`${row.which}: editor open for the ${textBytes}-byte text, pick to shown: median ${row.open.toFixed(0)} ms, ` +
      `most ${row.openMax.toFixed(0)} ms;`, `  a key typed in it to shown: median ${row.typing.toFixed(1)} ms, ` +
      `most ${row.typingMax.toFixed(1)} ms (60 keys; in the find box, a plain field, median ${row.plain.toFixed(1)} ms)`);
  }
  // The page's targets on the largest save: reset within 1.5 and unpack within 2.5 times the native tool.
  for (const [name, target] of [["reset", 1.5], ["unpack", 2.5]]) {
    const i = commands.findIndex((command) => !command.small && command.name.startsWith(name + ","));
    table.push(`${commands[i].name}: ` + rows.map((row) => `${row.which.split(" ")[0]} ` +
      `${(row.flows[i] / row.natives[i]).toFixed(2)}`).join(", ") + ` of the native tool (target at most ${target})`);
  }
  console.log(table.join("\n"));
  if (process.env.KV_WEB_BENCH_DOC)
    writeIntoDoc(process.env.KV_WEB_BENCH_DOC, table);
}

// Puts `table` (lines) into the file `doc` as a code block, in place of what stands between its
// lines `<!-- page table: bench/web.sh -->` and `<!-- end of page table -->`, with the day of the run.
function writeIntoDoc(doc, table) {
  const text = fs.readFileSync(doc, "utf8");
  const begin = "<!-- page table: bench/web.sh -->\n", end = "<!-- end of page table -->";
  const from = text.indexOf(begin), to = text.indexOf(end);
  if (from < 0 || to < from)
    throw new Error(`${doc} has no lines ${begin.trim()} and ${end} to write the page's table between`);
  const day = new Date().toISOString().slice(0, 10);
  const block = `Run on ${day}, ${os.cpus().length} cores of ${os.cpus()[0].model.trim()}, load average ` +
    `${os.loadavg()[0].toFixed(1)} at its end:\n\n\`\`\`\n${table.join("\n")}\n\`\`\`\n`;
  fs.writeFileSync(doc, text.slice(0, from + begin.length) + block + text.slice(to));
}
