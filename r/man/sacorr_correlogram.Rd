\name{sacorr_correlogram}
\alias{sacorr_correlogram}
\alias{plot.sacorr_correlogram}
\title{Moran's I correlogram of one variable, with the test of each class}
\description{
Moran's I of one variable in each distance class, with the class's mean pair distance and the
test of its Moran's I (under normality and under randomisation, with Holm's correction over the
classes), as the \code{sacorr} program computes them for each variable of a test.
}
\usage{
sacorr_correlogram(x, coords, classes = NULL, limits = NULL, pair_classes = NULL,
                   great_circle = NULL, max_distance = NULL, equal_frequency = FALSE,
                   missing = c("refuse", "drop"), threads = NULL,
                   permutations = NULL, seed = NULL)
\method{plot}{sacorr_correlogram}(x, alpha = 0.05, main = "Moran's I correlogram", ...)
}
\arguments{
  \item{x}{the variable, one number per sampling unit (for \code{plot()}, the correlogram).}
  \item{coords, classes, limits, pair_classes, great_circle, max_distance, equal_frequency,
    missing, threads, permutations, seed}{as for \code{\link{sacorr_test}}.}
  \item{alpha}{the plot fills the classes significant at \code{alpha} after Holm's correction
    (of \code{p_sim} when permutations were asked for).}
  \item{main}{the plot's title.}
  \item{...}{passed on to \code{\link{plot}}.}
}
\value{
A data frame of class \code{c("sacorr_correlogram", "data.frame")}, one row a class:
\code{class}, \code{upper_limit}, \code{mean_distance}, \code{pairs}, \code{I},
\code{expected} (E(I)), \code{variance_normal}, \code{variance_randomised}, \code{z}, \code{p}
and \code{p_holm}, with \code{permutations} also \code{p_sim} and \code{p_sim_holm}; with the
attributes \code{units}, \code{dropped}, \code{distance_unit} and \code{permutations} (0 for
none).
}
\section{Errors and warnings}{As for \code{\link{sacorr_test}}.}
\seealso{\code{\link{sacorr_test}}}
\examples{
sites <- read.csv(system.file("extdata", "sites.csv", package = "sacorr"))
correlogram <- sacorr_correlogram(sites$cover, sites[, c("x", "y")], classes = 8)
correlogram
plot(correlogram)
# Each class's Moran's I also tested against 199 permutations of the units.
sacorr_correlogram(sites$cover, sites[, c("x", "y")], classes = 8, permutations = 199,
                   seed = 1)[, c("class", "I", "p", "p_sim", "p_sim_holm")]
}
