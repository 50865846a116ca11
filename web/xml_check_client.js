// Checks a text's well-formedness off the page's main thread: one worker, made from the page's own
// script through a blob: URL when first asked and kept, and the same check in the page itself where
// the browser refuses the worker.
import checkerSource from "kv:xml-check-source";
import { checkXml } from "./xml_check.js";

let checker = null;   // { thread, waiting: Map(id -> resolve) } once made; false when it cannot be
let asked = 0;

function makeChecker() {
  try {
    const url = URL.createObjectURL(new Blob([checkerSource], { type: "text/javascript" }));
    const thread = new Worker(url);
    URL.revokeObjectURL(url);
    const waiting = new Map();
    thread.onmessage = (event) => {
      waiting.get(event.data.id)?.(event.data.fault);
      waiting.delete(event.data.id);
    };
    // A worker that dies leaves its questions to the page itself.
    thread.onerror = () => {
      checker = false;
      for (const [id, resolve] of waiting)
        resolve(checkHere(id));
      waiting.clear();
    };
    return { thread, waiting };
  } catch (error) {
    return false;
  }
}

const pendingTexts = new Map();
const checkHere = (id) => {
  const text = pendingTexts.get(id);
  pendingTexts.delete(id);
  return checkXml(text);
};

// Resolves with null when `text` (lines ending with "\n") is well-formed XML, else with its first
// fault { line, column, problem }.
export function checkText(text) {
  if (checker === null)
    checker = makeChecker();
  if (!checker)
    return Promise.resolve(checkXml(text));
  const id = ++asked;
  pendingTexts.set(id, text);
  return new Promise((resolve) => {
    checker.waiting.set(id, (fault) => {
      pendingTexts.delete(id);
      resolve(fault);
    });
    checker.thread.postMessage({ id, text });
  });
}
