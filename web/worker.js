// The page's worker: one instance of the tool's module, which answers what the player's files are and
// runs command lines on them in its in-memory file system, each run in a file system cleared of the
// runs before. The page keeps a worker between runs and ends it after a run that grew its memory
// (web/worker_client.js). `createKVsavetool` is the module's factory, given by the script placed
// before this one in the worker; the page's first message gives the compiled WebAssembly.
"use strict";

let tool = null;

// Writes `word` into the module's heap as NUL-terminated UTF-8; returns its address.
function heapString(word) {
  const size = tool.lengthBytesUTF8(word) + 1;
  const at = tool._malloc(size);
  tool.stringToUTF8(word, at, size);
  return at;
}

// What the tool takes each file for (a FileKind, see kv_web_file_kind), from its name and first 32
// bytes, with the names the tool gives what it writes for it: { kind, unpackedName, saveName }.
async function kinds(files) {
  const answers = [];
  for (const { name, blob } of files) {
    const head = new Uint8Array(await blob.slice(0, 32).arrayBuffer());
    const namePointer = heapString(name);
    const headPointer = tool._malloc(head.length || 1);
    tool.HEAPU8.set(head, headPointer);
    answers.push({
      kind: tool._kv_web_file_kind(namePointer, headPointer, head.length),
      unpackedName: tool.UTF8ToString(tool._kv_web_unpacked_name(namePointer)),
      saveName: tool.UTF8ToString(tool._kv_web_save_name(namePointer)),
    });
    tool._free(headPointer);
    tool._free(namePointer);
  }
  return answers;
}

// Whether the tool keeps `name` as a backup of the file `of`.
function isBackupOf(name, of) {
  const [namePointer, ofPointer] = [name, of].map(heapString);
  const answer = tool._kv_web_is_backup_of(namePointer, ofPointer) === 1;
  tool._free(namePointer);
  tool._free(ofPointer);
  return answer;
}

// The file name as a word of the command line: "./" before a name the tool would take for an option.
function asPath(name) {
  const at = heapString(name);
  const isOption = tool._kv_web_is_option(at);
  tool._free(at);
  return isOption ? "./" + name : name;
}

// Runs the tool's command line with `args` after the program name; returns what it printed.
function runCommandLine(args) {
  const pointers = ["KVsavetool", ...args].map(heapString);
  const table = tool._malloc(4 * pointers.length);
  pointers.forEach((at, i) => { tool.HEAPU32[(table >>> 2) + i] = at; });
  const printed = tool.UTF8ToString(tool._kv_web_run(pointers.length, table));
  pointers.forEach((at) => tool._free(at));
  tool._free(table);
  return printed;
}

// The file system's nodes written or cut to a length since the current run began.
const touched = new Set();

// Makes the file system note each node the tool writes or truncates.
function watchWrites() {
  const { FS } = tool;
  const write = FS.write;
  FS.write = function (stream, ...rest) {
    touched.add(stream.node);
    return write.call(this, stream, ...rest);
  };
  const ftruncate = FS.ftruncate;
  FS.ftruncate = function (fd, ...rest) {
    const stream = FS.getStream(fd);
    if (stream)
      touched.add(stream.node);
    return ftruncate.call(this, fd, ...rest);
  };
  const truncate = FS.truncate;
  FS.truncate = function (path, ...rest) {
    if (typeof path === "string")
      touched.add(FS.lookupPath(path, { follow: true }).node);
    return truncate.call(this, path, ...rest);
  };
}

// Saves are 524,288 bytes: an input up to this size is kept aside, to be offered when the tool found
// it holding what it would write already.
const keptForComparison = 1 << 20;

// Runs `command` (its words before the paths) on `files` ([{name, blob}]) in a folder of their own.
// Returns what the tool printed, each file it made or changed, except the backups of the files it
// changed (NAME.bak, NAME.bak.1 and on: the player's own files stay as they were, so they need none),
// the inputs (up to keptForComparison bytes) it did not change, and the size the module's heap grew to
// and the time the tool's command line took.
async function run(command, files) {
  clearRuns();
  tool.FS.mkdir(runFolder);
  tool.FS.chdir(runFolder);
  const given = new Map();
  for (const [i, { name, blob }] of files.entries()) {
    if (blob.size > keptForComparison) {
      // Larger than any save, so the tool only reads it: it is read from the player's file as the
      // tool reads it, and held once, in the tool's memory.
      try {
        await blob.slice(0, 1).arrayBuffer();
      } catch (error) {
        return { unreadable: name };
      }
      const mount = "/large" + i;
      tool.FS.mkdir(mount);
      tool.FS.mount(tool.FS.filesystems.WORKERFS, { blobs: [{ name, data: blob }] }, mount);
      tool.FS.symlink(mount + "/" + name, name);
      given.set(name, { node: tool.FS.lookupPath(name).node, copy: null });
      continue;
    }
    let bytes;
    try {
      bytes = new Uint8Array(await blob.arrayBuffer());
    } catch (error) {
      return { unreadable: name };
    }
    // The file system takes the bytes as they are, without a copy.
    tool.FS.writeFile(name, bytes, { canOwn: true });
    const node = tool.FS.lookupPath(name).node;
    given.set(name, { node, copy: bytes.length <= keptForComparison ? bytes.slice() : null });
    bytes = null;
  }
  touched.clear();
  const started = performance.now();
  const printed = runCommandLine([...command, ...files.map((file) => asPath(file.name))]);
  const toolMs = performance.now() - started;
  const changed = [];
  for (const name of tool.FS.readdir(".")) {
    if (name === "." || name === ".." || !tool.FS.isFile(tool.FS.stat(name).mode))
      continue;
    const node = tool.FS.lookupPath(name).node;
    const before = given.get(name);
    if (!before || before.node !== node || touched.has(node))
      changed.push(name);
  }
  const isBackup = (name) => changed.some((of) => name !== of && isBackupOf(name, of));
  const written = changed.filter((name) => !isBackup(name)).map((name) => ({ name, bytes: tool.FS.readFile(name) }));
  // The tool leaves a file alone that holds what it would write already.
  const unchanged = [...given].filter(([name, { copy }]) => copy && !changed.includes(name))
    .map(([name, { copy }]) => ({ name, bytes: copy }));
  clearRuns();
  return { printed, written, unchanged, heapBytes: tool.HEAPU8.length, toolMs };
}

const runFolder = "/run";

// Removes everything a run left in the file system: its folder with all the tool wrote there, and
// the mounts of its large inputs. What a run leaves in the file system is held in the worker's memory
// and could be taken for what the next run wrote.
function clearRuns() {
  const { FS } = tool;
  FS.chdir("/");
  const remove = (path) => {
    if (FS.isDir(FS.lstat(path).mode)) {
      for (const name of FS.readdir(path))
        if (name !== "." && name !== "..")
          remove(path + "/" + name);
      FS.rmdir(path);
    } else {
      FS.unlink(path);
    }
  };
  if (FS.analyzePath(runFolder).exists)
    remove(runFolder);
  for (const name of FS.readdir("/")) {
    if (/^large\d+$/.test(name)) {
      FS.unmount("/" + name);
      FS.rmdir("/" + name);
    }
  }
}

self.onmessage = async (event) => {
  const { id, op } = event.data;
  try {
    if (op === "start") {
      start(event.data.wasm);
    } else if (op === "kinds") {
      self.postMessage({ id, kinds: await kinds(event.data.files) });
    } else if (op === "run") {
      const answer = await run(event.data.command, event.data.files);
      const files = [...(answer.written || []), ...(answer.unchanged || [])];
      self.postMessage({ id, ...answer }, files.map((file) => file.bytes.buffer));
    }
  } catch (error) {
    self.postMessage({ id, failed: String(error) });
  }
};

// A message that could not be read here (the compiled WebAssembly, in a browser that cannot pass it
// to a worker) leaves the worker without a tool: the page is told so.
self.onmessageerror = () => self.postMessage({ failed: "the page could not pass the tool to its worker" });

// Makes the tool's module from `wasm`, the WebAssembly.Module the page compiled, and says when it is
// ready (or why it failed).
function start(wasm) {
  createKVsavetool({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm),
        (error) => self.postMessage({ failed: String(error) }));
      return {};
    },
  }).then((module) => {
    tool = module;
    watchWrites();
    self.postMessage({ ready: true });
  }, (error) => self.postMessage({ failed: String(error) }));
}
