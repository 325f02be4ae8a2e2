# Bad input is an R error in the command line's words, positions (from 1) and arguments' names in
# place of lines; the notices are warnings of their own classes.

sites <- read.csv(example_file("sites.csv"))
xy <- sites[, c("x", "y")]
with_value <- function(values, at, value) {
  values[at] <- value
  values
}
# The coordinates with x missing at the units `at`.
x_missing <- function(at) {
  coords <- xy
  coords$x[at] <- NA
  coords
}

test_that("bad data are refused, naming the first place at fault", {
  cases <- list(
    list(x = with_value(sites$moisture, 4, NA), y = sites$cover, coords = xy,
         message = 'position 4, column x: missing value (missing = "drop" leaves out the units that have one)'),
    list(x = with_value(sites$moisture, 9, NA), y = with_value(sites$cover, 4, NA),
         coords = x_missing(2),
         message = 'position 2, column coords[, \'x\']: missing value (2 more in the columns used; missing = "drop" leaves out the units that have one)'),
    list(x = sites$moisture, y = with_value(sites$cover, 7, -Inf), coords = xy,
         message = "position 7, column y: -Inf is infinite; only finite numbers are taken"),
    list(x = with_value(sites$moisture, 3, Inf), y = with_value(sites$cover, 2, NA), coords = xy,
         message = "position 3, column x: Inf is infinite; only finite numbers are taken"),
    list(x = as.character(sites$moisture), y = sites$cover, coords = xy,
         message = "position 1, column x: '14.357' is not a number"),
    list(x = sites$moisture, y = factor(sites$cover), coords = xy,
         message = "position 1, column y: '8.774' is not a number"),
    list(x = sites$moisture, y = sites$cover > 9, coords = xy,
         message = "position 1, column y: FALSE is not a number"),
    list(x = sites$moisture[-1], y = sites$cover, coords = xy,
         message = "x has 59 values, but coords[, 'x'] has 60"),
    list(x = sites$moisture, y = rep(2.5, 60), coords = xy,
         message = "variable y has the same value at every unit; it has no correlation to test"),
    list(x = sites$moisture[1:2], y = sites$cover[1:2], coords = xy[1:2, ],
         message = "2 units; at least 3 are needed"),
    list(x = sites$moisture, y = sites$cover, coords = cbind(rep(1, 60), rep(2, 60)),
         message = "every unit is at the same place; no distance separates them"),
    list(x = sites$moisture, y = sites$cover, coords = as.matrix(sites),
         message = "coords: two columns are needed, not 4"))
  for (case in cases) {
    expect_error(sacorr_test(case$x, case$y, case$coords), case$message, fixed = TRUE,
                 class = "sacorr_error")
  }
  expect_error(sacorr_correlogram(rep(1, 60), xy),
               "variable x has the same value at every unit; it has no correlogram", fixed = TRUE)
  stations <- read.csv(example_file("stations.csv"))
  far <- stations[, c("lon", "lat")]
  far$lon[5] <- 400
  expect_error(sacorr_test(stations$july_temperature, stations$ring_growth, far,
                           great_circle = TRUE),
               "position 5, column coords[, 'lon']: longitude 400 is outside [-360, 360]",
               fixed = TRUE)
})

test_that("options that disagree or are out of range are refused in the program's words", {
  cases <- list(
    list(args = list(limits = c(10, 20), max_distance = 50),
         message = "max_distance and limits both make the classes; give one of them"),
    list(args = list(rank = TRUE, spearman = 0.2),
         message = "rank and spearman both give the Spearman coefficient; use one of them"),
    list(args = list(spearman = 1.5),
         message = "spearman: 1.5 is not a correlation coefficient (from -1 to 1)"),
    list(args = list(classes = 0), message = "classes: at least 1 class is needed"),
    list(args = list(classes = 5, limits = c(10, 20, 30)),
         message = "classes = 5, but limits has 3 classes"),
    list(args = list(max_distance = 0.5),
         message = "max_distance = 0.5: no pair of units is that close; no class holds a pair"),
    list(args = list(missing = "keep"), message = 'missing: "keep" is neither "refuse" nor "drop"'),
    list(args = list(pair_classes = rep(1, 10)),
         message = "pair_classes: 1770 classes in pair order, or a 60 x 60 matrix, are needed"))
  for (case in cases) {
    expect_error(do.call(sacorr_test, c(list(sites$moisture, sites$cover, xy), case$args)),
                 case$message, fixed = TRUE, class = "sacorr_error")
  }
})

test_that("missing = \"drop\" leaves the units out, says how many, and tests the rest", {
  x <- with_value(sites$moisture, c(4, 9), NA)
  coords <- x_missing(17)
  expect_message(found <- sacorr_test(x, sites$cover, coords, missing = "drop"),
                 "3 units with a missing value left out (positions 4, 9 and 17)", fixed = TRUE,
                 class = "sacorr_units_dropped")
  kept <- -c(4, 9, 17)
  expected <- sacorr_test(sites$moisture[kept], sites$cover[kept], xy[kept, ])
  expect_identical(found$dropped, c(4L, 9L, 17L))
  expect_identical(found[c("estimate", "parameter", "p.value", "correlograms")],
                   expected[c("estimate", "parameter", "p.value", "correlograms")])
  expect_error(suppressMessages(sacorr_test(c(1, NA, 3, NA), c(1, 2, 3, 5), cbind(1:4, c(2, 1, 4, 3)),
                                            missing = "drop")),
               "2 units; at least 3 are needed (2 with a missing value left out)", fixed = TRUE)
})

test_that("the notices are warnings of their own classes, which handlers tell apart", {
  caught <- character()
  keep <- function(w) {
    caught[[length(caught) + 1L]] <<- paste(setdiff(class(w), c("warning", "condition")), collapse = " ")
    invokeRestart("muffleWarning")
  }
  withCallingHandlers(sacorr_test(sites$moisture, sites$cover, xy, limits = c(10, 20, 40)),
                      sacorr_pairs_left_out = keep)
  expect_identical(caught, "sacorr_pairs_left_out sacorr_notice")
  expect_warning(sacorr_test(sites$moisture, sites$cover, xy, limits = c(10, 20, 40)),
                 "limits: 1070 of 1770 pairs are farther apart than the largest limit and belong to no class; they are left out of the correlograms and df",
                 fixed = TRUE, class = "sacorr_notice")
  # Units on a grid: many pairs at one distance, whose equal-frequency limits coincide.
  grid <- expand.grid(x = 1:4, y = 1:4)
  set.seed(3)
  expect_warning(sacorr_correlogram(stats::rnorm(16), grid, equal_frequency = TRUE, classes = 12),
                 class = "sacorr_classes_merged")
})

test_that("columns named as a longitude and a latitude say how they are taken", {
  stations <- read.csv(example_file("stations.csv"))
  lon_lat <- stations[, c("lon", "lat")]
  expect_warning(sacorr_test(stations$july_temperature, stations$ring_growth, lon_lat),
                 "coords: columns 'lon' and 'lat' (x and y) are named as a longitude and a latitude, but the distances are planar",
                 fixed = TRUE, class = "sacorr_geographic_names")
  expect_no_warning(sacorr_test(stations$july_temperature, stations$ring_growth, lon_lat,
                                great_circle = FALSE))
  expect_error(sacorr_test(stations$july_temperature, stations$ring_growth, lon_lat[, 2:1],
                           great_circle = TRUE),
               "coords: columns 'lat' and 'lon' (x and y) are named as a latitude and a longitude; great_circle = TRUE takes x as the longitude",
               fixed = TRUE)
})

test_that("sf points give their coordinates, their system the kind of distances", {
  skip_if_not_installed("sf")
  stations <- read.csv(example_file("stations.csv"))
  lon_lat <- as.matrix(stations[, c("lon", "lat")])
  points <- sf::st_as_sf(stations, coords = c("lon", "lat"), crs = 4326)
  on_sphere <- sacorr_test(stations$july_temperature, stations$ring_growth, lon_lat,
                           great_circle = TRUE)
  expect_identical(sacorr_test(stations$july_temperature, stations$ring_growth, points)[-6],
                   on_sphere[-6])
  expect_identical(
    sacorr_test(stations$july_temperature, stations$ring_growth, sf::st_geometry(points),
                great_circle = FALSE)$estimate,
    sacorr_test(stations$july_temperature, stations$ring_growth, unname(lon_lat))$estimate)
  projected <- sf::st_as_sf(sites, coords = c("x", "y"), crs = 32633)
  planar <- sacorr_test(sites$moisture, sites$cover, projected)
  expect_identical(planar$correlograms, sacorr_test(sites$moisture, sites$cover, xy)$correlograms)
  expect_error(sacorr_test(sites$moisture, sites$cover, projected, great_circle = TRUE),
               "is not longitude and latitude; great_circle = TRUE takes longitudes and latitudes",
               fixed = TRUE)
  shapes <- sf::st_sfc(c(lapply(1:4, function(k) sf::st_point(c(k, k %% 3))),
                         list(sf::st_polygon(list(rbind(c(0, 0), c(1, 0), c(1, 1), c(0, 0)))))))
  expect_error(sacorr_correlogram(c(1, 4, 2, 5, 3), shapes),
               "position 5, column coords: a POLYGON, not a point", fixed = TRUE)
  empty <- sf::st_sfc(c(lapply(1:5, function(k) sf::st_point(c(k, k %% 3))), list(sf::st_point())))
  expect_error(sacorr_correlogram(c(1, 4, 2, 5, 3, 6), empty),
               "position 6, column coords (the points' x): missing value", fixed = TRUE)
})
