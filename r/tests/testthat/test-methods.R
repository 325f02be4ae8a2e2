# The results in R's idiom: the test printed as cor.test() is, its class table, its one row, and
# the correlograms drawn with the plot's marks.

sites <- read.csv(example_file("sites.csv"))
xy <- sites[, c("x", "y")]
result <- sacorr_test(sites$moisture, sites$cover, xy, rank = TRUE)

test_that("the test prints as an htest, with the corrected df and the exact p-value", {
  shown <- capture.output(print(result))
  expect_true(any(grepl("data:  sites$moisture and sites$cover", shown, fixed = TRUE)))
  expect_true(any(grepl(sprintf("F = %s, df = %s, p-value = %s",
                                format(result$statistic, digits = 5),
                                format(result$parameter, digits = 4),
                                format.pval(result$p.value, digits = 4)), shown, fixed = TRUE)))
  expect_identical(class(result), c("sacorr_test", "htest"))
  expect_identical(result$effective_n, result$parameter[[1L]] + 2)
})

test_that("summary() shows each class, as.data.frame() the test in one row", {
  shown <- capture.output(summary(result))
  rows <- grep("^ +[0-9]+ ", shown, value = TRUE)
  expect_length(rows, nrow(result$correlograms))
  expect_true(any(grepl("Spearman's rho", shown)))
  row <- as.data.frame(result)
  expect_identical(nrow(row), 1L)
  expect_identical(unlist(row[c("r", "df", "F", "prob", "p.value", "spearman_r")], use.names = FALSE),
                   unname(c(result$estimate, result$parameter, result$statistic, result$prob,
                            result$p.value, result$spearman$r)))
})

test_that("plot() fills the classes significant after Holm's correction, at their mean distance", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  classes <- result$correlograms
  for (alpha in c(0.05, 1e-20)) {
    marks <- plot(result, alpha = alpha)
    expect_identical(marks$at, rep(classes$mean_distance, 2))
    expect_identical(marks$I, c(classes$I_x, classes$I_y))
    expect_identical(marks$filled, c(classes$p_holm_x, classes$p_holm_y) <= alpha)
  }
  expect_true(any(marks$filled) && !all(marks$filled))
  correlogram <- sacorr_correlogram(sites$cover, xy, limits = c(10, 20, 30, 45, 65, 120))
  expect_identical(plot(correlogram)$filled, correlogram$p_holm <= 0.05)
  # Moran's I given has no class tests: no class is filled.
  given <- sacorr_test(sites$moisture, sites$cover, xy,
                       moran = as.matrix(read.table(example_file("moran.txt"))))
  expect_false(any(plot(given)$filled))
  pairs <- sacorr_test_all(read.csv(example_file("soils.csv")), c("moisture", "ph", "cover"),
                           c("x", "y"))
  expect_identical(unique(plot(pairs)$variable), c("moisture", "ph", "cover"))
})
