# The correlograms in base graphics, with the marks of the program's SVG plot: Moran's I of each
# class against the mean distance of its pairs (else its upper limit, else its number), a line
# per variable, circles and squares in turn, filled where the class is significant at `alpha`
# after Holm's correction (of the permutation tests' p when permutations were asked for) and
# open otherwise; the line I = 0; each class's pairs as a grey bar in
# a strip below, with its count.

plot_colours <- c("#1f77b4", "#d62728", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                  "#17becf")

# Where the classes stand on the distance axis, and the axis' title.
class_positions <- function(mean_distance, upper, unit) {
  titled <- function(what) if (is.na(unit)) what else sprintf("%s (%s)", what, unit)
  if (all(is.finite(mean_distance))) return(list(at = mean_distance, title = titled("mean distance")))
  if (all(is.finite(upper))) return(list(at = upper, title = titled("upper limit")))
  list(at = seq_along(upper), title = "class")
}

# series: a list of list(name, moran, p_holm); classes: upper_limit, mean_distance and pairs.
# Returns, invisibly, the marks drawn: a data frame of each series' points (variable, class, at,
# I, filled).
draw_correlograms <- function(series, classes, unit, alpha, main, ...) {
  where <- class_positions(classes$mean_distance, classes$upper_limit, unit)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, ncol = 1L), heights = c(3, 1))
  graphics::par(mar = c(0.5, 4.5, 3, 1))
  values <- unlist(lapply(series, function(s) s$moran))
  range_i <- range(c(0, values[is.finite(values)]))
  graphics::plot(where$at, rep(NA_real_, length(where$at)), ylim = range_i, xaxt = "n",
                 xlab = "", ylab = "Moran's I", main = main, ...)
  graphics::abline(h = 0, col = "grey50")
  for (v in seq_along(series)) {
    s <- series[[v]]
    colour <- plot_colours[(v - 1L) %% length(plot_colours) + 1L]
    significant <- !is.na(s$p_holm) & s$p_holm <= alpha
    shape <- if (v %% 2L == 1L) 21L else 22L
    graphics::lines(where$at, s$moran, col = colour)
    graphics::points(where$at, s$moran, pch = shape, col = colour,
                     bg = ifelse(significant, colour, "white"))
  }
  graphics::legend("topright", legend = vapply(series, function(s) s$name, character(1)),
                   col = plot_colours[(seq_along(series) - 1L) %% length(plot_colours) + 1L],
                   pch = ifelse(seq_along(series) %% 2L == 1L, 21L, 22L),
                   pt.bg = plot_colours[(seq_along(series) - 1L) %% length(plot_colours) + 1L],
                   lty = 1, bty = "n")
  graphics::par(mar = c(4.5, 4.5, 0.5, 1))
  graphics::plot(where$at, classes$pairs, type = "h", lwd = 6, lend = 1, col = "#bbbbbb",
                 ylim = c(0, max(classes$pairs) * 1.3), xlab = where$title, ylab = "pairs",
                 yaxt = "n")
  graphics::text(where$at, classes$pairs, labels = format(classes$pairs, scientific = FALSE,
                                                          trim = TRUE),
                 pos = 3, cex = 0.7)
  invisible(do.call(rbind, lapply(series, function(s) {
    data.frame(variable = s$name, class = seq_along(s$moran), at = where$at, I = s$moran,
               filled = !is.na(s$p_holm) & s$p_holm <= alpha)
  })))
}

# The Holm's p that marks a class of a table's variable (suffix s): the permutation test's when
# permutations were asked for, as the SVG plot marks them.
marking_holm <- function(table, s, permutations) {
  table[[paste0(if (isTRUE(permutations > 0L)) "p_sim_holm" else "p_holm", s)]]
}

# The series of a class table's two variables (suffixes "_x" and "_y", say) named as given.
table_series <- function(classes, suffixes, names, permutations) {
  lapply(seq_along(suffixes), function(v) {
    list(name = names[v], moran = classes[[paste0("I", suffixes[v])]],
         p_holm = marking_holm(classes, suffixes[v], permutations))
  })
}

plot.sacorr_test <- function(x, alpha = 0.05, main = NULL, ...) {
  classes <- x$correlograms
  if (is.null(main)) {
    main <- sprintf("r = %.4f, df = %.2f, p = %s", x$estimate, x$parameter,
                    format.pval(x$p.value, digits = 3))
  }
  series <- table_series(classes, c("_x", "_y"), c("x", "y"), x$permutations)
  draw_correlograms(series, classes, x$distance_unit, alpha, main, ...)
}

plot.sacorr_multiple_test <- function(x, alpha = 0.05, main = NULL, ...) {
  classes <- x$correlograms
  if (is.null(main)) {
    main <- sprintf("R = %.4f, n' = %.2f, p = %s", x$estimate, x$effective_n,
                    format.pval(x$p.value, digits = 3))
  }
  series <- table_series(classes, c("_y", "_fitted"), c("y", "fitted"), x$permutations)
  draw_correlograms(series, classes, x$distance_unit, alpha, main, ...)
}

plot.sacorr_correlogram <- function(x, alpha = 0.05, main = "Moran's I correlogram", ...) {
  series <- list(list(name = "I", moran = x$I,
                      p_holm = marking_holm(x, "", attr(x, "permutations"))))
  draw_correlograms(series, x, attr(x, "distance_unit"), alpha, main, ...)
}

plot.sacorr_pairs <- function(x, alpha = 0.05, main = "Moran's I correlograms", ...) {
  correlograms <- attr(x, "correlograms")
  shown <- utils::head(correlograms, length(plot_colours))
  series <- lapply(names(shown), function(name) {
    list(name = name, moran = shown[[name]]$I,
         p_holm = marking_holm(shown[[name]], "", attr(x, "permutations")))
  })
  draw_correlograms(series, correlograms[[1L]], attr(x, "distance_unit"), alpha, main, ...)
}
