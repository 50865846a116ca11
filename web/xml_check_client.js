// Checks a text's well-formedness off the page's main thread: one worker, made from the page's own
// script through a blob: URL when first asked and kept, and the same check in the page itself where
// the browser refuses the worker or the worker dies.
import checkerSource from "kv:xml-check-source";
import { checkXml } from "./xml_check.js";

let checker = null;   // { thread, waiting: Map(id -> { text, resolve }) } once made; false when it cannot be
let asked = 0;

function makeChecker() {
  let thread;
  try {
    const url = URL.createObjectURL(new Blob([checkerSource], { type: "text/javascript" }));
    thread = new Worker(url);
    URL.revokeObjectURL(url);
  } catch (error) {
    return false;
  }
  const waiting = new Map();
  thread.onmessage = (event) => {
    waiting.get(event.data.id)?.resolve(event.data.fault);
    waiting.delete(event.data.id);
  };
  thread.onerror = () => {
    checker = false;
    for (const { text, resolve } of waiting.values())
      resolve(checkXml(text));
    waiting.clear();
  };
  return { thread, waiting };
}

// Resolves with null when `text` (lines ending with "\n") is well-formed XML, else with its first
// fault { line, column, problem } (see checkXml).
export function checkText(text) {
  if (checker === null)
    checker = makeChecker();
  if (!checker)
    return Promise.resolve(checkXml(text));
  const id = ++asked;
  return new Promise((resolve) => {
    checker.waiting.set(id, { text, resolve });
    checker.thread.postMessage({ id, text });
  });
}
