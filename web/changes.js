// What the player changed in a text since it was opened, line by line: the changed stretches that
// CodeMirror's own diff finds between the text as opened and the text now, kept up to date edit by
// edit, and each stretch as the rows the page lists (line numbers, the old lines and the new).
import { Chunk } from "@codemirror/merge";

// A diff gives up its fine search after this many milliseconds and falls back to a coarser one:
// an edit that rewrites most of a 6.5 MB text must not hold the page.
const diffConfig = { timeout: 200 };

// The changed stretches between the documents `original` and `now` (CodeMirror Texts).
export const changesBetween = (original, now) => Chunk.build(original, now, diffConfig);

// The stretches `chunks` between `original` and `before`, brought up to `now` after the edits
// `changes` (a ChangeDesc from `before` to `now`).
export const changesAfter = (chunks, original, now, changes) =>
  Chunk.updateB(chunks, original, now, changes, diffConfig);

// The lines of `doc` a stretch covers from `from` to `to` (to equal to from: none), as numbers.
function lineSpan(doc, from, to) {
  if (to <= from)
    return null;
  return { first: doc.lineAt(from).number, last: doc.lineAt(Math.min(to - 1, doc.length)).number };
}

// How many lines `chunks` change: per stretch, the more of its old and its new lines.
export function changedLineCount(chunks, original, now) {
  let count = 0;
  for (const chunk of chunks) {
    const old = lineSpan(original, chunk.fromA, chunk.toA);
    const fresh = lineSpan(now, chunk.fromB, chunk.toB);
    count += Math.max(old ? old.last - old.first + 1 : 0, fresh ? fresh.last - fresh.first + 1 : 0);
  }
  return count;
}

// A line shown in the list is cut to this many characters: a text may be one line of megabytes.
const shownLength = 300;
const cut = (line) => (line.length > shownLength ? line.slice(0, shownLength) + "…" : line);

// The lines `first` to `last` of `doc`, cut for the list.
function linesOf(doc, span) {
  const lines = [];
  for (let number = span.first; number <= span.last; number++)
    lines.push({ number, text: cut(doc.line(number).text) });
  return lines;
}

// The rows of the first `limit` of `chunks`: { where, line, old: [{ number, text }], now: [...] },
// `where` the place in words ("Line 20", "Lines 20-22", "Removed after line 19") and `line` the
// line of the text now to go to.
export function changeRows(chunks, original, now, limit) {
  return chunks.slice(0, limit).map((chunk) => {
    const old = lineSpan(original, chunk.fromA, chunk.toA);
    const fresh = lineSpan(now, chunk.fromB, chunk.toB);
    let where;
    let line;
    if (fresh) {
      where = fresh.first === fresh.last ? `Line ${fresh.first}` : `Lines ${fresh.first}-${fresh.last}`;
      line = fresh.first;
    } else {
      line = chunk.fromB === 0 ? 1 : now.lineAt(chunk.fromB - 1).number;
      where = chunk.fromB === 0 ? "Removed before line 1" : `Removed after line ${line}`;
    }
    return { where, line, old: old ? linesOf(original, old) : [], now: fresh ? linesOf(now, fresh) : [] };
  });
}
