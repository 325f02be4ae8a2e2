# Each call's results are the command line's JSON for the same data and options, bit for bit.

sites <- read.csv(example_file("sites.csv"))
limits <- scan(example_file("limits.txt"), quiet = TRUE)
moran <- as.matrix(read.table(example_file("moran.txt")))
pair_classes <- scan(example_file("classes.txt"), quiet = TRUE)

# The options of a run of the example: the program's arguments and the package's.
example_runs <- list(
  "Sturges' classes" = list(cli = character(), r = list()),
  "classes given" = list(cli = c("--classes", 7), r = list(classes = 7)),
  "limits" = list(cli = c("--limits", example_file("limits.txt")), r = list(limits = limits)),
  "Moran's I given" = list(cli = c("--moran", example_file("moran.txt")), r = list(moran = moran)),
  "pair classes" = list(cli = c("--pair-classes", example_file("classes.txt")),
                        r = list(pair_classes = pair_classes)),
  "maximum distance" = list(cli = c("--max-distance", 60), r = list(max_distance = 60)),
  "equal frequencies" = list(cli = c("--equal-frequency", "--classes", 9),
                             r = list(equal_frequency = TRUE, classes = 9)),
  "equal frequencies within a distance" = list(
    cli = c("--equal-frequency", "--max-distance", 50),
    r = list(equal_frequency = TRUE, max_distance = 50)),
  "Spearman given" = list(cli = c("--spearman", -0.25), r = list(spearman = -0.25)),
  "Spearman from the ranks" = list(cli = "--rank", r = list(rank = TRUE)))

test_that("a test of the example is the program's under every class scheme and option", {
  for (name in names(example_runs)) {
    run <- example_runs[[name]]
    json <- program_json(c(run$cli, example_file("sites.csv")))
    found <- do.call(sacorr_test, c(list(sites$moisture, sites$cover, sites[, c("x", "y")]), run$r))
    expect_test_is_programs(found, json)
  }
})

test_that("a correlogram is the program's for either variable of the example", {
  for (name in c("Sturges' classes", "limits", "pair classes", "equal frequencies")) {
    run <- example_runs[[name]]
    json <- program_json(c(run$cli, example_file("sites.csv")))
    for (v in 1:2) {
      values <- sites[[c("moisture", "cover")[v]]]
      found <- do.call(sacorr_correlogram, c(list(values, sites[, c("x", "y")]), run$r))
      expect_correlogram_is_programs(found, json, v)
    }
  }
})

test_that("a seeded survey of 400 units, the matrix products at their largest, is the program's", {
  units <- survey(400, seed = 36)
  path <- write_units(units)
  for (run in list(list(cli = character(), r = list()),
                   list(cli = c("--rank", "--classes", 20), r = list(rank = TRUE, classes = 20)))) {
    found <- do.call(sacorr_test, c(list(units$v1, units$v2, units[, c("x", "y")]), run$r))
    expect_test_is_programs(found, program_json(c(run$cli, path)))
  }
})

test_that("a seeded survey of 5,000 units, through the pair passes, is the program's", {
  units <- survey(5000, seed = 5000)
  path <- write_units(units)
  for (run in list(list(cli = character(), r = list()),
                   list(cli = c("--spearman", 0.3, "--max-distance", 40),
                        r = list(spearman = 0.3, max_distance = 40)),
                   list(cli = c("--equal-frequency", "--classes", 30),
                        r = list(equal_frequency = TRUE, classes = 30)))) {
    found <- do.call(sacorr_test, c(list(units$v1, units$v2, units[, c("x", "y")], threads = 2),
                                    run$r))
    expect_test_is_programs(found, program_json(c(run$cli, path), large = TRUE))
  }
})

# The program's JSON of many variables as sacorr_test_all()'s table of pairs.
expected_pairs <- function(json, ranked) {
  p <- json$pairs
  frame <- data.frame(a = vapply(p, function(e) e$a, ""), b = vapply(p, function(e) e$b, ""),
                      r = json_column(p, function(e) e$r), df = json_column(p, function(e) e$df),
                      F = json_column(p, function(e) e$f), prob = json_column(p, function(e) e$prob),
                      p.value = json_column(p, function(e) e$p_value),
                      p_holm = json_column(p, function(e) e$p_holm),
                      effective_n = json_column(p, function(e) e$effective_n),
                      naive_df = json_column(p, function(e) e$naive$df),
                      naive_F = json_column(p, function(e) e$naive$f),
                      naive_p.value = json_column(p, function(e) e$naive$p_value))
  if (ranked) {
    frame$spearman_r <- json_column(p, function(e) e$spearman$r)
    frame$spearman_F <- json_column(p, function(e) e$spearman$f)
    frame$spearman_prob <- json_column(p, function(e) e$spearman$prob)
    frame$spearman_p.value <- json_column(p, function(e) e$spearman$p_value)
    frame$spearman_p_holm <- json_column(p, function(e) e$spearman$p_holm)
  }
  frame
}

expect_pairs_are_programs <- function(found, json, ranked) {
  expect_identical(data.frame(as.list(found)), expected_pairs(json, ranked))
  correlograms <- attr(found, "correlograms")
  expect_identical(names(correlograms), vapply(json$variables, identity, ""))
  for (v in seq_along(correlograms)) expect_correlogram_is_programs(correlograms[[v]], json, v)
}

test_that("every pair of many variables is the program's, with and without ranks", {
  soils <- read.csv(example_file("soils.csv"))
  columns <- c("elevation", "moisture", "ph", "sand", "nitrogen", "cover")
  for (rank in c(FALSE, TRUE)) {
    json <- program_json(c("--columns", paste(c("x", "y", columns), collapse = ","),
                           if (rank) "--rank", example_file("soils.csv")))
    expect_pairs_are_programs(sacorr_test_all(soils, columns, c("x", "y"), rank = rank), json,
                              rank)
  }
  units <- survey(3000, seed = 7, more = 4L)
  columns <- c("v1", "v2", paste0("w", 1:4))
  json <- program_json(c("--columns", paste(c("x", "y", columns), collapse = ","),
                         "--equal-frequency", write_units(units)), large = TRUE)
  found <- sacorr_test_all(units, columns, units[, c("x", "y")], equal_frequency = TRUE)
  expect_pairs_are_programs(found, json, FALSE)
})

test_that("great-circle distances are the program's, from longitudes and latitudes or sf points", {
  stations <- read.csv(example_file("stations.csv"))
  lon_lat <- as.matrix(stations[, c("lon", "lat")])
  for (run in list(list(cli = character(), r = list()),
                   list(cli = c("--max-distance", 900), r = list(max_distance = 900)),
                   list(cli = c("--equal-frequency", "--classes", 8),
                        r = list(equal_frequency = TRUE, classes = 8)))) {
    json <- program_json(c("--great-circle", "-c", "lon,lat,july_temperature,ring_growth",
                           run$cli, example_file("stations.csv")))
    found <- do.call(sacorr_test, c(list(stations$july_temperature, stations$ring_growth, lon_lat,
                                         great_circle = TRUE), run$r))
    expect_test_is_programs(found, json)
    expect_identical(found$distance_unit, json$distance_unit)
  }
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(stations, coords = c("lon", "lat"), crs = 4326)
  json <- program_json(c("--great-circle", "-c", "lon,lat,july_temperature,ring_growth",
                         example_file("stations.csv")))
  expect_test_is_programs(sacorr_test(stations$july_temperature, stations$ring_growth, points),
                          json)
})
