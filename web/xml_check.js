// Whether a text is well-formed XML, and where and why not: the page's check of an edited text
// before it is packed (the tool packs any text; the game most likely refuses one that is not XML).
import { SaxesParser } from "saxes";

// The line (from 1) and column (from 1) of `offset` in `text`, whose lines end with "\n".
function place(text, offset) {
  const lineStart = text.lastIndexOf("\n", offset - 1) + 1;
  let line = 1;
  for (let at = text.indexOf("\n"); at !== -1 && at < lineStart; at = text.indexOf("\n", at + 1))
    line++;
  return { line, column: offset - lineStart + 1 };
}

// The parser's own words for a fault, as a sentence: its "LINE:COLUMN: " prefix dropped, the first
// letter made upper-case.
function sentence(message) {
  const words = message.replace(/^\d+:\d+: /, "");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// Checks `text` (lines ending with "\n"; a leading byte-order mark is allowed). Returns null when it
// is well-formed XML, else { line, column, problem } of its first fault: an element left open is
// named where it opens, any other fault where the parser met it.
export function checkXml(text) {
  const parser = new SaxesParser({ position: true });
  const open = [];  // { name, at } of each element open, innermost last
  let closed = null; // the element the last closing tag closed (the parser closes one left open so too)
  let fault = null;
  parser.on("opentagstart", (tag) => {
    open.push({ name: tag.name, at: text.lastIndexOf("<", parser.position - 1) });
  });
  parser.on("closetag", (tag) => {
    closed = open.pop() ?? null;
  });
  // Thrown by the error handler: the parser would go on through the rest of the text, slowly, from
  // one fault to the next.
  const stop = new Error("stopped at the first fault");
  parser.on("error", (error) => {
    if (fault)
      throw stop;
    const at = parser.position;
    const name = /unclosed tag: (.*)$/.exec(error.message)?.[1];
    let closedEarly = false;
    if (/unexpected close tag/.test(error.message)) {
      const closing = /^<\/([^\s>]*)/.exec(text.slice(text.lastIndexOf("</", at - 1), at))?.[1];
      if (!open.some((tag) => tag.name === closing)) {
        fault = { ...place(text, at), problem: `</${closing}> closes no element that is open.` };
        throw stop;
      }
      closedEarly = true;
    }
    const unclosed = closedEarly ? closed : name !== undefined ? open.findLast((tag) => tag.name === name) : null;
    if (unclosed) {
      const closer = closedEarly ? `a closing tag on line ${place(text, at).line} comes first` : "the text ends first";
      fault = { ...place(text, unclosed.at), problem: `<${unclosed.name}> is never closed: ${closer}.` };
    } else {
      fault = { ...place(text, at), problem: sentence(error.message) };
    }
    throw stop;
  });
  try {
    parser.write(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).close();
  } catch (error) {
    if (error !== stop)
      fault ??= { ...place(text, parser.position), problem: sentence(error.message) };
  }
  if (fault && text.charCodeAt(0) === 0xfeff && fault.line === 1)
    fault.column++;
  return fault;
}
