// The page's worker: the engine (engine.js, engine.wasm) on one thread of its own, so that the
// page answers while a run goes on. Each message names a data file and the arguments of a command
// line; the file is written to the engine's memory file system under its own name, so that the
// messages name it as the command line does.
"use strict";
importScripts("engine.js");

let lastProgress = 0;
const engine = createEngine({
  onProgress(done) {
    const now = Date.now();
    if (now - lastProgress < 100 && done < 1) return;
    lastProgress = now;
    postMessage({ kind: "progress", done });
  },
  print() {},
  printErr() {},
});

// Calls an exported function f(argc, argv, out, err) with `args` after the program's name.
function call(module, name, args) {
  const words = ["sacorr", ...args, "/out", "/err"];
  const pointers = words.map((word) => module.allocateUTF8(word));
  const argv = module._malloc(4 * (words.length - 1));
  for (let i = 0; i < words.length - 2; ++i) module.HEAPU32[(argv >> 2) + i] = pointers[i];
  module.HEAPU32[(argv >> 2) + words.length - 2] = 0;
  const out = pointers[words.length - 2];
  const err = pointers[words.length - 1];
  let status;
  try {
    status = module["_" + name](words.length - 2, argv, out, err);
  } finally {
    pointers.forEach((pointer) => module._free(pointer));
    module._free(argv);
  }
  const read = (file) => module.FS.readFile(file, { encoding: "utf8" });
  return { status, out: read("/out"), err: read("/err") };
}

// The plot's file, written with the mode that the process's file mask leaves, which in the
// module's file system may deny reading it back.
function readPlot(module, file) {
  module.FS.chmod(file, 0o644);
  return module.FS.readFile(file, { encoding: "utf8" });
}

// A failure of the engine itself (its memory exhausted, say) is told to the page, which then
// starts another worker: this module's state is not to be trusted after it.
onmessage = async (event) => {
  try {
    await answer(event.data);
  } catch (error) {
    postMessage({ kind: "failed", message: String(error && error.message ? error.message : error) });
  }
};

async function answer({ kind, name, bytes, args }) {
  const module = await engine;
  module.FS.mkdirTree("/data");
  module.FS.chdir("/data");
  module.FS.writeFile(name, new Uint8Array(bytes));
  if (kind === "columns") {
    postMessage({ kind, ...call(module, "page_columns", [...args, name]) });
    return;
  }
  try {
    module.FS.unlink("/plot.svg");
  } catch (error) {
    // No plot of an earlier run.
  }
  const result = call(module, "page_run", [...args, "--plot", "/plot.svg", name]);
  postMessage({ kind, ...result, svg: result.status === 0 ? readPlot(module, "/plot.svg") : null });
}
