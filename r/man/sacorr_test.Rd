\name{sacorr_test}
\alias{sacorr_test}
\alias{summary.sacorr_test}
\alias{print.summary.sacorr_test}
\alias{as.data.frame.sacorr_test}
\alias{plot.sacorr_test}
\title{Test a correlation with degrees of freedom corrected for spatial autocorrelation}
\description{
The t-test of the Pearson correlation of two variables with degrees of freedom corrected for
spatial autocorrelation (Dutilleul 1993), from the Moran's I correlograms of both variables over
distance classes: the computation of the \code{sacorr} program's run (\code{sacorr -f json}) on
the same data and options, by the same engine, whose results it gives to the last bit.
}
\usage{
sacorr_test(x, y, coords, classes = NULL, limits = NULL, moran = NULL,
            pair_classes = NULL, spearman = NULL, rank = FALSE, great_circle = NULL,
            max_distance = NULL, equal_frequency = FALSE,
            missing = c("refuse", "drop"), threads = NULL, permutations = NULL,
            seed = NULL)
\method{summary}{sacorr_test}(object, ...)
\method{print}{summary.sacorr_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{sacorr_test}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{sacorr_test}(x, alpha = 0.05, main = NULL, ...)
}
\arguments{
  \item{x, y}{the two variables, one number per sampling unit (for the methods, \code{x} is the
    result).}
  \item{coords}{the units' coordinates: a two-column matrix or data frame (x then y), or an
    \code{sf} object of points, whose coordinates are taken.}
  \item{classes}{the number of distance classes; by default the number of \code{limits} or of
    \code{moran}'s rows given, else Sturges' rule on the number of pairs in classes.}
  \item{limits}{the classes' upper limits, class 1 first; the pairs beyond the last are in no
    class.}
  \item{moran}{Moran's I of both variables given, a two-column matrix or data frame, a row per
    class, in place of the correlograms computed.}
  \item{pair_classes}{the class (0 for none) of every pair: the \code{n(n - 1)/2} pairs in the
    order (1,2), (1,3), ..., (2,3), ..., or an \code{n x n} matrix of which the upper triangle is
    read.}
  \item{spearman}{a Spearman coefficient computed elsewhere, tested with the same df.}
  \item{rank}{\code{TRUE} to test Spearman's coefficient computed from the data (average ranks
    for ties) with the same df.}
  \item{great_circle}{\code{TRUE} when the coordinates are longitude (x) and latitude (y) in
    degrees: the distances are then great-circle distances in km (a sphere of radius 6371.0088
    km), as are \code{limits} and \code{max_distance}; \code{FALSE} for planar distances;
    \code{NULL} (the default): as the coordinates say, great-circle distances for \code{sf}
    points whose coordinate system is longitude and latitude (\code{sf::st_is_longlat()}),
    planar ones for a plain matrix or data frame, with a warning of class
    \code{sacorr_geographic_names} when its columns are named as a longitude or a latitude.}
  \item{max_distance}{pairs farther apart than this are in no class; classes of equal width
    span 0 to it. Not with \code{limits} or \code{pair_classes}.}
  \item{equal_frequency}{\code{TRUE} for classes of about equal numbers of pairs. Not with
    \code{limits} or \code{pair_classes}.}
  \item{missing}{\code{"refuse"} (the default) to refuse a missing value (\code{NA}, an empty
    point) among the variables and coordinates, \code{"drop"} to leave out the units that have
    one, which a message of class \code{sacorr_units_dropped} tells.}
  \item{threads}{the most threads the computation takes; by default every processor this process
    may use. No result depends on it.}
  \item{permutations}{\code{NULL} (the default) for none, or a number of permutations (1 to
    1,000,000) of the units against which each class's Moran's I is also tested, as the
    program's \code{--permutations}: the class table then has \code{p_sim}, the two-sided pseudo
    p-value min(1, 2 (k + 1) / (N + 1)) with k the smaller of the numbers of permuted I at or
    above and at or below the observed one, and \code{p_sim_holm}, its Holm's correction over
    the classes. Not with \code{moran}.}
  \item{seed}{the seed of the permutations (default 12345, the program's): a whole number, or
    its decimal digits as text for a seed beyond 2^53, up to 18446744073709551615. The same seed
    gives the same permutations on any thread count. Only with \code{permutations}.}
  \item{object}{the result of \code{sacorr_test()}.}
  \item{digits}{significant digits shown.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{alpha}{the plot fills the classes significant at \code{alpha} after Holm's correction
    (of \code{p_sim} when permutations were asked for, as the program's SVG plot does).}
  \item{main}{the plot's title; by default the test's results.}
  \item{...}{passed on to \code{\link{plot}} for the plot, ignored otherwise.}
}
\value{
An object of class \code{c("sacorr_test", "htest")}, which R prints as it prints
\code{\link{cor.test}}: \code{statistic} (F), \code{parameter} (the corrected df),
\code{p.value} (the exact probability at the corrected df), \code{estimate} (r), \code{method}
and \code{data.name}; and beside them \code{effective_n} (the effective sample size, df + 2),
\code{prob} (the probability interpolated between the enclosing whole df, as the program's text
shows it), \code{naive} (the test on n - 2 df: \code{df}, \code{f}, \code{p.value}),
\code{spearman} (\code{NULL}, or \code{r}, \code{df}, \code{f}, \code{prob}, \code{p.value} and
\code{from_data}), \code{correlograms} (a data frame, one row a class: \code{class},
\code{upper_limit}, \code{mean_distance}, \code{pairs}, and for each variable (suffix \code{_x},
\code{_y}) Moran's I \code{I}, its \code{expected} value, its variances
\code{variance_normal} and \code{variance_randomised}, \code{z}, \code{p} and Holm's
\code{p_holm}, with \code{permutations} also \code{p_sim} and \code{p_sim_holm}; the tests are
\code{NA} when Moran's I is given), \code{units}, \code{pairs},
\code{dropped} (the positions, from 1, of the units left out) and \code{distance_unit}
(\code{"km"} or \code{NA}) and \code{permutations} (0 for none).

\code{summary()} shows the class table, \code{as.data.frame()} gives the test as one row, and
\code{plot()} draws both correlograms with each class's pairs.
}
\section{Errors and warnings}{
Bad input is an error of class \code{sacorr_error}, in the program's words with positions (from
1) and the arguments' names in place of lines: a missing value (unless \code{missing = "drop"}),
an infinite value, a value that is not a number (text, a factor, \code{TRUE}), lengths that
differ, a variable with one value at every unit, fewer than 3 units, a geometry that is not a
point, options that disagree. Want of memory is of class \code{sacorr_memory_error}. The notices
of a run are warnings of class \code{sacorr_notice} and of their own:
\code{sacorr_pairs_left_out} (pairs beyond the largest limit) and \code{sacorr_classes_merged}
(equal-frequency classes merged), which \code{\link{withCallingHandlers}} tells apart.

R's interrupt (Ctrl-C) stops a long computation within a fraction of a second with R's
\code{interrupt} condition; the session goes on.
}
\references{
Dutilleul, P. (1993) Modifying the t test for assessing the correlation between two spatial
processes. \emph{Biometrics} 49, 305--314.
}
\seealso{\code{\link{sacorr_correlogram}}, \code{\link{sacorr_test_all}},
\code{\link{sacorr_multiple_test}}}
\examples{
sites <- read.csv(system.file("extdata", "sites.csv", package = "sacorr"))
result <- sacorr_test(sites$moisture, sites$cover, sites[, c("x", "y")])
result
summary(result)
as.data.frame(result)
plot(result)
sacorr_test(sites$moisture, sites$cover, sites[, c("x", "y")], classes = 6, rank = TRUE)$spearman

stations <- read.csv(system.file("extdata", "stations.csv", package = "sacorr"))
sacorr_test(stations$july_temperature, stations$ring_growth, stations[, c("lon", "lat")],
            great_circle = TRUE, max_distance = 900)

# Each class's Moran's I also tested against 199 permutations of the units.
permuted <- sacorr_test(sites$moisture, sites$cover, sites[, c("x", "y")], permutations = 199)
permuted$correlograms[, c("class", "p_holm_x", "p_sim_x", "p_sim_holm_x")]
}
