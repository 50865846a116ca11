// The browser side of the page's tests: starts headless Chromium or Firefox in a colour scheme, opens
// the built page from file:// (or from a local http server of its folder) in a fresh tab that records
// requests, offered downloads and CSP violations, hands files to the page by its picker or by a drop,
// reads back the bytes of what the page offered, and runs axe-core and a focus-ring check on it.
import { execFileSync } from "node:child_process";
import http from "node:http";
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

// The engine the tests drive: KV_BROWSER=chromium (the default) or KV_BROWSER=firefox.
export const engine = process.env.KV_BROWSER || "chromium";
if (engine !== "chromium" && engine !== "firefox")
  throw new Error(`KV_BROWSER is ${engine}: chromium or firefox`);

// The program of the engine `which`: the one named by CHROMIUM or FIREFOX, else the first of the
// usual names on PATH.
function program(which) {
  const [variable, names] = which === "firefox"
    ? ["FIREFOX", ["firefox-esr", "firefox"]] : ["CHROMIUM", ["chromium", "chromium-browser"]];
  if (process.env[variable])
    return process.env[variable];
  const found = execFileSync("sh", ["-c", names.map((name) => `command -v ${name}`).join(" || ") + " || true"])
    .toString().trim();
  if (!found)
    throw new Error(`no ${names.join(" or ")} on PATH: name the program in ${variable}`);
  return found;
}

// Starts a headless browser of the engine `which` (the tests' engine unless named) with a profile of
// its own under `scratch`, in the colour `scheme` ("light" or "dark"). Chromium switches a tab's
// scheme when asked (see openPage); Firefox's scheme is a preference of the whole browser, so a
// Firefox browser stays in the scheme it was started in.
export async function launch(scratch, { scheme = "light", which = engine } = {}) {
  const profile = fs.mkdtempSync(path.join(scratch, "profile-"));
  let browser;
  if (which === "firefox") {
    browser = await puppeteer.launch({
      browser: "firefox", executablePath: program(which), headless: true, userDataDir: profile,
      // 0 dark, 1 light: the scheme pages see, whatever the desktop's.
      extraPrefsFirefox: { "layout.css.prefers-color-scheme.content-override": scheme === "dark" ? 0 : 1 },
    });
  } else {
    const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
    // Chromium refuses to start as root with its sandbox; a player's browser keeps it.
    if (process.getuid?.() === 0)
      args.push("--no-sandbox");
    browser = await puppeteer.launch({ executablePath: program(which), headless: true, args });
  }
  browser.kvEngine = which;
  browser.kvScheme = scheme;
  return browser;
}

// Puts a new tab of `browser` in the colour `scheme`; a Firefox browser can only keep its own.
async function setScheme(browser, page, scheme) {
  if (browser.kvEngine === "chromium")
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
  else if (scheme !== browser.kvScheme)
    throw new Error(`this Firefox was started in the ${browser.kvScheme} scheme; start one in ${scheme}`);
}

// Runs in the page before its own scripts: every Blob given an object URL is kept by that URL, a
// click on a download link is recorded (name and URL) instead of saving a file, and every CSP
// violation is recorded.
function recorder() {
  window.__blobs = new Map();
  window.__downloads = [];
  window.__cspViolations = [];
  const create = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    if (object instanceof Blob)
      window.__blobs.set(url, object);
    return url;
  };
  window.addEventListener("click", (event) => {
    const link = event.target instanceof Element && event.target.closest("a[download]");
    if (link) {
      window.__downloads.push({ name: link.getAttribute("download"), url: link.href });
      event.preventDefault();
    }
  }, true);
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__cspViolations.push(event.violatedDirective + " " + event.blockedURI);
  });
}

// Opens the page in a new tab of `browser` at `viewport`, in the colour `scheme`, and waits until the
// tool is ready (unless `toolReady` is false). Returns { page, requests: { atLoad, afterLoad, urls } }:
// the count of requests until the tool was ready, those after it by URL (cut short), and every URL
// asked for. The page is opened from file://, or from `url` where given; `init`, where given, runs in
// the page before its own scripts, after the recorder.
export async function openPage(browser, pageFolder,
  { viewport = { width: 760, height: 600 }, scheme = browser.kvScheme, url = null, init = null, toolReady = true } = {}) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  await setScheme(browser, page, scheme);
  await page.evaluateOnNewDocument(recorder);
  if (init)
    await page.evaluateOnNewDocument(init);
  const requests = { atLoad: 0, afterLoad: [], urls: [] };
  let loaded = false;
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    // A data: URL carries its content in itself and fetches nothing (Firefox shows one of its own
    // fonts so when a file is picked).
    const address = request.url();
    if (!address.startsWith("data:")) {
      requests.urls.push(address);
      if (loaded)
        requests.afterLoad.push(address.slice(0, 80));
      else
        requests.atLoad++;
    }
    request.continue();
  });
  await page.goto(url || pathToFileURL(path.join(pageFolder, "index.html")).href);
  if (toolReady)
    await page.waitForSelector("body[data-ready=yes]", { timeout: 30000 });
  loaded = true;
  return { page, requests };
}

// The CSP violations the page met so far.
export const cspViolations = (page) => page.evaluate(() => window.__cspViolations);

// Waits until the page lists exactly `names` as the files it took.
export async function shownAsChosen(page, names) {
  await page.waitForFunction((names) => {
    const shown = [...document.querySelectorAll("#chosen li")].map((item) => item.textContent);
    return shown.length === names.length && names.every((name, i) => shown[i].startsWith(name + " ("));
  }, {}, names);
}

// Writes `inputs` ({name: bytes}) into a new folder under `scratch`; returns their paths.
export function writeInputs(scratch, inputs) {
  const folder = fs.mkdtempSync(path.join(scratch, "picked-"));
  return Object.entries(inputs).map(([name, bytes]) => {
    fs.writeFileSync(path.join(folder, name), bytes);
    return path.join(folder, name);
  });
}

// Hands the files at `paths` to the page through its file picker and waits until it lists them.
export async function choosePaths(page, paths) {
  await page.evaluate(() => document.getElementById("chosen").replaceChildren());
  const picker = await page.$("#files");
  await picker.uploadFile(...paths);
  await shownAsChosen(page, paths.map((file) => path.basename(file)));
}

// Hands `inputs` ({name: bytes}) to the page through its file picker.
export async function choose(page, scratch, inputs) {
  const paths = writeInputs(scratch, inputs);
  await choosePaths(page, paths);
  return paths;
}

// Drops `inputs` onto the page: a drop event whose DataTransfer carries the files.
export async function drop(page, inputs) {
  const files = Object.entries(inputs).map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")]);
  await page.evaluate(() => document.getElementById("chosen").replaceChildren());
  await page.evaluate((files) => {
    const transfer = new DataTransfer();
    for (const [name, base64] of files)
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    const target = document.querySelector("h1");
    target.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
  await shownAsChosen(page, Object.keys(inputs));
}

// Activates the download the page offers under `name` (clicking its link, unless `activate` does it
// another way) and returns the bytes of the Blob behind it.
export async function download(page, name, activate) {
  const before = await page.evaluate(() => window.__downloads.length);
  if (activate)
    await activate();
  else
    await page.click(`a[download="${name}"]`);
  await page.waitForFunction((count) => window.__downloads.length > count, {}, before);
  const taken = await page.evaluate((count) => window.__downloads[count], before);
  if (taken.name !== name)
    throw new Error(`the page offered ${taken.name}, not ${name}`);
  const base64 = await page.evaluate(async (url) => {
    const blob = window.__blobs.get(url);
    if (!blob)
      return null;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000)
      text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  }, taken.url);
  if (base64 === null)
    throw new Error(`the link for ${name} is not an object URL of a Blob`);
  return Buffer.from(base64, "base64");
}

// axe-core's script, run in the page through the test's own channel (not a script element, which
// the page's CSP would refuse).
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The accessibility rules axe-core finds broken on the page as it is now, one line per element:
// "rule: element: what is wrong". axe-core reads the style sheets the page has, fetching none again.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object")))
    await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const found = await window.axe.run(document, { resultTypes: ["violations"], preload: false });
    return found.violations.flatMap((rule) => rule.nodes.map((node) =>
      `${rule.id}: ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`));
  });
}

// The contrast of the focused element's focus ring against the page's background behind it (the
// ring is drawn outside the element, over what holds it): { outline, background, ratio }. Where no
// element behind has a background of its own, the browser's canvas colour is behind.
export function focusRingContrast(page) {
  return page.evaluate(() => {
    const rgba = (colour) => colour.match(/[\d.]+/g).map(Number);
    const luminance = (colour) => {
      const [r, g, b] = rgba(colour).slice(0, 3).map((c) => c / 255)
        .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const opaque = (colour) => rgba(colour)[3] !== 0;
    let background = null;
    for (let at = document.activeElement.parentElement; at && !background; at = at.parentElement) {
      const colour = getComputedStyle(at).backgroundColor;
      if (opaque(colour))
        background = colour;
    }
    if (!background) {
      const probe = document.createElement("div");
      probe.style.backgroundColor = "Canvas";
      document.body.append(probe);
      background = getComputedStyle(probe).backgroundColor;
      probe.remove();
    }
    const style = getComputedStyle(document.activeElement);
    const outline = style.outlineStyle === "none" || parseFloat(style.outlineWidth) === 0 ? null : style.outlineColor;
    if (!outline)
      return { outline, background, ratio: 0 };
    const [light, dark] = [luminance(outline), luminance(background)].sort((a, b) => b - a);
    return { outline, background, ratio: (light + 0.05) / (dark + 0.05) };
  });
}

// The page's folder served over http on 127.0.0.1, as a web host serves it: the folder's address gives
// index.html, each file its type, with `headers` besides. Returns { url, served, stop }: `served`
// lists every request as "STATUS PATH", `stop()` closes the server and every connection to it.
export async function serve(pageFolder, { headers = {} } = {}) {
  const types = { ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
    ".webmanifest": "application/manifest+json", ".png": "image/png", ".ico": "image/x-icon" };
  const served = [];
  const sockets = new Set();
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://host").pathname).replace(/\/$/, "/index.html");
    const file = path.join(pageFolder, path.normalize(name));
    let status = 200;
    if (request.method !== "GET" || !file.startsWith(pageFolder + path.sep) || !fs.existsSync(file) ||
        !fs.statSync(file).isFile()) {
      status = request.method === "GET" ? 404 : 405;
      response.writeHead(status).end();
    } else {
      response.writeHead(200, { ...headers, "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(fs.readFileSync(file));
    }
    served.push(`${status} ${request.url}`);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const stop = () => new Promise((resolve) => {
    server.close(resolve);
    sockets.forEach((socket) => socket.destroy());
  });
  return { url: `http://127.0.0.1:${server.address().port}/`, served, stop };
}
