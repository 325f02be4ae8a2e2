# The multiple correlation's test is the command line's --multiple, bit for bit, and its
# refusals are the command line's words.

# The program's JSON of a multiple correlation as sacorr_multiple_test()'s class table.
expected_multiple_classes <- function(json) {
  classes <- json$classes
  table <- data.frame(class = json_column(classes, function(c) c$class),
                      upper_limit = json_column(classes, function(c) c$upper_limit),
                      mean_distance = json_column(classes, function(c) c$mean_distance),
                      pairs = json_column(classes, function(c) c$card))
  for (role in c("response", "fitted")) {
    s <- if (role == "response") "_y" else "_fitted"
    correlogram <- json$correlograms[[role]]
    table[[paste0("I", s)]] <- vapply(correlogram$moran, json_number, numeric(1))
    fields <- c("expected", "variance_normal", "variance_randomised", "z", "p", "p_holm",
                if (!is.null(correlogram$moran_tests[[1L]]$p_sim)) c("p_sim", "p_sim_holm"))
    for (field in fields) {
      table[[paste0(field, s)]] <- json_column(correlogram$moran_tests, function(t) t[[field]])
    }
  }
  table
}

expect_multiple_is_programs <- function(result, json) {
  found <- result$correlograms
  found$class <- as.double(found$class)
  expect_identical(found, expected_multiple_classes(json))
  m <- json$multiple
  expect_identical(unname(c(result$estimate, result$r_squared, result$effective_n,
                            result$statistic, result$parameter, result$p.value)),
                   c(m$r, m$r_squared, m$effective_n, m$f, m$df1, m$df2, m$p_value))
  expect_identical(length(result$predictors), as.integer(m$predictors))
  expect_identical(c(result$units, result$pairs), c(json$units, as.double(json$unit_pairs)))
}

# The program's standard error and exit status of a run that it refuses.
program_refusal <- function(args) {
  path <- program_path("SACORR_BINARY")
  err <- tempfile()
  out <- suppressWarnings(system2(path, args, stdout = TRUE, stderr = err))
  list(status = attr(out, "status"), stderr = readLines(err))
}

soils <- read.csv(example_file("soils.csv"))

test_that("the multiple correlation of the soils example is the program's under several schemes", {
  runs <- list(list(cli = character(), r = list()),
               list(cli = c("--classes", 6, "--equal-frequency"),
                    r = list(classes = 6, equal_frequency = TRUE)),
               list(cli = c("--max-distance", 60), r = list(max_distance = 60)),
               list(cli = c("--permutations", 99, "--seed", 38),
                    r = list(permutations = 99, seed = 38)))
  for (run in runs) {
    json <- program_json(c("--multiple", "--columns", "x,y,cover,moisture,ph,sand", run$cli,
                           example_file("soils.csv")))
    found <- do.call(sacorr_multiple_test,
                     c(list(soils$cover, soils[, c("moisture", "ph", "sand")],
                            soils[, c("x", "y")]), run$r))
    expect_multiple_is_programs(found, json)
  }
})

test_that("a seeded survey's multiple correlation is the program's, from a matrix of predictors", {
  units <- survey(400, seed = 38, more = 2L)
  json <- program_json(c("--multiple", "--columns", "x,y,v1,v2,w1,w2", write_units(units)))
  found <- sacorr_multiple_test(units$v1, as.matrix(units[, c("v2", "w1", "w2")]),
                                units[, c("x", "y")])
  expect_multiple_is_programs(found, json)
  expect_identical(found$predictors, c("'v2'", "'w1'", "'w2'"))
})

test_that("with one predictor, R is |r| and n' the pair test's effective sample size", {
  one <- sacorr_multiple_test(soils$cover, soils$moisture, soils[, c("x", "y")])
  pair <- sacorr_test(soils$cover, soils$moisture, soils[, c("x", "y")])
  expect_equal(one$estimate[[1L]], abs(pair$estimate[[1L]]), tolerance = 1e-12)
  expect_equal(one$effective_n, pair$effective_n, tolerance = 1e-12)
  # The oracle of the F test: R's own F distribution at n' from lm()'s R^2.
  fit <- stats::lm(cover ~ moisture + ph + sand, data = soils)
  three <- sacorr_multiple_test(soils$cover, soils[, c("moisture", "ph", "sand")],
                                soils[, c("x", "y")])
  r2 <- summary(fit)$r.squared
  df2 <- three$effective_n - 3 - 1
  expect_equal(three$r_squared, r2, tolerance = 1e-12)
  expect_equal(three$p.value, stats::pf(df2 / 3 * r2 / (1 - r2), 3, df2, lower.tail = FALSE),
               tolerance = 1e-10)
})

test_that("the refusals of a multiple correlation are the program's words", {
  units <- survey(60, seed = 38)
  # Predictors on the units' own coordinates: smooth, so that n' is about 6 for 6 predictors.
  set.seed(38)
  for (k in 1:6) units[[paste0("p", k)]] <- units$x * cos(k) + units$y * sin(k) + rnorm(60, sd = 0.5)
  units$v1 <- units$x + units$y + rnorm(60)
  path <- write_units(units)
  cases <- list(
    list(cli = "x,y,v1,p1,p2,p3,p4,p5,p6", x = units[, paste0("p", 1:6)]),
    list(cli = "x,y,v1,p1,p2,p1", x = units[, c("p1", "p2", "p1")]))
  for (case in cases) {
    expected <- program_refusal(c("--multiple", "--columns", case$cli, path))
    expect_identical(expected$status, 1L)
    # Names as the command line gives them: a data frame of duplicated names would rename them.
    x <- as.matrix(case$x)
    colnames(x) <- strsplit(case$cli, ",")[[1L]][-(1:3)]
    expect_error(sacorr_multiple_test(units$v1, x, units[, c("x", "y")]),
                 sub("^sacorr: ", "", expected$stderr), fixed = TRUE, class = "sacorr_error")
  }
  expect_error(sacorr_multiple_test(units$v1, units[, 0], units[, c("x", "y")]),
               "a multiple correlation needs at least one predictor beside the response",
               fixed = TRUE, class = "sacorr_error")
  expect_error(sacorr_multiple_test(units$v1, cbind(units$p1, 1), units[, c("x", "y")]),
               "predictor x[, 2] has the same value at every unit; it has no multiple correlation to test",
               fixed = TRUE, class = "sacorr_error")
})

test_that("a multiple correlation's methods show its test and draw both correlograms", {
  found <- sacorr_multiple_test(soils$cover, soils[, c("moisture", "ph")], soils[, c("x", "y")],
                                permutations = 19)
  expect_s3_class(found, c("sacorr_multiple_test", "htest"))
  printed <- utils::capture.output(print(found))
  expect_true(any(grepl(sprintf("F = %s, df1 = 2", format(found$statistic, digits = 5)), printed,
                        fixed = TRUE)))
  shown <- utils::capture.output(summary(found))
  expect_true(any(grepl("p_sim_holm_fitted", shown, fixed = TRUE)))
  row <- as.data.frame(found)
  expect_identical(unlist(row[, c("R", "effective_n", "p.value")], use.names = FALSE),
                   unname(c(found$estimate, found$effective_n, found$p.value)))
  grDevices::pdf(NULL)
  marks <- plot(found, alpha = 0.1)
  grDevices::dev.off()
  expect_identical(marks$filled[marks$variable == "fitted"],
                   found$correlograms$p_sim_holm_fitted <= 0.1)
})
