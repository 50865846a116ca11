// The WebAssembly tool against the native tool, in one node run: each command on the same inputs,
// the node-run tool on real files with its start and compile taken off, and the page's module on its
// in-memory files, called in-process as the page calls it.
//
// Usage: node bench/web_bench.mjs NATIVE_TOOL NODE_TOOL PAGE_MODULE INPUTS_BASE RUNS
// INPUTS_BASE is what bench/savegen.cpp wrote: BASE.sav, BASE.sav.xml and BASE.console.
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";

const [nativeTool, nodeTool, pageModule, base, runsArg] = process.argv.slice(2);
const runs = Number(runsArg);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "kvsavetool-webbench-"));

const commands = [
  { name: "unpack", args: ["-u", "a.sav"], inputs: { "a.sav": ".sav" }, success: "Unpacked save to" },
  { name: "repack PC", args: ["-r", "t.sav.xml"], inputs: { "t.sav.xml": ".sav.xml" }, success: "Repacked save to" },
  { name: "repack console", args: ["-r", "-console", "t.sav.xml"], inputs: { "t.sav.xml": ".sav.xml" },
    success: "Repacked save to" },
  { name: "reset", args: ["-reset", "r.sav"], inputs: { "r.sav": ".sav" },
    success: "Successfully reset online pawn data in" },
  { name: "convert", args: ["-c", "c.console", "p.sav"], inputs: { "c.console": ".console", "p.sav": ".sav" },
    success: "Converted save to" },
];
const inputBytes = Object.fromEntries([".sav", ".sav.xml", ".console"].map((end) => [end, fs.readFileSync(base + end)]));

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
    fs.writeFileSync(path.join(folder, name), inputBytes[end]);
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
    tool.FS.writeFile(name, inputBytes[end]);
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
console.log("command          native   node tool  ratio   page module  ratio");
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
  ratios.push(w / n);
  console.log(`${command.name.padEnd(15)} ${n.toFixed(1).padStart(7)} ${w.toFixed(1).padStart(10)} ` +
    `${(w / n).toFixed(2).padStart(6)} ${p.toFixed(1).padStart(12)} ${(p / n).toFixed(2).padStart(6)}`);
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`node start + module compile (node KVsavetool.cjs, usage text): ${median(nodeStarts).toFixed(1)} ms; ` +
  `native start (usage text): ${median(nativeStarts).toFixed(1)} ms; page module load in-process: ` +
  `${moduleLoad.toFixed(1)} ms`);
const worst = Math.max(...ratios);
console.log(`worst node tool / native: ${worst.toFixed(2)} (target at most 3)`);
