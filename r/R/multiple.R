# sacorr_multiple_test(): the modified F test of a response's multiple correlation with its
# predictors, an htest object with the correlograms of the response and of its fitted values.

# The predictors as unit columns: a vector is one, a matrix or a data frame a column each,
# labelled by its name as the command line names a variable ('ph'), else by its place (x[, 2]).
predictor_columns <- function(x) {
  if (is.matrix(x) || is.data.frame(x)) {
    names <- colnames(x)
    return(lapply(seq_len(NCOL(x)), function(k) {
      label <- if (is.null(names) || is.na(names[k]) || names[k] == "") sprintf("x[, %d]", k)
               else encodeString(names[k], quote = "'")
      unit_column(x[, k, drop = TRUE], label)
    }))
  }
  if (is.null(x)) return(list())
  list(unit_column(x, "x"))
}

sacorr_multiple_test <- function(y, x, coords, classes = NULL, limits = NULL,
                                 pair_classes = NULL, great_circle = NULL, max_distance = NULL,
                                 equal_frequency = FALSE, missing = c("refuse", "drop"),
                                 threads = NULL, permutations = NULL, seed = NULL) {
  data.name <- paste(expression_text(substitute(y)), "on", expression_text(substitute(x)))
  scheme <- scheme_of(great_circle, max_distance, equal_frequency, limits, pair_classes)
  permuted <- permutation_options(permutations, seed)
  found <- coordinates_of(coords)
  scheme <- settled_scheme(scheme, found)
  predictors <- predictor_columns(x)
  if (!length(predictors)) refuse(.Call(sacorr_no_predictor))
  data <- units_of(c(list(unit_column(y, "y")), predictors), found, missing)
  refuse_untestable(data, scheme$great_circle, multiple = TRUE)
  computed <- computed_of(data, lapply(data$variables, function(c) c$values), scheme,
                          thread_count(threads), classes, limits, pair_classes = pair_classes,
                          permuted = permuted, multiple = TRUE)
  multiple_result(computed, data, data.name)
}

multiple_result <- function(computed, data, data.name) {
  t <- computed$multiple
  structure(class = c("sacorr_multiple_test", "htest"), list(
    statistic = c(F = t$f),
    parameter = c(df1 = t$df1, df2 = t$df2),
    p.value = t$p_value,
    estimate = c(R = t$r),
    method = "Multiple correlation, modified F test on the effective sample size (Dutilleul, Pelletier and Alpargu)",
    data.name = data.name,
    r_squared = t$r_squared,
    effective_n = t$effective_n,
    predictors = vapply(data$variables[-1L], function(c) c$label, character(1)),
    fitted = computed$fitted,
    correlograms = class_table(computed, c("_y", "_fitted")),
    units = computed$units, pairs = computed$pairs, dropped = data$dropped,
    distance_unit = computed$distance_unit, permutations = computed$permutations))
}

summary.sacorr_multiple_test <- function(object, ...) {
  structure(class = "summary.sacorr_multiple_test",
            list(test = object, classes = object$correlograms))
}

# The class table's columns that summary() shows: each variable's I, z and Holm's p, and with
# permutations the permutation test's Holm's p.
shown_class_columns <- function(suffixes, permuted) {
  each <- c("I", "z", "p_holm", if (permuted) "p_sim_holm")
  c("class", "upper_limit", "mean_distance", "pairs",
    unlist(lapply(suffixes, function(s) paste0(each, s))))
}

classes_heading <- function(unit, permutations) {
  cat("\nDistance classes", if (!is.na(unit)) paste0(" (", unit, ")"),
      ": Moran's I of each variable, its test and Holm's p",
      if (permutations > 0L) sprintf(" (p_sim: of %d permutations)", permutations), "\n", sep = "")
}

print.summary.sacorr_multiple_test <- function(x, digits = max(3L, getOption("digits") - 3L),
                                               ...) {
  t <- x$test
  cat("\n", t$method, "\n\n", sep = "")
  cat(sprintf("R = %s, R^2 = %s, n' = %s of %d units, %d predictor%s (%s)\n",
              format(t$estimate, digits = digits), format(t$r_squared, digits = digits),
              format(t$effective_n, digits = digits), t$units, length(t$predictors),
              if (length(t$predictors) == 1L) "" else "s", paste(t$predictors, collapse = ", ")))
  cat(sprintf("F = %s on df1 = %s and df2 = %s, %s\n", format(t$statistic, digits = digits),
              format(t$parameter[[1L]], digits = digits),
              format(t$parameter[[2L]], digits = digits), p_text(t$p.value, digits)))
  classes_heading(t$distance_unit, t$permutations)
  shown <- x$classes[, shown_class_columns(c("_y", "_fitted"), t$permutations > 0L)]
  print(shown, digits = digits, row.names = FALSE)
  invisible(x)
}

as.data.frame.sacorr_multiple_test <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(R = x$estimate[[1L]], R_squared = x$r_squared, predictors = length(x$predictors),
             effective_n = x$effective_n, F = x$statistic[[1L]], df1 = x$parameter[[1L]],
             df2 = x$parameter[[2L]], p.value = x$p.value, units = x$units,
             classes = nrow(x$correlograms), row.names = row.names)
}
