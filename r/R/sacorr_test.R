# sacorr_test(): the corrected test of two variables, an htest object with the correlograms beside it.
sacorr_test <- function(x, y, coords, classes = NULL, limits = NULL, moran = NULL,
                        pair_classes = NULL, spearman = NULL, rank = FALSE, great_circle = NULL,
                        max_distance = NULL, equal_frequency = FALSE,
                        missing = c("refuse", "drop"), threads = NULL, permutations = NULL,
                        seed = NULL) {
  data.name <- paste(expression_text(substitute(x)), "and", expression_text(substitute(y)))
  scheme <- scheme_of(great_circle, max_distance, equal_frequency, limits, pair_classes)
  permuted <- permutation_options(permutations, seed, moran)
  found <- coordinates_of(coords)
  scheme <- settled_scheme(scheme, found)
  data <- units_of(list(unit_column(x, "x"), unit_column(y, "y")), found, missing)
  refuse_untestable(data, scheme$great_circle)
  rank <- flag(rank, "rank")
  if (rank && !is.null(spearman)) {
    refuse("rank and spearman both give the Spearman coefficient; use one of them")
  }
  spearman <- spearman_of(spearman)
  threads <- thread_count(threads)
  computed <- computed_of(data, lapply(data$variables, function(c) c$values), scheme, threads,
                          classes, limits, moran, pair_classes,
                          spearman = if (rank) "rank" else spearman, permuted = permuted)
  test_result(computed, data, data.name, rank, moran_given = !is.null(moran))
}

# The class table of a run of two variables or of a correlogram alone: one row a class, each
# variable's Moran's I and its test as columns of their own.
class_table <- function(computed, suffixes) {
  columns <- list(class = seq_along(computed$card), upper_limit = computed$upper,
                  mean_distance = computed$mean_distance, pairs = computed$card)
  none <- rep(NA_real_, length(computed$card))
  for (v in seq_along(suffixes)) {
    s <- suffixes[v]
    columns[[paste0("I", s)]] <- computed$moran[[v]]
    tests <- if (v <= length(computed$class_tests)) computed$class_tests[[v]] else NULL
    for (field in tested_fields(computed)) {
      columns[[paste0(field, s)]] <- if (is.null(tests)) none else tests[[field]]
    }
  }
  frame_of(columns)
}

test_result <- function(computed, data, data.name, rank, moran_given) {
  tests <- computed$tests
  spearman <- if (is.null(tests$spearman)) NULL else
    list(r = tests$spearman$r, df = tests$spearman$df, f = tests$spearman$f,
         prob = tests$spearman$prob, p.value = tests$spearman$p_value, from_data = rank)
  if (moran_given) computed$class_tests <- list()
  structure(class = c("sacorr_test", "htest"), list(
    statistic = c(F = tests$f),
    parameter = c(df = tests$df),
    p.value = tests$p_value,
    estimate = c(cor = tests$r),
    method = "Pearson's correlation with df corrected for spatial autocorrelation (Dutilleul)",
    data.name = data.name,
    effective_n = tests$effective_n,
    prob = tests$prob,
    naive = list(df = tests$naive_df, f = tests$naive_f, p.value = tests$naive_p_value),
    spearman = spearman,
    correlograms = class_table(computed, c("_x", "_y")),
    units = computed$units, pairs = computed$pairs, dropped = data$dropped,
    distance_unit = computed$distance_unit, permutations = computed$permutations))
}

summary.sacorr_test <- function(object, ...) {
  structure(class = "summary.sacorr_test",
            list(test = object, classes = object$correlograms))
}

# "p-value = 0.0188", or "p-value < 2.2e-16", as print() writes an htest's.
p_text <- function(p, digits, name = "p-value") {
  shown <- format.pval(p, digits = digits)
  paste(name, if (startsWith(shown, "<")) shown else paste("=", shown))
}

print.summary.sacorr_test <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  t <- x$test
  cat("\n", t$method, "\n\n", sep = "")
  cat(sprintf("r = %s, corrected df = %s, F = %s, %s (%s)\n",
              format(t$estimate, digits = digits), format(t$parameter, digits = digits),
              format(t$statistic, digits = digits), p_text(t$p.value, digits),
              p_text(t$prob, digits, "interpolated")))
  cat(sprintf("effective sample size %s of %d units; uncorrected: df = %s, F = %s, %s\n",
              format(t$effective_n, digits = digits), t$units, format(t$naive$df),
              format(t$naive$f, digits = digits), p_text(t$naive$p.value, digits)))
  if (!is.null(t$spearman)) {
    cat(sprintf("Spearman's rho = %s%s, F = %s, %s\n",
                format(t$spearman$r, digits = digits),
                if (t$spearman$from_data) " (from the data)" else " (given)",
                format(t$spearman$f, digits = digits), p_text(t$spearman$p.value, digits)))
  }
  classes_heading(t$distance_unit, t$permutations)
  shown <- x$classes[, shown_class_columns(c("_x", "_y"), t$permutations > 0L)]
  print(shown, digits = digits, row.names = FALSE)
  invisible(x)
}

as.data.frame.sacorr_test <- function(x, row.names = NULL, optional = FALSE, ...) {
  s <- x$spearman
  data.frame(r = x$estimate[[1L]], df = x$parameter[[1L]], F = x$statistic[[1L]],
             prob = x$prob, p.value = x$p.value, effective_n = x$effective_n,
             naive_df = x$naive$df, naive_F = x$naive$f, naive_p.value = x$naive$p.value,
             spearman_r = if (is.null(s)) NA_real_ else s$r,
             spearman_F = if (is.null(s)) NA_real_ else s$f,
             spearman_prob = if (is.null(s)) NA_real_ else s$prob,
             spearman_p.value = if (is.null(s)) NA_real_ else s$p.value,
             units = x$units, classes = nrow(x$correlograms), row.names = row.names)
}
