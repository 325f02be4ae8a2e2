# The command-line program that the package's results are held to, bit for bit: the program of
# SACORR_BINARY (any build) and, for runs beyond 400 units, that of SACORR_LARGE_BINARY (a build
# for 100,000 units); a test that needs one is skipped, saying why, where it is not given.

program_path <- function(variable) {
  path <- Sys.getenv(variable)
  if (!nzchar(path)) skip(sprintf("%s does not name the command-line program", variable))
  if (!file.exists(path)) skip(sprintf("%s names %s, which does not exist", variable, path))
  path
}

example_file <- function(name) system.file("extdata", name, package = "sacorr", mustWork = TRUE)

# The program's JSON of a run, read with every double as the program wrote it (jsonlite reads
# the shortest exact form back to the same bits); stops with the program's standard error when
# the run fails.
program_json <- function(args, large = FALSE) {
  path <- program_path(if (large) "SACORR_LARGE_BINARY" else "SACORR_BINARY")
  skip_if_not_installed("jsonlite")
  err <- tempfile()
  out <- suppressWarnings(system2(path, c("-f", "json", args), stdout = TRUE, stderr = err))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop(sprintf("%s %s: exit status %d: %s", path, paste(args, collapse = " "), status,
                 paste(readLines(err), collapse = "\n")))
  }
  jsonlite::parse_json(paste(out, collapse = "\n"))
}

# A value of the JSON: null is the package's NA; numbers are doubles.
json_number <- function(value) if (is.null(value)) NA_real_ else as.double(value)
json_column <- function(entries, field) {
  vapply(entries, function(entry) json_number(field(entry)), numeric(1))
}

# A data frame written for the program: every double in the 17 significant digits that read
# back to the same bits, so that the program reads the values the package is given.
write_units <- function(frame) {
  path <- tempfile(fileext = ".csv")
  text <- vapply(frame, function(column) sprintf("%.17g", column), character(nrow(frame)))
  text[is.na(as.matrix(frame))] <- ""
  writeLines(c(paste(names(frame), collapse = ","), apply(text, 1L, paste, collapse = ",")), path)
  path
}

# A seeded survey: units at random in a 100 x 100 square, two variables on one smooth trend with
# noise, and more variables of their own when asked.
survey <- function(units, seed, more = 0L) {
  set.seed(seed)
  x <- stats::runif(units, 0, 100)
  y <- stats::runif(units, 0, 100)
  trend <- sin(x / 25) + cos(y / 30)
  frame <- data.frame(x = x, y = y, v1 = 10 + 3 * trend + stats::rnorm(units),
                      v2 = 5 + 2 * trend + stats::rnorm(units))
  for (k in seq_len(more)) frame[[paste0("w", k)]] <- trend * k + stats::rnorm(units, sd = k)
  frame
}

# The program's two-variable JSON as the columns of sacorr_test()'s class table.
expected_classes <- function(json) {
  classes <- json$classes
  table <- data.frame(class = json_column(classes, function(c) c$class),
                      upper_limit = json_column(classes, function(c) c$upper_limit),
                      mean_distance = json_column(classes, function(c) c$mean_distance),
                      pairs = json_column(classes, function(c) c$card))
  for (v in 1:2) {
    s <- c("_x", "_y")[v]
    table[[paste0("I", s)]] <- json_column(classes, function(c) c[[paste0("moran", v)]])
    for (field in c("expected", "variance_normal", "variance_randomised", "z", "p", "p_holm")) {
      table[[paste0(field, s)]] <- json_column(classes, function(c) c$moran_tests[[v]][[field]])
    }
  }
  table
}

# Every double of a sacorr_test() result against the program's JSON, bit for bit.
expect_test_is_programs <- function(result, json) {
  found <- result$correlograms
  found$class <- as.double(found$class)
  expect_identical(found, expected_classes(json))
  p <- json$pearson
  expect_identical(unname(c(result$estimate, result$parameter, result$statistic, result$prob,
                            result$p.value, result$effective_n)),
                   c(p$r, p$df, p$f, p$prob, p$p_value, p$effective_n))
  expect_identical(unlist(result$naive, use.names = FALSE),
                   c(json$naive$df, json$naive$f, json$naive$p_value))
  expect_identical(c(result$units, result$pairs), c(json$units, as.double(json$pairs)))
  if (is.null(json$spearman)) {
    expect_null(result$spearman)
  } else {
    s <- json$spearman
    expect_identical(result$spearman, list(r = s$r, df = s$df, f = s$f, prob = s$prob,
                                           p.value = s$p_value, from_data = s$from_data))
  }
}

# One variable's correlogram in the program's JSON of many variables (or of two, as v = 1, 2).
expected_correlogram <- function(json, v) {
  classes <- json$classes
  if (!is.null(json$correlograms)) {
    tests <- json$correlograms[[v]]$moran_tests
    moran <- vapply(json$correlograms[[v]]$moran, json_number, numeric(1))
  } else {
    tests <- lapply(classes, function(c) c$moran_tests[[v]])
    moran <- json_column(classes, function(c) c[[paste0("moran", v)]])
  }
  data.frame(class = json_column(classes, function(c) c$class),
             upper_limit = json_column(classes, function(c) c$upper_limit),
             mean_distance = json_column(classes, function(c) c$mean_distance),
             pairs = json_column(classes, function(c) c$card), I = moran,
             expected = json_column(tests, function(t) t$expected),
             variance_normal = json_column(tests, function(t) t$variance_normal),
             variance_randomised = json_column(tests, function(t) t$variance_randomised),
             z = json_column(tests, function(t) t$z), p = json_column(tests, function(t) t$p),
             p_holm = json_column(tests, function(t) t$p_holm))
}

expect_correlogram_is_programs <- function(found, json, v) {
  plain <- data.frame(as.list(found))
  plain$class <- as.double(plain$class)
  expect_identical(plain, expected_correlogram(json, v))
}
