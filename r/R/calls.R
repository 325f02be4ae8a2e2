# The package's calls: the command line's run, step by step, on the same engine. The data are
# checked and converted once (inputs.R, coords.R), the engine says whether they can give a test
# at all, the class count follows the command line's rules, and the engine computes the
# correlograms, df, r, the corrected and uncorrected tests and the tests of the classes; nothing
# of a statistic is computed here.

engine_constants <- local({
  found <- NULL
  function() {
    if (is.null(found)) found <<- .Call(sacorr_constants)
    found
  }
})

# The options of distances and class schemes, checked as the command line checks them before it
# reads any data.
scheme_of <- function(great_circle, max_distance, equal_frequency, limits, pair_classes) {
  scheme <- list(great_circle = flag_or_null(great_circle, "great_circle"),
                 max_distance = max_distance_of(max_distance),
                 equal_frequency = flag(equal_frequency, "equal_frequency"))
  conflict <- .Call(sacorr_scheme_conflict, scheme$equal_frequency, scheme$max_distance,
                    !is.null(limits), !is.null(pair_classes))
  if (!is.null(conflict)) refuse(conflict)
  scheme
}

# The units kept: their coordinates and variables (columns as inputs.R makes them), the positions
# (from 1) of the units left out and of those kept.
units_of <- function(variables, found, missing) {
  drop <- drops_missing(missing)
  kept <- complete_units(c(list(found$x, found$y), variables), drop)
  given <- length(found$x$values)
  list(x = kept$columns[[1L]], y = kept$columns[[2L]], variables = kept$columns[-(1:2)],
       dropped = kept$dropped,
       positions = if (length(kept$dropped)) seq_len(given)[-kept$dropped] else seq_len(given))
}

# How the run layer's messages name the data's places and variables.
naming_of <- function(data) {
  list(positions = as.integer(data$positions),
       coordinates = c(data$x$label, data$y$label),
       labels = vapply(data$variables, function(c) c$label, character(1)))
}

refuse_untestable <- function(data, great_circle, correlation = TRUE, multiple = FALSE) {
  naming <- naming_of(data)
  found <- .Call(sacorr_refusal_of_units, data$x$values, data$y$values,
                 lapply(data$variables, function(c) c$values), great_circle, !correlation,
                 naming$positions, naming$coordinates, naming$labels, multiple)
  if (is.null(found)) return(invisible())
  message <- found[2L]
  if (found[1L] == "too_few_units" && length(data$dropped)) {
    message <- sprintf("%s (%d with a missing value left out)", message, length(data$dropped))
  }
  refuse(message)
}

# The class count and the vectors of the options, by the command line's rules: the count given,
# or the number of limits or of Moran's I coefficients given (which must then agree), else
# Sturges' rule on the number of pairs in classes.
class_options <- function(data, scheme, threads, classes, limits, moran, pair_classes) {
  counts <- integer()
  upper <- given <- NULL
  if (!is.null(limits)) {
    upper <- class_values(limits, "limits")
    counts[["limits"]] <- length(upper)
  }
  if (!is.null(moran)) {
    if (NCOL(moran) != 2L || !(is.matrix(moran) || is.data.frame(moran))) {
      refuse("moran: a two-column matrix or data frame of Moran's I, a row per class, is needed")
    }
    given <- list(class_values(moran[, 1L, drop = TRUE], "moran[, 1]"),
                  class_values(moran[, 2L, drop = TRUE], "moran[, 2]"))
    counts[["moran"]] <- length(given[[1L]])
  }
  if (!is.null(classes)) {
    count <- class_count_of(classes)
    for (role in names(counts)) {
      if (counts[[role]] != count) {
        refuse(sprintf("classes = %d, but %s has %d classes", count, role, counts[[role]]))
      }
    }
  } else if (length(unique(counts)) > 1L) {
    refuse(sprintf("moran has %d classes, but limits has %d", counts[["moran"]], counts[["limits"]]))
  } else if (length(counts)) {
    count <- counts[[1L]]
  } else {
    count <- .Call(sacorr_class_count, data$x$values, data$y$values, scheme$max_distance,
                   scheme$great_circle, threads)
    if (is.character(count)) refuse(count)
  }
  pairs <- if (is.null(pair_classes)) NULL
           else pair_classes_of(pair_classes, length(data$x$values), count)
  list(count = count, upper = upper, moran = given, pair_classes = pairs)
}

notice_classes <- c(left_out = "sacorr_pairs_left_out", merged = "sacorr_classes_merged")

# The run layer's run of the variables, with the class count and the options settled as the
# command line settles them: the correlograms, the tests of every pair and each class (with
# their permutation tests when `permuted` counts any), or with `multiple` the test of the first
# variable's multiple correlation with the others; the notices of the run said as warnings of
# their own classes.
computed_of <- function(data, variables, scheme, threads, classes, limits = NULL, moran = NULL,
                        pair_classes = NULL, spearman = NULL, correlogram_only = FALSE,
                        permuted = permutation_options(NULL, NULL), multiple = FALSE) {
  options <- class_options(data, scheme, threads, classes, limits, moran, pair_classes)
  computed <- .Call(sacorr_compute, data$x$values, data$y$values, variables, options$count,
                    options$upper, options$moran, options$pair_classes, scheme$equal_frequency,
                    scheme$max_distance, scheme$great_circle, threads, spearman,
                    correlogram_only, naming_of(data), permuted$count, permuted$seed, multiple)
  if (!is.null(computed$refused)) {
    refuse(computed$refused, if (computed$memory) "sacorr_memory_error" else "sacorr_error")
  }
  for (k in seq_along(computed$notices$kind)) {
    warning(structure(class = c(notice_classes[[computed$notices$kind[k]]], "sacorr_notice",
                                "warning", "condition"),
                      list(message = computed$notices$message[k], call = NULL)))
  }
  # A run of the classes of every pair given has no mean distances: NA, as the JSON's null.
  if (!length(computed$mean_distance)) computed$mean_distance <- rep(NA_real_, length(computed$card))
  computed$distance_unit <- if (scheme$great_circle) "km" else NA_character_
  computed$permutations <- permuted$count
  computed
}

settled_scheme <- function(scheme, found) {
  scheme$great_circle <- great_circle_of(scheme$great_circle, found)
  scheme
}

# The fields of a class's test of its Moran's I, as the engine gives them, and those of its
# permutation test when permutations were asked for.
class_test_fields <- c("expected", "variance_normal", "variance_randomised", "z", "p", "p_holm")
permuted_fields <- c("p_sim", "p_sim_holm")

tested_fields <- function(computed) {
  if (computed$permutations > 0L) c(class_test_fields, permuted_fields) else class_test_fields
}

# A data frame of columns of one length, made directly: data.frame()'s checks of names and
# lengths would cost a call more than the results of a few hundred units.
frame_of <- function(columns, class = "data.frame") {
  structure(columns, class = class, row.names = c(NA_integer_, -length(columns[[1L]])))
}

# An argument's expression as text, for data.name.
expression_text <- function(expression) {
  paste(deparse(expression, width.cutoff = 500L, backtick = TRUE, control = NULL), collapse = " ")
}
