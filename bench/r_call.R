#!/usr/bin/env Rscript
# Times calls of the R package against what they are held to, and prints the ratios (each call
# is meant to cost no more than 1.2 times its yardstick):
#   - sacorr_test() on 400 units against the engine's own computation of the same results
#     (BM_engine_run/400 of bench/engine_run_bench.cc) on data of the same size and shape;
#   - sacorr_test() on 10,000 units against a command-line run of the same data
#     (`sacorr -f json FILE`, the whole process: start, reading the file, the run, the JSON).
# Each round times the yardstick and then the call, so that each pair meets the machine in the
# same state; the medians of the times and of the rounds' ratios are printed. The package is
# loaded from R's library path (R_LIBS, or --library). For one processor run the whole script
# under taskset (`taskset -c 14 Rscript bench/r_call.R ...`): the benchmark, the program and
# the calls then share it.
#
#   Rscript bench/r_call.R --bench build-large/bench/sacorr_bench \
#       --program build-large/sacorr --library build-r/library [--rounds 7]

arguments <- commandArgs(trailingOnly = TRUE)
option <- function(name, default = NULL) {
  at <- match(paste0("--", name), arguments)
  if (is.na(at)) default else arguments[at + 1L]
}
library_path <- option("library")
if (!is.null(library_path)) .libPaths(c(library_path, .libPaths()))
library(sacorr)
bench <- option("bench")
program <- option("program")
rounds <- as.integer(option("rounds", "7"))
if (is.null(bench) || is.null(program)) stop("--bench and --program are needed")

# Units over a 1,000 x 1,000 square, two variables with a shared smooth trend plus noise, as
# BM_engine_run draws them.
survey <- function(units) {
  set.seed(units)
  x <- runif(units, 0, 1000)
  y <- runif(units, 0, 1000)
  trend <- sin(x / 150) + cos(y / 200)
  data.frame(x = x, y = y, v1 = 10 + 3 * trend + rnorm(units, 0, 0.8),
             v2 = 5 + 2 * trend + rnorm(units, 0, 0.8))
}

engine_seconds <- function(units) {
  out <- system2(bench, c(sprintf("--benchmark_filter=^BM_engine_run/%d/", units),
                          "--benchmark_repetitions=5", "--benchmark_format=json"), stdout = TRUE)
  rows <- jsonlite::fromJSON(paste(out, collapse = "\n"))$benchmarks
  median <- rows[!is.na(rows$aggregate_name) & rows$aggregate_name == "median", ]
  median$real_time * c(ns = 1e-9, us = 1e-6, ms = 1e-3, s = 1)[[median$time_unit]]
}

# The median of `repeats` batches of `calls` calls, one call's time.
call_seconds <- function(data, calls, repeats = 5L) {
  call <- function() sacorr_test(data$v1, data$v2, data[, c("x", "y")])
  for (k in 1:3) call()
  times <- vapply(seq_len(repeats), function(k) {
    system.time(for (c in seq_len(calls)) call())[["elapsed"]] / calls
  }, numeric(1))
  median(times)
}

program_seconds <- function(path, runs = 5L) {
  times <- vapply(seq_len(runs), function(k) {
    system.time(system2(program, c("-f", "json", path), stdout = FALSE))[["elapsed"]]
  }, numeric(1))
  median(times)
}

report <- function(what, yardstick, call, ratios) {
  cat(sprintf("%-48s %9.3f ms, call %9.3f ms, ratio %.3f\n", what, median(yardstick) * 1e3,
              median(call) * 1e3, median(ratios)))
}

small <- survey(400)
engine <- call <- numeric()
for (round in seq_len(rounds)) {
  engine[round] <- engine_seconds(400)
  call[round] <- call_seconds(small, calls = 200L)
}
report("sacorr_test(), 400 units, against the engine", engine, call, call / engine)

large <- survey(10000)
path <- tempfile(fileext = ".csv")
text <- vapply(large, function(column) sprintf("%.17g", column), character(nrow(large)))
writeLines(c("x,y,v1,v2", apply(text, 1L, paste, collapse = ",")), path)
run <- call <- numeric()
for (round in seq_len(rounds)) {
  run[round] <- program_seconds(path)
  call[round] <- call_seconds(large, calls = 5L)
}
report("sacorr_test(), 10,000 units, against the program", run, call, call / run)
