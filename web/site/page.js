// The page: a data file chosen or dropped, its columns offered as the engine's reader finds them,
// the command line's options, and a run in the worker, whose JSON and plot are shown and saved.
// Every message is the command line's own, shown beside the control it concerns.
"use strict";

const $ = (id) => document.getElementById(id);

const state = { file: null, worker: null, running: false, json: null, svg: null };

// The control that a message of the command line concerns, by the option it names.
const controlOfOption = {
  "--delimiter": "delimiter",
  "--decimal": "decimal-comma",
  "--header": "header",
  "--no-header": "header",
  "--missing": "missing-drop",
  "--columns": "columns",
  "--classes": "classes",
  "--max-distance": "max-distance",
  "--equal-frequency": "equal-frequency",
  "--great-circle": "great-circle",
  "--planar": "great-circle",
  "--rank": "rank",
  "--alpha": "alpha",
};
const errorFields = ["data-file", "delimiter", "header", "decimal-comma", "missing-drop",
  "columns", "classes", "max-distance", "equal-frequency", "great-circle", "rank", "alpha", "run"];

function clearErrors() {
  for (const field of errorFields) {
    $(field + "-error").textContent = "";
    const control = $(field);
    if (control) control.removeAttribute("aria-invalid");
  }
}

// The command line's message, without the pointer to its --help, which the page has not.
function messageOf(err) {
  return err.split("\n").filter((line) => line && !line.startsWith("Try 'sacorr --help'")).join("\n");
}

// Shows the command line's message beside the control it names, or beside the file.
function showError(message, fallback) {
  const named = message.match(/--[a-z-]+/);
  const field = (named && controlOfOption[named[0]]) || fallback;
  $(field + "-error").textContent = message;
  const control = field === "columns" ? $("column-x") : $(field);
  if (control) control.setAttribute("aria-invalid", "true");
}

// The options of the file's reading, as the command line takes them.
function readingArguments() {
  const args = [];
  if ($("delimiter").value) args.push("--delimiter", $("delimiter").value);
  if ($("header").value) args.push($("header").value);
  if ($("decimal-comma").checked) args.push("--decimal", "comma");
  if ($("missing-drop").checked) args.push("--missing", "drop");
  return args;
}

function chosenVariables() {
  return [...document.querySelectorAll("#variable-list input:checked")].map((box) => box.value);
}

function runArguments() {
  const args = ["--format", "json", "--tests", ...readingArguments()];
  args.push("--columns", [$("column-x").value, $("column-y").value, ...chosenVariables()].join(","));
  const text = (id) => $(id).value.trim();
  if (text("classes")) args.push("--classes", text("classes"));
  if (text("max-distance")) args.push("--max-distance", text("max-distance"));
  if ($("equal-frequency").checked) args.push("--equal-frequency");
  if ($("great-circle").checked) args.push("--great-circle");
  if ($("rank").checked) args.push("--rank");
  if (text("alpha")) args.push("--alpha", text("alpha"));
  return args;
}

function startWorker() {
  state.worker = new Worker("worker.js");
  state.worker.onmessage = (event) => {
    const message = event.data;
    if (message.kind === "progress") showProgress(message.done);
    else if (message.kind === "columns") takeColumns(message);
    else if (message.kind === "run") takeResults(message);
    else if (message.kind === "failed") engineFailed(message.message);
  };
  state.worker.onerror = (event) => {
    event.preventDefault();
    engineFailed(event.message || "an error in the worker");
  };
}

// The engine itself failed (its memory exhausted, say): said, and a fresh worker started.
function engineFailed(why) {
  state.worker.terminate();
  startWorker();
  showRunning(false);
  showError(`the engine stopped: ${why}`, "run");
  setState("error");
}

function send(kind, args) {
  state.worker.postMessage({ kind, name: state.file.name, bytes: state.file.bytes, args });
}

// ---- The file and its columns ----------------------------------------------------------------

async function takeFile(file) {
  if (!file) return;
  state.file = { name: file.name.replace(/\//g, "_"), bytes: await file.arrayBuffer() };
  $("data-file-name").textContent = file.name;
  askColumns();
}

function askColumns() {
  if (!state.file || state.running) return;
  clearErrors();
  send("columns", readingArguments());
}

// The column's number from 1, chosen by number so that any header name (a comma in it, a name
// twice) is taken as it is; the option labels show the names.
function optionOf(number, label) {
  const option = document.createElement("option");
  option.value = String(number);
  option.textContent = label;
  return option;
}

function defaultColumns(labels) {
  const find = (pattern, otherwise) => {
    const at = labels.findIndex((label) => pattern.test(label));
    return at >= 0 ? at : otherwise;
  };
  const x = find(/^(x|lon|long|longitude|easting)$/i, 0);
  const y = find(/^(y|lat|latitude|northing)$/i, Math.min(1, labels.length - 1));
  const others = labels.map((_, i) => i).filter((i) => i !== x && i !== y);
  const after = others.filter((i) => i > Math.max(x, y));
  const variables = (after.length >= 2 ? after : others).slice(0, 2);
  return { x, y, variables };
}

function takeColumns(message) {
  const set = $("columns-set");
  if (message.status !== 0) {
    set.disabled = true;
    $("run").disabled = true;
    showError(messageOf(message.err), "data-file");
    setState("error");
    return;
  }
  const found = JSON.parse(message.out);
  const labels = found.header
    ? found.names.map((name, i) => name || `column ${i + 1}`)
    : Array.from({ length: found.count }, (_, i) => `column ${i + 1}`);
  const chosen = defaultColumns(labels);
  for (const [id, at] of [["column-x", chosen.x], ["column-y", chosen.y]]) {
    const select = $(id);
    select.replaceChildren(...labels.map((label, i) => optionOf(i + 1, label)));
    select.value = String(at + 1);
  }
  const list = $("variable-list");
  list.replaceChildren(...labels.map((label, i) => {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = String(i + 1);
    box.id = `variable-${i + 1}`;
    box.checked = chosen.variables.includes(i);
    const text = document.createElement("label");
    text.htmlFor = box.id;
    text.append(box, " " + label);
    return text;
  }));
  set.disabled = false;
  $("run").disabled = labels.length < 4;
  if (labels.length < 4) {
    showError(`${state.file.name}: ${labels.length} columns; x, y and two variables are needed`,
      "data-file");
  }
  setState("columns");
}

// ---- The run ---------------------------------------------------------------------------------

// What the page shows now, on the body's data-state: "columns" (ready to run), "running",
// "results", "error" or "cancelled".
function setState(name) {
  document.body.dataset.state = name;
}

function showRunning(running) {
  state.running = running;
  $("run").disabled = running;
  $("cancel").hidden = !running;
  $("progress").hidden = !running;
  $("progress-label").hidden = !running;
  if (running) $("progress").removeAttribute("value");
}

function showProgress(done) {
  $("progress").value = done;
}

function startRun(event) {
  event.preventDefault();
  if (!state.file || state.running) return;
  clearErrors();
  showRunning(true);
  setState("running");
  send("run", runArguments());
}

function cancelRun() {
  if (!state.running) return;
  state.worker.terminate();
  startWorker();
  showRunning(false);
  $("run-error").textContent = "The run was cancelled.";
  setState("cancelled");
  $("run").focus();
}

function takeResults(message) {
  showRunning(false);
  if (message.status !== 0) {
    showError(messageOf(message.err), "data-file");
    setState("error");
    return;
  }
  state.json = message.out;
  state.svg = message.svg;
  showResults(JSON.parse(message.out), message.err.trim());
}

// ---- The results -----------------------------------------------------------------------------

const shown = (value) => (value === null || value === undefined ? "–"
  : typeof value === "number" ? (Number.isInteger(value) ? String(value) : value.toPrecision(5))
  : String(value));

function table(caption, head, rows) {
  const element = document.createElement("table");
  element.createCaption().textContent = caption;
  const headRow = element.createTHead().insertRow();
  for (const name of head) {
    const cell = document.createElement("th");
    cell.scope = "col";
    cell.textContent = name;
    headRow.append(cell);
  }
  const body = element.createTBody();
  for (const row of rows) {
    const line = body.insertRow();
    row.forEach((value, i) => {
      const cell = i === 0 ? document.createElement("th") : document.createElement("td");
      if (i === 0) cell.scope = "row";
      cell.textContent = shown(value);
      line.append(cell);
    });
  }
  const wrap = document.createElement("div");
  wrap.className = "table-wrap";
  wrap.append(element);
  return wrap;
}

const testHead = ["test", "r", "df", "F", "Prob", "exact p"];
const testRow = (name, t) => [name, t.r, t.df, t.f, t.prob, t.p_value];

function pairSummary(results) {
  const [a, b] = results.variables;
  const rows = [testRow("Pearson, corrected df", results.pearson)];
  rows.push(["Pearson, uncorrected", results.pearson.r, results.naive.df, results.naive.f, null,
    results.naive.p_value]);
  if (results.spearman) rows.push(testRow("Spearman, corrected df", results.spearman));
  return table(`${a} and ${b}: ${results.units} units`, testHead, rows);
}

function pairTable(results) {
  const rows = results.pairs.map((p) => [`${p.a} and ${p.b}`, p.r, p.df, p.f, p.prob, p.p_value,
    p.p_holm, p.spearman ? p.spearman.r : null, p.spearman ? p.spearman.p_holm : null]);
  return table(`Every pair of ${results.variables.length} variables: ${results.units} units`,
    ["pair", "r", "df", "F", "Prob", "exact p", "p (Holm)", "Spearman r", "Spearman p (Holm)"],
    rows);
}

function classTests(results) {
  const tests = results.correlograms
    ? results.correlograms.map((c) => c.moran_tests)
    : [0, 1].map((v) => results.classes.map((c) => c.moran_tests[v]));
  const head = ["class", "pairs", "upper limit"];
  for (const name of results.variables) head.push(`I (${name})`, `z`, `p (Holm)`);
  const rows = results.classes.map((c, k) => {
    const row = [c.class, c.card, c.upper_limit];
    results.variables.forEach((_, v) => {
      const moran = results.correlograms ? results.correlograms[v].moran[k]
        : v === 0 ? c.moran1 : c.moran2;
      const test = tests[v][k];
      row.push(moran, test ? test.z : null, test ? test.p_holm : null);
    });
    return row;
  });
  const unit = results.distance_unit ? ` (${results.distance_unit})` : "";
  return table(`Moran's I of each class, distances${unit}`, head, rows);
}

function showResults(results, notes) {
  const summary = $("summary");
  summary.replaceChildren(results.pairs !== undefined && Array.isArray(results.pairs)
    ? pairTable(results) : pairSummary(results));
  if (notes) {
    const p = document.createElement("p");
    p.className = "notes";
    p.textContent = notes;
    summary.append(p);
  }
  $("plot").innerHTML = state.svg || "";
  const svg = $("plot").querySelector("svg");
  if (svg) {
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", "Correlograms: Moran's I of each variable against distance");
  }
  $("class-tests").replaceChildren(classTests(results));
  $("results").hidden = false;
  setState("results");
  $("results-title").focus();
}

function save(text, type, extension) {
  const base = state.file.name.replace(/\.[^.]*$/, "");
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = `${base}.${extension}`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

// ---- Wiring ------------------------------------------------------------------------------------

function wire() {
  startWorker();
  $("data-file").addEventListener("change", (e) => {
    takeFile(e.target.files[0]);
    // Emptied, so that choosing the same file again (changed since) reads it again.
    e.target.value = "";
  });
  const zone = $("drop-zone");
  zone.addEventListener("dragover", (e) => {
    e.preventDefault();
    zone.classList.add("over");
  });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    zone.classList.remove("over");
    takeFile(e.dataTransfer.files[0]);
  });
  for (const id of ["delimiter", "header", "decimal-comma", "missing-drop"]) {
    $(id).addEventListener("change", askColumns);
  }
  $("run-form").addEventListener("submit", startRun);
  $("cancel").addEventListener("click", cancelRun);
  $("save-json").addEventListener("click", () => save(state.json, "application/json", "json"));
  $("save-svg").addEventListener("click", () => save(state.svg, "image/svg+xml", "svg"));
}

wire();
