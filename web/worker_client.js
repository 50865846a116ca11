// The page's side of the tool's worker: compiles the tool's WebAssembly once, makes the worker that
// holds the module, asks it what files are and runs the tool's command line in it, keeps it between
// runs while that costs no memory, and replaces one that ends. No DOM here: the page gives callbacks,
// and is given plain sentences to show.

// A worker is kept for the next run while its heap is at most this size. Every command on the
// largest save runs within the module's first 16 MiB, and a WebAssembly heap never shrinks: a worker
// whose heap grew past twice that was grown by an input larger than any save, and goes, so that no
// large run's memory stays for the next.
const largestKeptHeap = 32 * 1024 * 1024;

// A worker that has not started by then is told to the player as not started (it may start still).
// A start takes well under a second, most of it the WebAssembly's compile.
const startDeadlineMs = 2000;

// What the player is told, and what to do.
const notRunHere = (reason) => "The tool cannot run in this browser: it did not let the page start the tool " +
  "(" + reason + "). Open the page in another browser, or in an up-to-date one; a page copied to a web server " +
  "needs that server to allow the page's own workers (worker-src blob:).";
const notLoaded = (reason) => "The tool could not be loaded in this browser: " + reason + ". Reload the page; " +
  "if this happens again, open the page in another browser, or in an up-to-date one.";
const notStarted = "The tool has not started after " + startDeadlineMs / 1000 + " seconds. Wait a moment; if " +
  "it still does not start, reload the page, or open it in another browser.";
const stoppedInRun = "The tool stopped before it finished: the browser ended it, perhaps for lack of memory. " +
  "Nothing was written. Run again; if it stops again, close other tabs or windows and run once more.";

// Starts the tool in a worker made from `workerSource` (the worker's whole script, as a text: a worker
// script loaded from a file: URL is refused, one made through a blob: URL is not), on the module
// compiled from `wasm` (the tool's WebAssembly bytes). `onReady()` is called when a worker can take
// requests after none could; `onUnavailable(sentence)` when the tool cannot run or has not started
// by the deadline, with a plain sentence for the player that says what to do; neither is called
// before startTool returns. Requests made meanwhile wait for a worker that starts. Returns
// { ready(), kinds(files), run(command, files) }.
export function startTool(workerSource, wasm, { onReady = () => {}, onUnavailable = () => {} } = {}) {
  let workerUrl = null;
  let compiled = null;   // the promise of the compiled WebAssembly.Module
  let worker = null;     // { thread, ready: Promise, started, ended } of the worker that serves now
  let usable = false;    // whether the latest worker started (or, being replaced, one before it did)
  let requests = 0;
  const waiting = new Map();   // id -> { message, resolve, serving, isRun }

  const unavailable = (sentence) => {
    usable = false;
    onUnavailable(sentence);
  };

  // Makes a worker that serves the requests from now on; its readiness is told by the callbacks.
  function startWorker() {
    const current = { thread: null, started: false, ended: false };
    worker = current;
    try {
      workerUrl ??= URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
      current.thread = new Worker(workerUrl);
    } catch (error) {
      const sentence = notRunHere(error.message || String(error));
      current.ended = true;
      current.ready = Promise.reject(new Error(sentence));
      current.ready.catch(() => {});
      // Told once startTool has returned, as every callback is.
      queueMicrotask(() => unavailable(sentence));
      resendWaiting();
      return;
    }
    const { thread } = current;
    current.ready = new Promise((resolve, reject) => {
      const notReady = (sentence) => {
        if (current.started || current.ended)
          return;
        current.ended = true;
        clearTimeout(deadline);
        thread.terminate();
        reject(new Error(sentence));
        if (worker === current)
          unavailable(sentence);
      };
      const deadline = setTimeout(() => {
        if (!current.started && !current.ended && worker === current)
          unavailable(notStarted);
      }, startDeadlineMs);
      thread.onmessage = (event) => {
        const data = event.data;
        if (data.ready) {
          current.started = true;
          clearTimeout(deadline);
          resolve();
          if (worker === current && !usable) {
            usable = true;
            onReady();
          }
        } else if (data.id === undefined) {
          // A failure of the worker's own, not of a request: before it started, the tool is not
          // loaded; after, the worker is replaced.
          if (current.started)
            ended(current);
          else
            notReady(notLoaded(data.failed));
        } else {
          const request = waiting.get(data.id);
          waiting.delete(data.id);
          request?.resolve(data);
        }
      };
      // A worker's uncaught error, or one that could not load its script, ends it: before it
      // started, the tool is not loaded; after, the worker is replaced.
      thread.onerror = (event) => {
        event.preventDefault();
        if (current.started)
          ended(current);
        else
          notReady(notLoaded(event.message || "its worker did not start"));
      };
      thread.onmessageerror = () => {
        if (current.started)
          ended(current);
        else
          notReady(notLoaded("a message to its worker could not be read"));
      };
      compiled.then((module) => {
        if (!current.ended)
          thread.postMessage({ op: "start", wasm: module });
      }, (error) => notReady(notLoaded(error.message || String(error))));
    });
    current.ready.catch(() => {});
    resendWaiting();
  }

  // Sends each request that no live worker holds to the worker that serves now.
  function resendWaiting() {
    for (const [id, request] of waiting)
      if (!request.serving || request.serving.ended)
        send(id);
  }

  // Ends the worker `serving` and starts the next: a run it was doing is told as stopped, what else it
  // was asked (a question about files chosen meanwhile) goes to the next worker.
  function ended(serving) {
    if (serving.ended)
      return;
    serving.ended = true;
    serving.thread.terminate();
    for (const [id, request] of waiting) {
      if (request.serving === serving && request.isRun) {
        waiting.delete(id);
        request.resolve({ id, stopped: stoppedInRun });
      }
    }
    if (worker === serving)
      startWorker();
  }

  // Sends `message` to the worker; resolves with its answer.
  function ask(message) {
    return new Promise((resolve) => {
      const id = ++requests;
      waiting.set(id, { resolve, message, isRun: message.op === "run" });
      send(id);
    });
  }

  async function send(id) {
    const serving = worker;
    try {
      await serving.ready;
    } catch (error) {
      // No worker can take it: it is answered with why, unless a later worker took it over.
      const request = waiting.get(id);
      if (request && worker === serving) {
        waiting.delete(id);
        request.resolve({ id, unavailable: error.message });
      }
      return;
    }
    const request = waiting.get(id);
    if (request && worker === serving && !serving.ended) {
      request.serving = serving;
      serving.thread.postMessage({ id, ...request.message });
    }
  }

  try {
    compiled = WebAssembly.compile(wasm);
  } catch (error) {
    compiled = Promise.reject(error);
  }
  compiled.catch(() => {});
  startWorker();

  return {
    // Whether the tool has started and takes requests.
    ready: () => usable,

    // What the tool takes each of `files` ([{ name, blob }]) for: { kind, unpackedName, saveName } each,
    // a FileKind and the names the tool gives what it writes for that file. Rejects when no worker can
    // answer, with an error whose `unavailable` is true and whose message is the sentence for the player.
    async kinds(files) {
      const answer = await ask({ op: "kinds", files });
      if (answer.unavailable)
        throw Object.assign(new Error(answer.unavailable), { unavailable: true });
      return answer.kinds;
    },

    // Runs the command line `command` (its words before the paths) on `files` ([{ name, blob }]) in a
    // folder of their own. Resolves with the worker's answer: { printed, written, unchanged,
    // heapBytes, toolMs }, { unreadable: NAME } or { failed: REASON }; or, where the worker ended
    // during the run or none could start, { stopped: SENTENCE } or { unavailable: SENTENCE }.
    async run(command, files) {
      const answer = await ask({ op: "run", command, files });
      // A worker whose run failed may hold a module that stopped halfway, and one whose heap grew
      // holds that memory: the next run gets a new worker.
      const serving = worker;
      if (!answer.stopped && !answer.unavailable && (answer.failed || !(answer.heapBytes <= largestKeptHeap)))
        ended(serving);
      return answer;
    },
  };
}
