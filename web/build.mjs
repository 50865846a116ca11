// Builds the page's script: app.js and the editor bundled with esbuild into one file, with the
// worker's script (the tool's module followed by worker.js) inside it as a text and the module's
// WebAssembly as bytes, and the page's index.html with the nonce its policy gives the editor's style
// elements.
// Usage: node web/build.mjs CONFIGURED_INDEX_HTML MODULE_JS PAGE_FOLDER   (after `npm ci` in web/)
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const [indexHtml, moduleJs, pageFolder] = process.argv.slice(2);
let esbuild;
try {
  esbuild = await import("esbuild");
} catch (error) {
  console.error("error: the page's build tools are missing: run `npm ci` in web/ first");
  process.exit(1);
}

// The tool's WebAssembly, taken out of the module's script, where emscripten put it as a base64
// data: URL: the page compiles it once, while its worker starts, and gives the compiled module to
// every worker it starts (web/worker_client.js), so that no worker compiles it again.
const moduleScript = fs.readFileSync(moduleJs, "utf8");
const wasmUrl = /(wasmBinaryFile="data:application\/octet-stream;base64,)([A-Za-z0-9+/=]+)"/;
const wasmFound = moduleScript.match(wasmUrl);
if (!wasmFound) {
  console.error(`error: ${moduleJs} holds no WebAssembly as a base64 data: URL (was it linked with -sSINGLE_FILE=1?)`);
  process.exit(1);
}
const toolWasm = Buffer.from(wasmFound[2], "base64");

// The worker's script: the module without its WebAssembly, then worker.js. The module is given the
// compiled WebAssembly and never loads one itself; the worker's script gives it no fetch all the same
// (a data: URL is refused by the page's policy).
const workerScript = "(function () {\nconst fetch = undefined;\n" + moduleScript.replace(wasmUrl, '$1"') + "\n" +
  fs.readFileSync(path.join(here, "worker.js"), "utf8") + "\n})();\n";

// The well-formedness check's worker script, bundled on its own to be started from a blob: URL.
const checkerScript = (await esbuild.build({
  entryPoints: [path.join(here, "xml_check_worker.js")], bundle: true, minify: true, format: "iife",
  target: ["chrome109", "firefox115", "safari16"], write: false, legalComments: "eof", logLevel: "warning",
})).outputFiles[0].text;

// The project's sample save, to try the page on: the bytes up to its last non-zero one (the rest of
// a save is zero fill), put back to the save's full size by the page.
const sample = fs.readFileSync(path.join(here, "../samples/sample.sav"));
let sampleEnd = sample.length;
while (sampleEnd > 0 && sample[sampleEnd - 1] === 0)
  sampleEnd--;
const sampleModule = `const head = Uint8Array.from(atob(${JSON.stringify(sample.subarray(0, sampleEnd).toString("base64"))}),
  (c) => c.charCodeAt(0));
export const sampleName = "sample.sav";
export function sampleSave() {
  const bytes = new Uint8Array(${sample.length});
  bytes.set(head);
  return bytes;
}
`;

// The nonce changes with every change of the page's sources.
const pageSources = ["app.js", "editor.js", "text_bytes.js", "worker_client.js", "plan.js", "file_kind.js", "changes.js", "xml_check.js",
  "xml_check_client.js", "xml_check_worker.js", "package-lock.json"];
const sources = [...pageSources, "../samples/sample.sav"].map((name) => fs.readFileSync(path.join(here, name)));
const nonce = crypto.createHash("sha256").update(workerScript).update(toolWasm).update(Buffer.concat(sources))
  .digest("base64url").slice(0, 24);

// What the page's script imports by the names kv:worker-source, kv:xml-check-source (worker scripts,
// as texts), kv:tool-wasm (the tool's WebAssembly, a Uint8Array) and kv:sample (a module).
const builtIn = {
  "worker-source": { contents: workerScript, loader: "text" },
  "xml-check-source": { contents: checkerScript, loader: "text" },
  "tool-wasm": { contents: toolWasm, loader: "binary" },
  "sample": { contents: sampleModule, loader: "js" },
};
const workerSource = {
  name: "built-ins",
  setup(build) {
    build.onResolve({ filter: /^kv:/ }, (args) => ({ path: args.path.slice(3), namespace: "kv" }));
    build.onLoad({ filter: /.*/, namespace: "kv" }, (args) => builtIn[args.path]);
  },
};

await esbuild.build({
  entryPoints: [path.join(here, "app.js")],
  bundle: true,
  minify: true,
  format: "iife",
  target: ["chrome109", "firefox115", "safari16"],
  define: { KV_STYLE_NONCE: JSON.stringify(nonce) },
  plugins: [workerSource],
  legalComments: "eof",
  outfile: path.join(pageFolder, "app.js"),
  logLevel: "warning",
});
fs.writeFileSync(path.join(pageFolder, "index.html"), fs.readFileSync(indexHtml, "utf8").replace("%STYLE_NONCE%", nonce));
