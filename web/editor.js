// The page's text editor: CodeMirror with XML highlighting, line numbers, undo, search and wrapped
// lines, set up so that it changes no byte the player did not change (no closing tags, brackets or
// indentation added by itself, lines split at the text's own line end only).
import { EditorView } from "codemirror";
import { Compartment, EditorSelection, EditorState, StateEffect, StateField } from "@codemirror/state";
import { Decoration, drawSelection, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap,
  lineNumbers } from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, insertNewline } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { SearchQuery, findNext, findPrevious, search, searchKeymap, setSearchQuery } from "@codemirror/search";
import { xml } from "@codemirror/lang-xml";

// The place the last find landed on, marked (class cm-found) until the text changes or the cursor
// leaves it: a selection alone is too pale a mark to find on a screen.
const markFound = StateEffect.define();
const foundMark = Decoration.mark({ class: "cm-found" });
const found = StateField.define({
  create: () => Decoration.none,
  update(marks, transaction) {
    for (const effect of transaction.effects)
      if (effect.is(markFound))
        return Decoration.set([foundMark.range(effect.value.from, effect.value.to)]);
    if (transaction.docChanged)
      return Decoration.none;
    if (transaction.selection) {
      const { from, to } = transaction.state.selection.main;
      let kept = false;
      marks.between(from, to, (markFrom, markTo) => { kept ||= markFrom <= from && markTo >= to; });
      return kept ? marks : Decoration.none;
    }
    return marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// A wrapped line is laid out whole, and a text of one line of megabytes would hold the page for
// seconds: lines wrap only when none is longer than this. Longer lines scroll sideways, and a find
// brings its match to the middle across as well as down.
const wrappedLength = 10000;
const wrapping = new Compartment();

// Opens an editor in `parent` on `text`, whose lines end with `lineSeparator`. `label` names the
// editing area for assistive technology, `nonce` lets its style elements pass the page's policy,
// `onChange(changes)` is called after each change of the text with its ChangeSet, and `onFind` for
// the find key (Ctrl+F or Cmd+F). Lines wrap at the editor's width, so that a found value is in view
// on a narrow screen too, unless a line is longer than wrappedLength.
export function openEditor(parent, { text, lineSeparator, label, nonce, onChange, onFind }) {
  let state = EditorState.create({
    doc: text,
    extensions: [
      EditorState.lineSeparator.of(lineSeparator),
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightSpecialChars(),
      history(),
      drawSelection(),
      highlightActiveLine(),
      syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
      bracketMatching(),
      xml({ autoCloseTags: false }),
      // A match is brought to the middle of the editor, not to its last visible line.
      search({ scrollToMatch: (range) => EditorView.scrollIntoView(range, { y: "center", x: "center" }) }),
      wrapping.of([]),
      found,
      keymap.of([
        { key: "Mod-f", run: () => { onFind(); return true; } },
        { key: "Enter", run: insertNewline },
        ...searchKeymap.filter((binding) => binding.key !== "Mod-f"),
        ...historyKeymap,
        ...defaultKeymap,
      ]),
      EditorView.cspNonce.of(nonce),
      // Focusable by Tab in its own right, so that its scrolling region counts as one that can be reached.
      EditorView.contentAttributes.of({ "aria-label": label, tabindex: "0" }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged)
          onChange(update.changes);
      }),
    ],
  });
  let longest = 0;
  for (const lines = state.doc.iterLines(); !lines.next().done && longest <= wrappedLength;)
    longest = Math.max(longest, lines.value.length);
  if (longest <= wrappedLength)
    state = state.update({ effects: wrapping.reconfigure(EditorView.lineWrapping) }).state;
  return new EditorView({ state, parent });
}

// Matches past this many are not counted one by one: counting a letter in a 6.5 MB text must not
// hold the page.
const countedMatches = 10000;

// Selects the next (or, `backwards`, the previous) place of `text` in the editor, ignoring case, and
// scrolls it to the middle of the editor. Returns null when the text does not occur, else
// { index, count, line, more }: the match's place among all (from 1), how many there are (up to
// countedMatches; `more` when there are more), and its line.
export function find(view, text, backwards) {
  const query = new SearchQuery({ search: text, caseSensitive: false, literal: true });
  view.dispatch({ effects: setSearchQuery.of(query) });
  if (!query.valid || query.getCursor(view.state).next().done)
    return null;
  (backwards ? findPrevious : findNext)(view);
  const selected = view.state.selection.main;
  view.dispatch({ effects: markFound.of({ from: selected.from, to: selected.to }) });
  let index = 0;
  let count = 0;
  const cursor = query.getCursor(view.state);
  for (let match = cursor.next(); !match.done && count < countedMatches; match = cursor.next()) {
    count++;
    if (match.value.from === selected.from)
      index = count;
  }
  const more = !cursor.next().done;
  return { index, count, more, line: view.state.doc.lineAt(selected.from).number };
}

// Puts the cursor at the start of line `number` of the editor, in the middle of its view, and the
// keyboard into the text.
export function goToLine(view, number, column = 1) {
  const line = view.state.doc.line(Math.min(Math.max(number, 1), view.state.doc.lines));
  const at = Math.min(line.from + column - 1, line.to);
  view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: "center" }) });
  view.focus();
}
