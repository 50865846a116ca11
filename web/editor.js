// The page's text editor: CodeMirror with XML highlighting, line numbers, undo and search, set up so
// that it changes no byte the player did not change (no closing tags, brackets or indentation
// added by itself, lines split at the text's own line end only).
import { EditorView } from "codemirror";
import { EditorState } from "@codemirror/state";
import { drawSelection, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers }
  from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, insertNewline } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { SearchQuery, findNext, findPrevious, search, searchKeymap, setSearchQuery } from "@codemirror/search";
import { xml } from "@codemirror/lang-xml";

// Opens an editor in `parent` on `text`, whose lines end with `lineSeparator`. `label` names the
// editing area for assistive technology, `nonce` lets its style elements pass the page's policy,
// `onChange` is called after each change of the text and `onFind` for the find key (Ctrl+F or Cmd+F).
export function openEditor(parent, { text, lineSeparator, label, nonce, onChange, onFind }) {
  const state = EditorState.create({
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
      search(),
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
          onChange();
      }),
    ],
  });
  return new EditorView({ state, parent });
}

// Selects the next (or, `backwards`, the previous) place of `text` in the editor, ignoring case, and
// scrolls it into view. Returns whether the text occurs.
export function find(view, text, backwards) {
  const query = new SearchQuery({ search: text, caseSensitive: false, literal: true });
  view.dispatch({ effects: setSearchQuery.of(query) });
  if (!query.valid)
    return false;
  const found = query.getCursor(view.state).next();
  if (found.done)
    return false;
  (backwards ? findPrevious : findNext)(view);
  return true;
}
