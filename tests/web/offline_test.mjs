// Browser tests of the page as a web host serves it: over http (node's own server, on 127.0.0.1) the
// page links a valid manifest and its icons, nothing it asks for is missing, its service worker
// installs and keeps the page's files, and once the server is gone a reload opens the page and the
// tool works offline; a new version's worker replaces the files kept. From file:// it registers
// nothing.
//
// Usage: node tests/web/offline_test.mjs PAGE_FOLDER NATIVE_TOOL
// The browser is started by harness.mjs (KV_BROWSER=chromium or firefox).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { choose, cspViolations, download, engine, launch, openPage, serve } from "./harness.mjs";

const [pageFolder, nativeTool] = process.argv.slice(2).map((arg) => path.resolve(arg));
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "kvsavetool-offline-"));
const sampleSave = fs.readFileSync(path.join(repo, "samples/sample.sav"));
const version = fs.readFileSync(path.join(pageFolder, "index.html"), "utf8").match(/<h1>KVsavetool ([^<]+)<\/h1>/)[1];

let browser;

before(async () => {
  browser = await launch(scratch);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// The width and height a PNG file states in its header.
function pngSize(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(Buffer.from("\x89PNG\r\n\x1a\n", "latin1")), "a PNG file");
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR");
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

// Opens the page from `server` in a fresh tab, runs `body(page, requests)`, and then checks that the
// page asked for nothing beyond the server and met no CSP violation.
async function onServedPage(server, body) {
  const { page, requests } = await openPage(browser, pageFolder, { url: server.url });
  try {
    await body(page, requests);
    const elsewhere = requests.urls.filter((url) => !url.startsWith(server.url) && !url.startsWith("blob:"));
    assert.deepEqual(elsewhere, [], "nothing asked for beyond the page's own origin");
    assert.deepEqual(await cspViolations(page), [], "no CSP violation");
  } finally {
    await page.close();
  }
}

test("over http the page links a valid manifest and its icons, and nothing it asks for is missing", async () => {
  const server = await serve(pageFolder);
  try {
    await onServedPage(server, async (page, requests) => {
      const asked = requests.urls.map((url) => url.slice(server.url.length));
      for (const file of ["", "style.css", "app.js", "offline.js"])
        assert.ok(asked.includes(file), `the interception saw /${file} load (it saw ${asked.join(", ")})`);
      const linked = await page.evaluate(() => ({
        manifest: document.querySelector("link[rel=manifest]")?.href,
        icon: document.querySelector("link[rel=icon]")?.href,
      }));
      assert.equal(linked.manifest, server.url + "manifest.webmanifest");
      assert.equal(linked.icon, server.url + "favicon.ico");
      const fetched = async (url) => {
        const response = await fetch(url);
        assert.equal(response.status, 200, url);
        return { type: response.headers.get("content-type"), bytes: Buffer.from(await response.arrayBuffer()) };
      };
      const manifest = JSON.parse((await fetched(linked.manifest)).bytes.toString("utf8"));
      assert.equal(manifest.name, `KVsavetool ${version}`);
      assert.equal(manifest.short_name, "KVsavetool");
      assert.equal(new URL(manifest.start_url, linked.manifest).href, server.url);
      assert.equal(new URL(manifest.scope, linked.manifest).href, server.url);
      assert.equal(manifest.display, "standalone");
      assert.deepEqual(manifest.icons.map((icon) => icon.sizes), ["192x192", "512x512"]);
      for (const icon of manifest.icons) {
        const { type, bytes } = await fetched(new URL(icon.src, linked.manifest).href);
        assert.equal(type, icon.type);
        assert.equal(pngSize(bytes), icon.sizes, `${icon.src} is as large as the manifest says`);
      }
      const favicon = (await fetched(server.url + "favicon.ico")).bytes;
      assert.deepEqual([favicon.readUInt16LE(0), favicon.readUInt16LE(2), favicon.readUInt16LE(4)], [0, 1, 3],
        "favicon.ico is an icon file of three sizes");
      // The browser's own reading of the manifest and of what an install needs. Firefox has neither
      // (it installs no web app on the desktop), so there the checks above stand alone.
      if (engine === "chromium") {
        await page.evaluate(() => navigator.serviceWorker.ready);
        const cdp = await page.createCDPSession();
        const read = await cdp.send("Page.getAppManifest", {});
        assert.deepEqual(read.errors, [], "Chromium reads the manifest without error");
        const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
        assert.deepEqual(installabilityErrors, [], "Chromium can install the page");
      }
    });
    assert.deepEqual(server.served.filter((line) => !line.startsWith("200 ")), [], "every request was served");
  } finally {
    await server.stop();
  }
});

test("the service worker installs, and after the server stops a reload opens the page and unpacks offline",
  async () => {
    const server = await serve(pageFolder);
    let stopped = false;
    try {
      await onServedPage(server, async (page) => {
        const kept = await page.evaluate(async () => {
          const inTime = (promise, what) => Promise.race([promise, new Promise((resolve, reject) =>
            setTimeout(() => reject(new Error(`no ${what} within 20 s`)), 20000))]);
          const registration = await inTime(navigator.serviceWorker.ready, "active service worker");
          // Ready once the worker is activating; its files are all kept once it is activated.
          const worker = registration.active;
          await inTime(new Promise((resolve) => {
            const done = () => worker.state === "activated" && resolve();
            worker.addEventListener("statechange", done);
            done();
          }), "activated service worker");
          await inTime(new Promise((resolve) => (navigator.serviceWorker.controller ? resolve()
            : navigator.serviceWorker.addEventListener("controllerchange", resolve))), "control of the page");
          const names = await caches.keys();
          const files = names.length === 1
            ? (await (await caches.open(names[0])).keys()).map((request) => request.url) : [];
          return { state: registration.active.state, scope: registration.scope, names, files,
            registered: document.documentElement.dataset.offline };
        });
        assert.equal(kept.registered, "registered", "offline.js registered the worker");
        assert.equal(kept.state, "activated");
        assert.equal(kept.scope, server.url);
        assert.deepEqual(kept.names, [`kvsavetool ${server.url} ${version}`], "one cache, named by the version");
        const pageFiles = ["", "index.html", "style.css", "app.js", "offline.js", "manifest.webmanifest", "favicon.ico",
          "icon-192.png", "icon-512.png"];
        assert.deepEqual(kept.files.map((url) => url.slice(server.url.length)).sort(), pageFiles.sort(),
          "the cache holds the folder's address and every file of the page but the worker itself");
        assert.deepEqual(server.served.filter((line) => !line.startsWith("200 ")), [], "every request was served");

        await server.stop();
        stopped = true;
        await page.reload();
        await page.waitForSelector("body[data-ready=yes]", { timeout: 30000 });
        await choose(page, scratch, { "away.sav": sampleSave });
        await page.click("#run");
        // An unpack's text opens in the editor, which offers it.
        await page.waitForSelector("#edit:not([hidden]) .cm-content");
        const bytes = await download(page, "away.sav.xml", () => page.click("#save-text"));
        const folder = fs.mkdtempSync(path.join(scratch, "native-"));
        fs.writeFileSync(path.join(folder, "away.sav"), sampleSave);
        assert.equal(spawnSync(nativeTool, ["-u", "away.sav"], { cwd: folder }).status, 1);
        assert.ok(bytes.equals(fs.readFileSync(path.join(folder, "away.sav.xml"))), "offline, the native tool's text");
      });
    } finally {
      if (!stopped)
        await server.stop();
    }
  });

test("a new version's service worker takes over and drops the files kept for the version before", async () => {
  const copy = fs.mkdtempSync(path.join(scratch, "copy-"));
  fs.cpSync(pageFolder, copy, { recursive: true });
  const server = await serve(copy);
  try {
    await onServedPage(server, async (page) => {
      const cachesNow = () => page.evaluate(async () => (await caches.keys()).sort());
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
      assert.deepEqual(await cachesNow(), [`kvsavetool ${server.url} ${version}`]);
      const worker = path.join(copy, "sw.js");
      const script = fs.readFileSync(worker, "utf8");
      assert.ok(script.includes(`"${version}"`), "the worker names the version built");
      fs.writeFileSync(worker, script.replace(`"${version}"`, `"${version}.1"`));
      // The new worker is the one that has finished its activation, the old version's files dropped.
      await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        await registration.update();
        const worker = registration.installing || registration.waiting || registration.active;
        await new Promise((resolve) => {
          const done = () => worker.state === "activated" && resolve();
          worker.addEventListener("statechange", done);
          done();
        });
      });
      assert.deepEqual(await cachesNow(), [`kvsavetool ${server.url} ${version}.1`]);
    });
  } finally {
    await server.stop();
  }
});

test("from file:// the page registers no service worker and meets no error", async () => {
  const { page } = await openPage(browser, pageFolder);
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  try {
    // The registration would be made at the load event; give it the time to show.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const state = await page.evaluate(async () => ({
      protocol: location.protocol,
      offline: document.documentElement.dataset.offline ?? null,
      // Chromium refuses to list registrations for a file: page at all, which means none.
      registrations: navigator.serviceWorker
        ? await navigator.serviceWorker.getRegistrations().then((found) => found.length, () => 0) : 0,
    }));
    assert.deepEqual(state, { protocol: "file:", offline: null, registrations: 0 });
    assert.deepEqual(errors, []);
    assert.deepEqual(await cspViolations(page), []);
  } finally {
    await page.close();
  }
});
