# The permutation tests of the classes are the command line's --permutations, bit for bit on
# both routes, and the same for the same seed.

# p_sim and p_sim_holm of variable v in the program's JSON, a class a row.
expected_permuted <- function(json, v) {
  tests <- if (!is.null(json$correlograms)) json$correlograms[[v]]$moran_tests
           else lapply(json$classes, function(c) c$moran_tests[[v]])
  data.frame(p_sim = json_column(tests, function(t) t$p_sim),
             p_sim_holm = json_column(tests, function(t) t$p_sim_holm))
}

test_that("permuted class tests are the program's on both routes, with every other column", {
  cases <- list(list(units = 400, seed = 38, large = FALSE, permutations = 199, rng = "7"),
                list(units = 3000, seed = 3000, large = TRUE, permutations = 29,
                     rng = "18446744073709551615"))
  for (case in cases) {
    units <- survey(case$units, seed = case$seed)
    path <- write_units(units)
    json <- program_json(c("--tests", "--permutations", case$permutations, "--seed", case$rng,
                           path), large = case$large)
    found <- sacorr_test(units$v1, units$v2, units[, c("x", "y")],
                         permutations = case$permutations, seed = case$rng)
    classes <- found$correlograms
    for (v in 1:2) {
      s <- c("_x", "_y")[v]
      expect_identical(data.frame(p_sim = classes[[paste0("p_sim", s)]],
                                  p_sim_holm = classes[[paste0("p_sim_holm", s)]]),
                       expected_permuted(json, v))
    }
    # The analytic columns are those of a run without permutations.
    classes[c("p_sim_x", "p_sim_holm_x", "p_sim_y", "p_sim_holm_y")] <- NULL
    expect_identical(classes, sacorr_test(units$v1, units$v2, units[, c("x", "y")])$correlograms)
  }
})

test_that("the correlogram and every pair's table carry the program's permuted tests", {
  units <- survey(400, seed = 99, more = 1L)
  path <- write_units(units)
  json <- program_json(c("--columns", "x,y,v1,v2,w1", "--permutations", 99, path))
  pairs <- sacorr_test_all(units, c("v1", "v2", "w1"), c("x", "y"), permutations = 99)
  for (v in 1:3) {
    found <- attr(pairs, "correlograms")[[v]]
    expect_identical(data.frame(p_sim = found$p_sim, p_sim_holm = found$p_sim_holm),
                     expected_permuted(json, v))
  }
  one <- sacorr_correlogram(units$w1, units[, c("x", "y")], permutations = 99)
  expect_identical(data.frame(p_sim = one$p_sim, p_sim_holm = one$p_sim_holm),
                   expected_permuted(json, 3))
})

test_that("a seed gives the same permutations on every call and thread count, another seed others", {
  units <- survey(400, seed = 12)
  # Noise without a trend: its p_sim spread over (0, 1], where other permutations move them.
  set.seed(12)
  noise <- stats::rnorm(400)
  call <- function(...) sacorr_correlogram(noise, units[, c("x", "y")], permutations = 99, ...)
  first <- call(seed = 5)
  expect_identical(call(seed = 5, threads = 1), first)
  expect_identical(call(seed = "5"), first)
  expect_identical(call(), call(seed = 12345))
  expect_false(identical(call(seed = 6)$p_sim, first$p_sim))
  expect_true(all(first$p_sim >= 2 / 100 & first$p_sim <= 1))
})

test_that("permutation options are refused in the command line's words", {
  sites <- read.csv(example_file("sites.csv"))
  xy <- sites[, c("x", "y")]
  moran <- as.matrix(read.table(example_file("moran.txt")))
  cases <- list(
    list(args = list(seed = 3), message = "seed seeds the permutations, but no permutations = N is given"),
    list(args = list(permutations = 0), message = "permutations: from 1 to 1000000 permutations are taken"),
    list(args = list(permutations = 1e6 + 1), message = "permutations: from 1 to 1000000 permutations are taken"),
    list(args = list(permutations = 9.5), message = "permutations: a whole number is needed, not 9.5"),
    list(args = list(permutations = 9, seed = -1), message = "seed: a whole number from 0 to 18446744073709551615"),
    list(args = list(permutations = 9, seed = "18446744073709551616"), message = "seed: a whole number from 0 to 18446744073709551615"),
    list(args = list(permutations = 9, moran = moran),
         message = "permutations permutes the data's values, but moran gives the coefficients; leave one of them out"))
  for (case in cases) {
    expect_error(do.call(sacorr_test, c(list(sites$moisture, sites$cover, xy), case$args)),
                 case$message, fixed = TRUE, class = "sacorr_error")
  }
})

test_that("the plot marks follow p_sim_holm when permutations were asked for", {
  units <- survey(400, seed = 38)
  found <- sacorr_test(units$v1, units$v2, units[, c("x", "y")], permutations = 19)
  # Few permutations: no class reaches p_sim_holm <= 0.05 while the analytic Holm's p do.
  expect_true(any(found$correlograms$p_holm_x <= 0.05))
  grDevices::pdf(NULL)
  marks <- plot(found)
  grDevices::dev.off()
  expect_identical(marks$filled[marks$variable == "x"], found$correlograms$p_sim_holm_x <= 0.05)
  expect_false(any(marks$filled))
})
