// Builds the page's script: app.js and the editor bundled with esbuild into one file, with the
// worker's script (the tool's module followed by worker.js) inside it as a text, and the page's
// index.html with the nonce its policy gives the editor's style elements.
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

// The worker's script. The module takes its WebAssembly from the base64 text inside it; it would
// first try to fetch that text as a data: URL, which the page's policy refuses, so the worker's
// script gives it no fetch.
const workerScript = "(function () {\nconst fetch = undefined;\n" + fs.readFileSync(moduleJs, "utf8") + "\n" +
  fs.readFileSync(path.join(here, "worker.js"), "utf8") + "\n})();\n";

// The nonce changes with every change of the page's sources.
const sources = ["app.js", "editor.js", "text_bytes.js", "worker_client.js", "package-lock.json"].map((name) => fs.readFileSync(path.join(here, name)));
const nonce = crypto.createHash("sha256").update(workerScript).update(Buffer.concat(sources)).digest("base64url").slice(0, 24);

const workerSource = {
  name: "worker-source",
  setup(build) {
    build.onResolve({ filter: /^kv:worker-source$/ }, () => ({ path: "worker-source", namespace: "kv" }));
    build.onLoad({ filter: /.*/, namespace: "kv" }, () => ({ contents: workerScript, loader: "text" }));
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
