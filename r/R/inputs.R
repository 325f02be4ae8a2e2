# The user's data made into what the engine takes: numeric vectors of one length with every
# value finite. What cannot be used is refused here, with a message that names the position
# (from 1) and the column of the first value at fault, as the command line names a line and a
# column; the units with a missing value are left out instead when the call asks for it. The
# engine's own refusals follow in calls.R.

# An error of the package: its message, and the class that tells it from R's own errors.
refuse <- function(message, class = "sacorr_error") {
  stop(structure(class = c(class, "sacorr_error", "error", "condition"),
                 list(message = message, call = NULL)))
}

at_position <- function(label, position) {
  sprintf("position %d, column %s", as.integer(position), label)
}

# How a value is shown in a message: text quoted, numbers in their shortest exact form.
shown_value <- function(value) {
  if (is.character(value)) return(encodeString(value, quote = "'"))
  if (is.factor(value)) return(encodeString(as.character(value), quote = "'"))
  format(value, digits = 17L)
}

# A column as double numbers, NA for its missing values, not yet checked for them: numbers
# (double or integer) are taken, logical NA is missing; text, factors and TRUE or FALSE are not
# numbers.
numbers <- function(values, label) {
  if (is.data.frame(values) || (!is.null(dim(values)) && length(dim(values)) > 1L &&
                                NCOL(values) != 1L)) {
    refuse(sprintf("%s: one column of values is needed, not a table of %d columns", label,
                   NCOL(values)))
  }
  if (is.numeric(values) && !is.factor(values)) return(as.double(values))
  if (is.logical(values) && all(is.na(values))) return(rep(NA_real_, length(values)))
  if (is.atomic(values) && !is.null(values)) {
    at <- which(!is.na(values))[1L]
    if (is.na(at)) at <- 1L
    refuse(sprintf("%s: %s is not a number", at_position(label, at), shown_value(values[[at]])))
  }
  refuse(sprintf("%s: a numeric vector is needed, not %s", label, class(values)[1L]))
}

# A numeric vector of an option, every value finite.
option_numbers <- function(values, label) {
  found <- numbers(values, label)
  bad <- which(!is.finite(found))[1L]
  if (!is.na(bad)) {
    if (is.na(found[bad])) refuse(sprintf("%s: missing value", at_position(label, bad)))
    refuse(infinite_words(label, found[bad], bad))
  }
  found
}

infinite_words <- function(label, value, position) {
  sprintf("%s: %s is infinite; only finite numbers are taken", at_position(label, position),
          format(value))
}

# A column of the units: its values and how messages name it.
unit_column <- function(values, label) list(values = numbers(values, label), label = label)

same_length <- function(columns) {
  first <- columns[[1L]]
  for (other in columns[-1L]) {
    if (length(other$values) != length(first$values)) {
      refuse(sprintf("%s has %d values, but %s has %d", other$label, length(other$values),
                     first$label, length(first$values)))
    }
  }
}

# The position and column (from 1) of the first flag set, unit by unit and within a unit column
# by column, as the command line reads a file's records; NULL for none.
first_in_unit_order <- function(flags) {
  at <- which(t(do.call(cbind, flags)))[1L]
  if (is.na(at)) return(NULL)
  k <- length(flags)
  c(position = (at - 1L) %/% k + 1L, column = (at - 1L) %% k + 1L)
}

# "3 units with a missing value left out (positions 4, 9 and 17)", the first ten named, as the
# command line names the lines of the records it leaves out.
dropped_words <- function(dropped) {
  count <- length(dropped)
  shown <- utils::head(dropped, 10L)
  listed <- if (length(shown) == 1L) {
    as.character(shown)
  } else if (count == length(shown)) {
    paste(paste(utils::head(shown, -1L), collapse = ", "), "and", shown[length(shown)])
  } else {
    paste0(paste(shown, collapse = ", "), ", ...")
  }
  sprintf("%d %s with a missing value left out (position%s %s)", count,
          if (count == 1L) "unit" else "units", if (length(shown) > 1L) "s" else "", listed)
}

# The units' columns of one length (x, y and the variables, the command line's order of a
# record's fields) with every value finite. An infinite value is refused wherever it is; a
# missing one is refused, or with `drop` its unit is left out of every column (said by a message
# of class sacorr_units_dropped). Returns the columns kept and the positions (from 1) of the
# units left out.
complete_units <- function(columns, drop) {
  same_length(columns)
  # The common case first: every value finite, told without a table of flags.
  if (all(vapply(columns, function(c) all(is.finite(c$values)), logical(1)))) {
    return(list(columns = columns, dropped = integer()))
  }
  found <- first_in_unit_order(lapply(columns, function(c) is.infinite(c$values)))
  if (!is.null(found)) {
    column <- columns[[found[["column"]]]]
    refuse(infinite_words(column$label, column$values[found[["position"]]], found[["position"]]))
  }
  missing <- lapply(columns, function(c) is.na(c$values))
  found <- first_in_unit_order(missing)
  if (is.null(found)) return(list(columns = columns, dropped = integer()))
  if (!drop) {
    more <- sum(vapply(missing, sum, numeric(1))) - 1
    counted <- if (more > 0) sprintf("%d more in the columns used; ", as.integer(more)) else ""
    refuse(sprintf('%s: missing value (%smissing = "drop" leaves out the units that have one)',
                   at_position(columns[[found[["column"]]]]$label, found[["position"]]), counted))
  }
  incomplete <- Reduce(`|`, missing)
  dropped <- which(incomplete)
  message(structure(class = c("sacorr_units_dropped", "message", "condition"),
                    list(message = paste0(dropped_words(dropped), "\n"), call = NULL)))
  kept <- lapply(columns, function(c) {
    c$values <- c$values[!incomplete]
    c
  })
  list(columns = kept, dropped = dropped)
}

drops_missing <- function(missing) {
  if (!is.character(missing) || length(missing) < 1L) {
    refuse(sprintf('missing: "refuse" or "drop" is needed, not %s', deparse(missing)[1L]))
  }
  if (length(missing) > 1L) missing <- missing[1L]
  if (!missing %in% c("refuse", "drop")) {
    refuse(sprintf("missing: %s is neither \"refuse\" nor \"drop\"", encodeString(missing, quote = '"')))
  }
  missing == "drop"
}

flag <- function(value, role) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    refuse(sprintf("%s: TRUE or FALSE is needed, not %s", role, deparse(value)[1L]))
  }
  value
}

flag_or_null <- function(value, role) {
  if (is.null(value)) return(NULL)
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    refuse(sprintf("%s: TRUE, FALSE or NULL is needed, not %s", role, deparse(value)[1L]))
  }
  value
}

one_number <- function(value, role) {
  if (!is.numeric(value) || is.factor(value) || length(value) != 1L || is.na(value)) {
    refuse(sprintf("%s: a number is needed, not %s", role, deparse(value)[1L]))
  }
  as.double(value)
}

max_distance_of <- function(value) {
  if (is.null(value)) return(NULL)
  found <- one_number(value, "max_distance")
  if (!is.finite(found) || found <= 0) {
    refuse(sprintf("max_distance: %s is not a distance above 0", format(found)))
  }
  found
}

whole_number <- function(value, role) {
  found <- one_number(value, role)
  if (!is.finite(found) || found != floor(found)) {
    refuse(sprintf("%s: a whole number is needed, not %s", role, format(found)))
  }
  found
}

class_count_of <- function(value) {
  count <- whole_number(value, "classes")
  if (count < 1) refuse("classes: at least 1 class is needed")
  if (count > engine_constants()$class_limit) {
    refuse(sprintf("classes = %d: at most %d classes are taken", as.integer(count),
                   engine_constants()$class_limit))
  }
  as.integer(count)
}

# The engine counts threads in a C int; a larger most is the same as this one.
most_threads <- .Machine$integer.max

# The engine's thread count: 0, every usable processor, for NULL.
thread_count <- function(value) {
  if (is.null(value)) return(0L)
  count <- whole_number(value, "threads")
  if (count < 1) refuse("threads: at least 1 thread is needed")
  as.integer(min(count, most_threads))
}

# A vector given per class (limits, Moran's I): at least one value, at most the classes that a
# run takes.
class_values <- function(values, label) {
  found <- option_numbers(values, label)
  if (length(found) < 1L) refuse(sprintf("%s: at least 1 class is needed", label))
  limit <- engine_constants()$class_limit
  if (length(found) > limit) {
    refuse(sprintf("%s has %d classes: at most %d are taken", label, length(found), limit))
  }
  found
}

spearman_of <- function(value) {
  if (is.null(value)) return(NULL)
  found <- one_number(value, "spearman")
  if (!(found >= -1 && found <= 1)) {
    refuse(sprintf("spearman: %s is not a correlation coefficient (from -1 to 1)", format(found)))
  }
  found
}

# Units (i, j), from 1, of a position (from 1) in pair order.
pair_of <- function(position, units) {
  rows <- seq_len(units) - 1
  starts <- rows * units - rows * (rows + 1) / 2
  i <- findInterval(position - 1, starts)
  c(i, position - 1 - starts[i] + i + 1)
}

# The class of every pair, from 0 (no class) to `classes`, as integers in pair order: given so,
# or as an n x n matrix of which the upper triangle is read (row by row).
pair_classes_of <- function(given, units, classes) {
  pairs <- units * (units - 1) / 2
  if (is.matrix(given) && all(dim(given) == units)) {
    given <- t(given)[lower.tri(given)]
  } else if (!is.null(dim(given)) || length(given) != pairs) {
    shape <- if (is.null(dim(given))) sprintf("%d values", length(given))
             else sprintf("a %s matrix", paste(dim(given), collapse = " x "))
    refuse(sprintf("pair_classes: %s classes in pair order, or a %d x %d matrix, are needed for %d units, not %s",
                   format(pairs, scientific = FALSE), units, units, units, shape))
  }
  values <- numbers(given, "pair_classes")
  bad <- which(!is.finite(values) | values != floor(values))[1L]
  if (!is.na(bad)) {
    refuse(sprintf("%s: %s is not a whole number", at_position("pair_classes", bad),
                   format(values[bad])))
  }
  outside <- which(values < 0 | values > classes)[1L]
  if (!is.na(outside)) {
    pair <- pair_of(outside, units)
    refuse(sprintf("pair_classes: pair (%d,%d) has class %d; classes run from 0 to %d",
                   as.integer(pair[1L]), as.integer(pair[2L]), as.integer(values[outside]), classes))
  }
  as.integer(values)
}

# The most permutations a call takes, as the command line's --permutations.
most_permutations <- 1000000
# The seed of the permutations without one given, the command line's default.
default_seed <- "12345"
largest_seed <- "18446744073709551615"

# The seed as its decimal digits: a whole number, or its digits as text for a seed beyond 2^53,
# which R's numbers do not hold exactly.
seed_digits <- function(value) {
  if (is.character(value) && length(value) == 1L && !is.na(value) && grepl("^[0-9]+$", value)) {
    digits <- sub("^0+(?=[0-9])", "", value, perl = TRUE)
    if (nchar(digits) < nchar(largest_seed) ||
        (nchar(digits) == nchar(largest_seed) && digits <= largest_seed)) {
      return(digits)
    }
  } else if (is.numeric(value) && !is.factor(value) && length(value) == 1L &&
             is.finite(value) && value == floor(value) && value >= 0 && value <= 2^53) {
    return(sprintf("%.0f", value))
  }
  refuse(sprintf("seed: a whole number from 0 to %s (as text beyond 2^53) is needed, not %s",
                 largest_seed, deparse(value)[1L]))
}

# The permutations' number (0 for NULL: no permutation test) and their seed's digits; Moran's I
# given leaves no values to permute.
permutation_options <- function(permutations, seed, moran = NULL) {
  if (is.null(permutations)) {
    if (!is.null(seed)) refuse("seed seeds the permutations, but no permutations = N is given")
    return(list(count = 0L, seed = default_seed))
  }
  count <- whole_number(permutations, "permutations")
  if (count < 1 || count > most_permutations) {
    refuse(sprintf("permutations: from 1 to %d permutations are taken", as.integer(most_permutations)))
  }
  if (!is.null(moran)) {
    refuse("permutations permutes the data's values, but moran gives the coefficients; leave one of them out")
  }
  list(count = as.integer(count), seed = if (is.null(seed)) default_seed else seed_digits(seed))
}
