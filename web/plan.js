// What the files a player chose mean to the tool: which command runs on which of them, the sentence
// the page shows before Run, the plain sentence above a tool line that has no next step of its own,
// and the words of the command line. No DOM and no worker: the same answers in a node test.
import { FileKind } from "./file_kind.js";

// The tool's command words, each written here only; everything else compares against these.
export const Command = Object.freeze({ Unpack: "-u", Repack: "-r", Reset: "-reset", Convert: "-c" });
export const Platform = Object.freeze({ Pc: "-pc", Console: "-console" });

// How the page names each kind beside a file.
export const kindNames = Object.freeze({
  [FileKind.NotASave]: "not a save",
  [FileKind.PcSave]: "PC save",
  [FileKind.ConsoleSave]: "Xbox 360 / PS3 save",
  [FileKind.WrittenConsoleSave]: "Xbox 360 / PS3 save as this tool writes it",
  [FileKind.Text]: "text",
});

const isSave = (file) => file.kind === FileKind.PcSave || file.kind === FileKind.ConsoleSave;

// Whether `command` writes a save whose platform the player chooses.
export const choosesPlatform = (command) => command === Command.Repack || command === Command.Reset;

// The platform a job on `files` writes for unless the player changes it: a console save's own for a
// console save alone, PC for everything else.
export function ownPlatform(files) {
  return files.length === 1 && files[0].kind === FileKind.ConsoleSave ? Platform.Console : Platform.Pc;
}

// Why `file` cannot be used as a save, and what to choose instead.
function notASave(file) {
  if (file.kind === FileKind.WrittenConsoleSave)
    return file.name + " is an Xbox 360 / PS3 save as this tool writes it (version 5): the tool cannot read " +
      "such a save back. Choose the text you packed it from instead.";
  return file.name + " is not a Kelvorn save (its first bytes are no save header) nor a .xml or .txt text. " +
    "Choose the game's save file (on PC a .sav file, from a console KV_Savedata), or a text unpacked from one.";
}

const emptyPlan = "Nothing yet: choose one save to unpack it or reset its online pawns, one .xml or .txt text " +
  "to repack it, or two files to convert a Talvane console save to PC.";

// What the tool will be asked to do with `files` ([{ name, kind, unpackedName, saveName }], the names
// those the module gives for what an unpack and a save-writing command write), with Reset online
// pawns ticked when `reset` and for `platform` (a Platform word). Returns { text, command, files,
// advice, textFile }: `command` null when nothing can run, `files` those given to the tool, `advice`
// the sentence shown above the tool's own line when the choice cannot work, `textFile` the text
// the editor packs.
export function describe(files, { reset = false, platform = Platform.Pc } = {}) {
  const target = platform === Platform.Console ? "an Xbox 360 / PS3 save" : "a PC save";
  if (files.length === 0)
    return { text: emptyPlan, command: null };
  if (files.length > 2)
    return { text: "Choose one or two files: one save or text, or the two saves of a conversion.", command: null };
  const [first, second] = files;
  if (files.length === 2 && first.name === second.name)
    return { text: "The two files have the same name, " + first.name + ": rename one of them first.", command: null };
  if (files.length === 2) {
    const text = files.find((file) => file.kind === FileKind.Text);
    const save = files.find((file) => file !== text);
    if (text && isSave(save) && text.saveName === save.name)
      return {
        text: "Repack: " + text.name + " is the text of " + save.name + ". The text is packed into " + target +
          " named " + save.name + ", offered for download; the save you chose is not used (choose it alone to " +
          "unpack it or reset its online pawns).",
        command: Command.Repack, files: [text], textFile: text,
      };
    const convert = {
      text: "Convert: the console game is turned into a PC save. The PC save's Steam or GOG id is added to it, " +
        "the online pawn counters are cleared, and the result replaces the PC save (offered here for download " +
        "under its name). The order of the two files does not matter. The console save is not changed.",
      command: Command.Convert, files,
    };
    const kinds = new Set(files.map((file) => file.kind));
    if (kinds.has(FileKind.PcSave) && kinds.has(FileKind.ConsoleSave))
      return convert;
    let advice;
    if (text)
      advice = "A text and a save do not go together: choose " + text.name + " alone to pack it into a save, or " +
        save.name + " alone to unpack it. Convert needs two saves: a Talvane Xbox 360 / PS3 save and a PC save.";
    else if (first.kind === FileKind.PcSave && second.kind === FileKind.PcSave)
      advice = "Both files are PC saves. Convert needs one Talvane Xbox 360 / PS3 save (KV_Savedata) and one PC " +
        "save: choose the console save in place of one of them.";
    else if (first.kind === FileKind.ConsoleSave && second.kind === FileKind.ConsoleSave)
      advice = "Both files are Xbox 360 / PS3 saves. Convert needs a PC save too, whose Steam or GOG id goes " +
        "into the result: choose a save of the PC game in place of one of them.";
    else
      advice = notASave(files.find((file) => !isSave(file)));
    return { ...convert, text: advice + " If you run it anyway, the tool says why it stops.", advice };
  }
  if (first.kind === FileKind.Text)
    return {
      text: "Repack: the text is packed into " + target + " named like the text without its .xml or .txt " +
        "ending (" + first.name + " gives " + first.saveName + ").",
      command: Command.Repack, files, textFile: first,
    };
  const advice = isSave(first) ? undefined : notASave(first);
  const job = reset
    ? { text: "Reset online pawns: the save is rewritten with the three counters (mFavoritePawnNum, " +
        "mBorrowPawnNum and mLentPawnNum) set to zero, as " + target + ".", command: Command.Reset, files }
    : { text: "Unpack: the save's XML text is written as " + first.unpackedName + " and opens in the editor. " +
        "The save itself is not changed.", command: Command.Unpack, files };
  return advice ? { ...job, text: advice + " If you run it anyway, the tool says why it stops.", advice } : job;
}

// The command line's words before the paths for `plan` run for `platform`.
export function commandWords(plan, platform) {
  return choosesPlatform(plan.command) ? [plan.command, platform] : [plan.command];
}

// The hint beside the platform choice for `plan` and `platform`.
export function platformHint(plan, platform) {
  if (plan.command === Command.Convert)
    return "Convert always writes for PC.";
  if (platform === Platform.Console && choosesPlatform(plan.command))
    return "A save written for Xbox 360 / PS3 has version 5 in its header. The tool itself cannot read such a " +
      "save back: to unpack or reset it, it answers \"Error: Not a valid savegame.\" Keep the text you " +
      "packed it from.";
  return "";
}

// Next steps for the tool's error lines, when the plan had none to give.
const nextSteps = [
  [/^Error: Not a valid savegame\./, "This file is not a save the tool can read. Choose the game's save file " +
    "(on PC a .sav file, from a console KV_Savedata), or a text unpacked from one."],
  [/^Error: Uncompress failed\./, "The save is damaged: its packed text does not unpack. Use another copy of " +
    "it, such as a backup."],
  [/^Error: Savegame is truncated/, "The save is cut short: use a complete copy of it."],
  [/^Error: Neither file is a PC savegame\./, "Convert needs a PC save beside the console save: add a save of " +
    "the PC game, whose Steam or GOG id goes into the result."],
  [/^Error: Neither file is a Talvane console savegame\./, "Convert needs a Talvane Xbox 360 / PS3 save " +
    "(KV_Savedata) beside the PC save."],
  [/^Error: Could not find steam id or gog id/, "The PC save has no Steam or GOG id: use a PC save the game " +
    "wrote."],
  [/^Error: Text of \d+ bytes is too large/, "The text is too long for a save: shorten it, or check that you " +
    "chose the right text."],
  [/^Error: Failed to reset online pawn data/, "The save's text lacks the pawn counters a reset sets: reset " +
    "works on a Kelvorn game save only."],
  [/^Error: Final line is not as expected/, "The console save's text does not end as a game save does: use " +
    "the save as the console wrote it."],
];

// The plain sentence shown above the tool's `printed` lines when the page has `advice` of none of
// its own: the next step for its first error line, or null when it printed no error.
export function errorAdvice(printed) {
  const error = printed.split("\n").find((line) => line.startsWith("Error: "));
  if (!error)
    return null;
  const step = nextSteps.find(([pattern]) => pattern.test(error));
  return step ? step[1] : "The tool stopped at the line below, and nothing was written.";
}

// What to offer after `plan` ran and the tool succeeded without writing a file: the inputs it left
// alone because they held its result already (`unchanged`, [{ name, bytes }]), each with the
// sentence that says so. Returns { offered, sentences }.
export function alreadyDone(plan, unchanged) {
  if (plan.command === Command.Reset) {
    const offered = unchanged.slice(0, 1);
    return { offered, sentences: offered.map((file) => file.name + " was already reset: its online pawn " +
      "counters were zero, so the save offered is the same as yours.") };
  }
  if (plan.command === Command.Convert) {
    const pcNames = plan.files.filter((file) => file.kind === FileKind.PcSave).map((file) => file.name);
    const offered = unchanged.filter((file) => pcNames.includes(file.name)).slice(0, 1);
    return { offered, sentences: offered.map((file) => file.name + " holds this conversion already, so the save " +
      "offered is the same as yours.") };
  }
  return { offered: [], sentences: [] };
}
