# sacorr_correlogram() and sacorr_test_all(): one variable's correlogram with its class tests,
# and the test of every pair of many variables.

sacorr_correlogram <- function(x, coords, classes = NULL, limits = NULL, pair_classes = NULL,
                               great_circle = NULL, max_distance = NULL, equal_frequency = FALSE,
                               missing = c("refuse", "drop"), threads = NULL,
                               permutations = NULL, seed = NULL) {
  scheme <- scheme_of(great_circle, max_distance, equal_frequency, limits, pair_classes)
  permuted <- permutation_options(permutations, seed)
  found <- coordinates_of(coords)
  scheme <- settled_scheme(scheme, found)
  data <- units_of(list(unit_column(x, "x")), found, missing)
  refuse_untestable(data, scheme$great_circle, correlation = FALSE)
  values <- data$variables[[1L]]$values
  # The engine gives the correlograms of two variables with their df: the same one twice.
  computed <- computed_of(data, list(values, values), scheme, thread_count(threads), classes,
                          limits, pair_classes = pair_classes, correlogram_only = TRUE,
                          permuted = permuted)
  correlogram_frame(computed, 1L, data$dropped, computed$units)
}

# Variable v's correlogram as a data frame of class sacorr_correlogram.
correlogram_frame <- function(computed, v, dropped, units) {
  tests <- computed$class_tests[[v]]
  frame <- frame_of(c(list(class = seq_along(computed$card), upper_limit = computed$upper,
                           mean_distance = computed$mean_distance, pairs = computed$card,
                           I = computed$moran[[v]]), tests[tested_fields(computed)]),
                    class = c("sacorr_correlogram", "data.frame"))
  structure(frame, units = units, dropped = dropped, distance_unit = computed$distance_unit,
            permutations = computed$permutations)
}

# A table's column by name or by number (from 1), as the argument `role` names it.
table_column <- function(data, label, role) {
  if (is.character(label)) {
    if (!label %in% colnames(data)) {
      refuse(sprintf("%s: no column '%s' in the data; its columns are %s", role, label,
                     paste(encodeString(colnames(data), quote = "'"), collapse = ", ")))
    }
    return(data[, label, drop = TRUE])
  }
  number <- whole_number(label, role)
  if (number < 1 || number > NCOL(data)) {
    refuse(sprintf("%s: column %d: the data have %d columns", role, as.integer(number), NCOL(data)))
  }
  data[, number, drop = TRUE]
}

# The variables' names: the columns' names, or as the command line names the variables of a file
# without a header, Variable 1, Variable 2, ...
variable_names <- function(data, columns) {
  if (is.character(columns)) return(columns)
  names <- colnames(data)[columns]
  if (is.null(names)) sprintf("Variable %d", seq_along(columns)) else names
}

sacorr_test_all <- function(data, columns, coords, classes = NULL, limits = NULL,
                            pair_classes = NULL, rank = FALSE, great_circle = NULL,
                            max_distance = NULL, equal_frequency = FALSE,
                            missing = c("refuse", "drop"), threads = NULL,
                            permutations = NULL, seed = NULL) {
  scheme <- scheme_of(great_circle, max_distance, equal_frequency, limits, pair_classes)
  permuted <- permutation_options(permutations, seed)
  rank <- flag(rank, "rank")
  drop <- drops_missing(missing)
  if (!(is.data.frame(data) || is.matrix(data))) {
    refuse(sprintf("data: a data frame or a matrix is needed, not %s", class(data)[1L]))
  }
  if (!(is.character(columns) || is.numeric(columns)) || length(columns) < 2L) {
    refuse(sprintf("columns: at least 2 variables are needed, not %d", length(columns)))
  }
  names <- variable_names(data, columns)
  variables <- lapply(seq_along(columns), function(k) {
    unit_column(table_column(data, columns[[k]], "columns"), encodeString(names[k], quote = "'"))
  })
  found <- if ((is.character(coords) || is.numeric(coords)) && is.null(dim(coords)) &&
               length(coords) == 2L) {
    labels <- variable_names(data, coords)
    list(x = unit_column(table_column(data, coords[[1L]], "coords"), encodeString(labels[1L], quote = "'")),
         y = unit_column(table_column(data, coords[[2L]], "coords"), encodeString(labels[2L], quote = "'")),
         names = labels, longlat = NA, crs = NULL)
  } else {
    coordinates_of(coords)
  }
  scheme <- settled_scheme(scheme, found)
  units <- units_of(variables, found, if (drop) "drop" else "refuse")
  refuse_untestable(units, scheme$great_circle)
  computed <- computed_of(units, lapply(units$variables, function(c) c$values), scheme,
                          thread_count(threads), classes, limits, pair_classes = pair_classes,
                          spearman = if (rank) "rank" else NULL, permuted = permuted)
  pairs_frame(computed, names, units$dropped)
}

pairs_frame <- function(computed, names, dropped) {
  t <- computed$tests
  columns <- list(a = names[t$a], b = names[t$b], r = t$r, df = t$df, F = t$f, prob = t$prob,
                  p.value = t$p_value, p_holm = t$p_holm, effective_n = t$effective_n,
                  naive_df = t$naive_df, naive_F = t$naive_f, naive_p.value = t$naive_p_value)
  if (!is.null(t$spearman)) {
    s <- t$spearman
    columns <- c(columns, list(spearman_r = s$r, spearman_F = s$f, spearman_prob = s$prob,
                               spearman_p.value = s$p_value, spearman_p_holm = s$p_holm))
  }
  correlograms <- lapply(seq_along(names), function(v) {
    correlogram_frame(computed, v, dropped, computed$units)
  })
  names(correlograms) <- names
  structure(frame_of(columns, class = c("sacorr_pairs", "data.frame")), correlograms = correlograms,
            units = computed$units, dropped = dropped, distance_unit = computed$distance_unit,
            permutations = computed$permutations)
}
