// The page's front end: takes the player's files, tells what the tool will do with them, runs the
// tool's own command line on copies in the module's in-memory file system, and offers what it wrote.
"use strict";

(function () {
  const page = {
    files: document.getElementById("files"),
    chosen: document.getElementById("chosen"),
    plan: document.getElementById("plan"),
    reset: document.getElementById("reset"),
    platform: document.getElementById("platform"),
    platformHint: document.getElementById("platform-hint"),
    console: document.getElementById("console"),
    run: document.getElementById("run"),
    loading: document.getElementById("loading"),
    resultHeading: document.getElementById("result-heading"),
    messages: document.getElementById("messages"),
    downloads: document.getElementById("downloads"),
  };

  let tool = null;     // the WebAssembly module, once it is ready
  let picked = [];     // the player's files: [{name, bytes}]
  let runs = 0;        // each run works in a folder of its own
  let offeredUrls = [];

  const isText = (name) => /\.(xml|txt)$/i.test(name);

  // What the tool will be asked to do with the files picked, in the words of the players' read-me.
  function describe() {
    const consoleTarget = page.console.checked;
    const target = consoleTarget ? "an Xbox 360 / PS3 save" : "a PC save";
    if (picked.length === 0)
      return { text: page.plan.dataset.empty, command: null };
    if (picked.length > 2)
      return { text: "Choose one or two files: one save or text, or the two saves of a conversion.", command: null };
    if (picked.length === 2 && picked[0].name === picked[1].name)
      return { text: "The two files have the same name, " + picked[0].name + ": rename one of them first.", command: null };
    if (picked.length === 2)
      return {
        text: "Convert: the console game is turned into a PC save. The PC save's Steam or GOG id is added to it, " +
          "the online pawn counters are cleared, and the result replaces the PC save (offered here for download " +
          "under its name). The order of the two files does not matter. The console save is not changed.",
        command: "-c",
      };
    const name = picked[0].name;
    if (isText(name))
      return {
        text: "Repack: the text is packed into " + target + " named like the text without its .xml or .txt " +
          "ending (" + name + " gives " + name.replace(/\.(xml|txt)$/i, "") + ").",
        command: "-r",
      };
    if (page.reset.checked)
      return {
        text: "Reset online pawns: the save is rewritten with the three counters (mFavoritePawnNum, " +
          "mBorrowPawnNum and mLentPawnNum) set to zero, as " + target + ".",
        command: "-reset",
      };
    return {
      text: "Unpack: the save's XML text is written as " + name + ".xml. The save itself is not changed.",
      command: "-u",
    };
  }

  function refresh() {
    const plan = describe();
    page.plan.textContent = plan.text;
    const oneSave = picked.length === 1 && !isText(picked[0].name);
    page.reset.disabled = !oneSave;
    const writesSave = plan.command === "-r" || plan.command === "-reset";
    page.platform.disabled = !writesSave;
    page.platformHint.textContent = plan.command === "-c"
      ? "Convert always writes for PC."
      : page.console.checked && writesSave
        ? "A save written for Xbox 360 / PS3 has version 5 in its header. The tool itself cannot read such a " +
          "save back: to unpack, reset or convert it, it answers \"Error: Not a valid savegame.\" Keep the " +
          "text you packed it from."
        : "";
    page.run.disabled = !tool || !plan.command;
  }

  async function take(fileList) {
    const files = Array.from(fileList);
    try {
      picked = await Promise.all(files.map(async (file) => ({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) })));
    } catch (error) {
      // A folder dropped, or a file that went away: nothing is taken.
      picked = [];
      page.chosen.replaceChildren();
      refresh();
      page.plan.textContent = "The browser could not read " + (files.length > 1 ? "these files" : "this file") +
        ": drop or choose files, not folders.";
      return;
    }
    page.chosen.replaceChildren(...picked.map((file) => {
      const item = document.createElement("li");
      item.textContent = file.name + " (" + file.bytes.length.toLocaleString("en") + " bytes)";
      return item;
    }));
    refresh();
  }

  // Runs the tool's command line with `args` after the program name; returns what it printed.
  function runCommandLine(args) {
    const argv = ["KVsavetool"].concat(args);
    const pointers = argv.map((word) => {
      const size = tool.lengthBytesUTF8(word) + 1;
      const at = tool._malloc(size);
      tool.stringToUTF8(word, at, size);
      return at;
    });
    const table = tool._malloc(4 * pointers.length);
    pointers.forEach((at, i) => { tool.HEAPU32[(table >>> 2) + i] = at; });
    const printed = tool.UTF8ToString(tool._kv_web_run(argv.length, table));
    pointers.forEach((at) => tool._free(at));
    tool._free(table);
    return printed;
  }

  // The files of the current folder with their bytes.
  function folderFiles() {
    const files = new Map();
    for (const name of tool.FS.readdir(".")) {
      if (name !== "." && name !== ".." && tool.FS.isFile(tool.FS.stat(name).mode))
        files.set(name, tool.FS.readFile(name));
    }
    return files;
  }

  const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

  // What a run wrote for the player: every file it made or changed, except the backups of the files
  // it changed (NAME.bak, NAME.bak.1 and on, and their names while they are made): the player's own
  // files stay as they were, so they need none.
  function written(before, after) {
    const changed = [...after].filter(([name, bytes]) => !before.has(name) || !sameBytes(before.get(name), bytes));
    const names = changed.map(([name]) => name);
    const isBackup = (name) => names.some((of) => name !== of && name.startsWith(of + ".bak"));
    return changed.filter(([name]) => !isBackup(name));
  }

  function offer(files) {
    offeredUrls.forEach((url) => URL.revokeObjectURL(url));
    offeredUrls = [];
    page.downloads.replaceChildren(...files.map(([name, bytes]) => {
      const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
      offeredUrls.push(url);
      const link = document.createElement("a");
      link.href = url;
      link.download = name;
      link.textContent = "Download " + name + " (" + bytes.length.toLocaleString("en") + " bytes)";
      const item = document.createElement("li");
      item.append(link);
      return item;
    }));
  }

  function show(printed) {
    const lines = printed.split("\n");
    if (lines[lines.length - 1] === "")
      lines.pop();
    page.messages.replaceChildren(...lines.map((line) => {
      const shown = document.createElement("p");
      shown.textContent = line;
      if (line.startsWith("Error: "))
        shown.className = "error";
      return shown;
    }));
  }

  function run() {
    const plan = describe();
    if (!tool || !plan.command)
      return;
    const folder = "/run" + ++runs;
    tool.FS.mkdir(folder);
    tool.FS.chdir(folder);
    try {
      for (const file of picked)
        tool.FS.writeFile(file.name, file.bytes);
      // A name that begins with "-" would be taken for an option word.
      const names = picked.map((file) => (file.name.startsWith("-") ? "./" + file.name : file.name));
      const platform = plan.command === "-r" || plan.command === "-reset"
        ? [page.console.checked ? "-console" : "-pc"] : [];
      const before = folderFiles();
      const printed = runCommandLine([plan.command, ...platform, ...names]);
      offer(written(before, folderFiles()));
      show(printed);
    } finally {
      for (const name of tool.FS.readdir(".")) {
        if (name !== "." && name !== "..")
          tool.FS.unlink(name);
      }
      tool.FS.chdir("/");
      tool.FS.rmdir(folder);
    }
    page.resultHeading.focus();
  }

  page.plan.dataset.empty = page.plan.textContent.replace(/\s+/g, " ").trim();
  page.files.addEventListener("change", () => take(page.files.files));
  page.reset.addEventListener("change", refresh);
  page.platform.addEventListener("change", refresh);
  page.run.addEventListener("click", run);
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", (event) => {
    if (!event.relatedTarget)
      document.body.classList.remove("dragging");
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    if (event.dataTransfer && event.dataTransfer.files.length)
      take(event.dataTransfer.files);
  });

  createKVsavetool().then((module) => {
    tool = module;
    page.loading.textContent = "";
    document.body.dataset.ready = "yes";
    refresh();
  }, (error) => {
    page.loading.textContent = "The tool could not be loaded in this browser: " + error;
  });
})();
