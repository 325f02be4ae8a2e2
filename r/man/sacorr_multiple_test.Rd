\name{sacorr_multiple_test}
\alias{sacorr_multiple_test}
\alias{summary.sacorr_multiple_test}
\alias{print.summary.sacorr_multiple_test}
\alias{as.data.frame.sacorr_multiple_test}
\alias{plot.sacorr_multiple_test}
\title{Test a multiple correlation with degrees of freedom corrected for spatial autocorrelation}
\description{
The modified F test of the multiple correlation of a response with several predictors
(Dutilleul, Pelletier and Alpargu 2008): the response is fitted by ordinary least squares on an
intercept and the predictors (a QR decomposition with column pivoting); R is Pearson's r of the
response and its fitted values; the effective sample size n' is the corrected df of the two,
from their Moran's I correlograms on the call's classes, + 2; and F = (n' - q - 1) / q * R^2 /
(1 - R^2) is tested on q and n' - q - 1 degrees of freedom, exactly at the fractional df. The
computation of the \code{sacorr} program's \code{--multiple} run on the same data and options
(the first variable of \code{--columns} the response), by the same engine, whose results it
gives to the last bit.
}
\usage{
sacorr_multiple_test(y, x, coords, classes = NULL, limits = NULL,
                     pair_classes = NULL, great_circle = NULL, max_distance = NULL,
                     equal_frequency = FALSE, missing = c("refuse", "drop"),
                     threads = NULL, permutations = NULL, seed = NULL)
\method{summary}{sacorr_multiple_test}(object, ...)
\method{print}{summary.sacorr_multiple_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{sacorr_multiple_test}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{sacorr_multiple_test}(x, alpha = 0.05, main = NULL, ...)
}
\arguments{
  \item{y}{the response, one number per sampling unit.}
  \item{x}{the q predictors: a vector for one, or a matrix or data frame of a column each, whose
    names name them in messages (as the program names the columns of \code{--columns}), else
    \code{x[, k]}. For the methods, \code{x} is the result.}
  \item{coords, classes, limits, pair_classes, great_circle, max_distance, equal_frequency,
    missing, threads}{as for \code{\link{sacorr_test}}; \code{missing = "drop"} leaves out the
    units with a missing value in the response, a predictor or the coordinates.}
  \item{permutations, seed}{as for \code{\link{sacorr_test}}: the permutation tests of the
    classes of the response and of the fitted values.}
  \item{object}{the result of \code{sacorr_multiple_test()}.}
  \item{digits}{significant digits shown.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{alpha}{the plot fills the classes significant at \code{alpha} after Holm's correction
    (of \code{p_sim} when permutations were asked for).}
  \item{main}{the plot's title; by default the test's results.}
  \item{...}{passed on to \code{\link{plot}} for the plot, ignored otherwise.}
}
\value{
An object of class \code{c("sacorr_multiple_test", "htest")}, which R prints as it prints
\code{\link{cor.test}}: \code{statistic} (F), \code{parameter} (\code{df1} = q and \code{df2} =
n' - q - 1), \code{p.value} (the exact upper tail of F at those df), \code{estimate} (R),
\code{method} and \code{data.name}; and beside them \code{r_squared}, \code{effective_n} (n'),
\code{predictors} (their names), \code{fitted} (the fitted values, a unit each),
\code{correlograms} (a data frame, one row a class: \code{class}, \code{upper_limit},
\code{mean_distance}, \code{pairs}, and for the response (suffix \code{_y}) and the fitted values
(suffix \code{_fitted}) \code{I}, \code{expected}, \code{variance_normal},
\code{variance_randomised}, \code{z}, \code{p}, \code{p_holm}, with \code{permutations} also
\code{p_sim} and \code{p_sim_holm}), \code{units}, \code{pairs}, \code{dropped},
\code{distance_unit} and \code{permutations}.

\code{summary()} shows R^2, n' and the class table, \code{as.data.frame()} gives the test as one
row, and \code{plot()} draws the correlograms of the response and of the fitted values with each
class's pairs.
}
\section{Errors and warnings}{
As for \code{\link{sacorr_test}}, with the program's words; also no predictor, a predictor with
one value at every unit, a predictor that is a linear combination of the intercept and the
predictors before it (the message names it), and an effective sample size that leaves the test
no degrees of freedom (n' - q - 1 <= 0; the message gives n' and q).
}
\references{
Dutilleul, P., Pelletier, B. and Alpargu, G. (2008) Modified F tests for assessing the multiple
correlation between one spatial process and several others. \emph{Journal of Statistical
Planning and Inference} 138, 1402--1415.
}
\seealso{\code{\link{sacorr_test}}, \code{\link{sacorr_correlogram}}}
\examples{
soils <- read.csv(system.file("extdata", "soils.csv", package = "sacorr"))
result <- sacorr_multiple_test(soils$cover, soils[, c("moisture", "ph", "sand")],
                               soils[, c("x", "y")])
result
summary(result)
as.data.frame(result)
plot(result)
# The classes of the response and the fitted values also tested by 99 permutations.
permuted <- sacorr_multiple_test(soils$cover, soils[, c("moisture", "ph")], soils[, c("x", "y")],
                                 classes = 8, permutations = 99, seed = 38)
permuted$correlograms[, c("class", "p_holm_y", "p_sim_holm_y", "p_sim_holm_fitted")]
}
