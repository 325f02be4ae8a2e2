# R's interrupt stops a long call through the run layer's stop request: SIGINT to an Rscript
# inside a call of a million units on one thread (minutes of pair passes) ends the call with
# R's interrupt condition, and the next call of the same session gives its results. With a
# maximum distance and no class count, the call is stopped in its first pass, the count of the
# pairs within the distance for Sturges' rule (on the sphere, where it takes minutes; the
# plane's tiles count a million units in seconds).

interrupted_session <- '
args <- commandArgs(trailingOnly = TRUE)
library(sacorr, lib.loc = args[3])
set.seed(10)
units <- 1e6
x <- runif(units, 0, 1000); y <- runif(units, 0, 1000)
v1 <- rnorm(units); v2 <- v1 + rnorm(units)
writeLines(as.character(Sys.getpid()), args[1])
outcome <- tryCatch({
  if (args[4] == "pairs") sacorr_test(v1, v2, cbind(x, y), threads = 1)
  else sacorr_test(v1, v2, cbind(x * 0.36 - 180, y * 0.16 - 80), threads = 1,
                   great_circle = TRUE, max_distance = 3000)
  "the call ended without an interrupt"
}, interrupt = function(condition) paste(class(condition), collapse = " "))
after <- sacorr_test(v1[1:600], v2[1:600], cbind(x, y)[1:600, ])
saveRDS(list(outcome = outcome, after = after), args[2])
'

interrupted_call <- function(pass) {
  script <- tempfile(fileext = ".R")
  pid_file <- tempfile()
  result_file <- tempfile()
  writeLines(interrupted_session, script)
  library_path <- dirname(system.file(package = "sacorr"))
  system2(file.path(R.home("bin"), "Rscript"),
          c(script, pid_file, result_file, shQuote(library_path), pass), wait = FALSE)
  # Watchdogs, not timings: the session writes its process id once its data are made, then
  # enters the call; a session that has not ended long after the signal failed.
  for (wait in 1:600) if (!file.exists(pid_file) || !length(readLines(pid_file))) Sys.sleep(0.1)
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(2)
  tools::pskill(pid, tools::SIGINT)
  for (wait in 1:600) if (!file.exists(result_file)) Sys.sleep(0.1)
  if (!file.exists(result_file)) {
    tools::pskill(pid, tools::SIGKILL)
    fail("the session went on for a minute after SIGINT: the call did not hear the interrupt")
  }
  skip_if_not(file.exists(result_file), "no results of the session to check")
  readRDS(result_file)
}

test_that("SIGINT stops a long call with R's interrupt condition and the next call works", {
  skip_on_os("windows")
  found <- interrupted_call("pairs")
  expect_identical(found$outcome, "interrupt condition")
  set.seed(10)
  units <- 1e6
  x <- stats::runif(units, 0, 1000); y <- stats::runif(units, 0, 1000)
  v1 <- stats::rnorm(units); v2 <- v1 + stats::rnorm(units)
  expected <- sacorr_test(v1[1:600], v2[1:600], cbind(x, y)[1:600, ])
  expect_identical(found$after[names(found$after) != "data.name"],
                   expected[names(expected) != "data.name"])
})

test_that("SIGINT stops the count of the pairs within a maximum distance for Sturges' rule", {
  skip_on_os("windows")
  found <- interrupted_call("count")
  expect_identical(found$outcome, "interrupt condition")
  expect_s3_class(found$after, "sacorr_test")
})
