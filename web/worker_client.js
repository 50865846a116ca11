// The page's side of the tool's worker: makes the worker that holds the tool's module, asks it what
// files are and runs the tool's command line in it. No DOM here: the page gives callbacks.

// Starts the tool in a worker made from `workerSource` (the worker's whole script, as a text: a worker
// script loaded from a file: URL is refused, one made through a blob: URL is not). `onReady` is
// called once, when the first worker can take requests; `onUnavailable(error)` when it cannot start.
// Returns { ready(), kinds(files), run(command, files) }.
export function startTool(workerSource, { onReady = () => {}, onUnavailable = () => {} } = {}) {
  const workerUrl = URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" }));
  let worker = null;     // { thread, ready: Promise } of the worker that serves the next request
  let isReady = false;
  let requests = 0;
  const waiting = new Map();

  function startWorker() {
    const thread = new Worker(workerUrl);
    const ready = new Promise((resolve, reject) => {
      thread.onmessage = (event) => {
        if (event.data.ready) {
          resolve();
        } else if (event.data.id === undefined) {
          reject(new Error(event.data.failed));
        } else {
          waiting.get(event.data.id)?.resolve(event.data);
          waiting.delete(event.data.id);
        }
      };
      thread.onerror = (event) => reject(new Error(event.message || "the worker did not start"));
    });
    worker = { thread, ready };
    return ready;
  }

  // Sends `message` to the worker; resolves with its answer.
  function ask(message) {
    return new Promise((resolve) => {
      const id = ++requests;
      waiting.set(id, { resolve, message });
      send(id);
    });
  }

  async function send(id) {
    const serving = worker;
    await serving.ready;
    const request = waiting.get(id);
    if (request && worker === serving) {
      request.serving = serving;
      serving.thread.postMessage({ id, ...request.message });
    }
  }

  // Ends the worker after a run and starts the next, so that no run's memory stays for the next; what
  // else it was asked (a question about files chosen meanwhile) goes to the next one.
  function replaceWorker() {
    const ended = worker;
    ended.thread.terminate();
    // A worker that cannot start shows when it is asked next.
    startWorker().catch(() => {});
    for (const [id, request] of waiting)
      if (request.serving === ended || !request.serving)
        send(id);
  }

  startWorker().then(() => {
    isReady = true;
    onReady();
  }, onUnavailable);

  return {
    // Whether the tool has started and takes requests.
    ready: () => isReady,

    // What the tool takes each of `files` ([{ name, blob }]) for: { kind, unpackedName, saveName } each,
    // a FileKind and the names the tool gives what it writes for that file.
    kinds: async (files) => (await ask({ op: "kinds", files })).kinds,

    // Runs the command line `command` (its words before the paths) on `files` ([{ name, blob }]) in a
    // folder of their own. Resolves with the worker's answer: { printed, written, unchanged,
    // heapBytes, toolMs }, { unreadable: NAME } or { failed: REASON }.
    async run(command, files) {
      try {
        return await ask({ op: "run", command, files });
      } finally {
        replaceWorker();
      }
    },
  };
}
