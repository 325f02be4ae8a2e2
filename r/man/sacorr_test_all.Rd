\name{sacorr_test_all}
\alias{sacorr_test_all}
\alias{plot.sacorr_pairs}
\title{Test the correlation of every pair of many variables}
\description{
The test of the Pearson correlation of every pair of the variables named, each with degrees of
freedom corrected for spatial autocorrelation, and Holm's correction over the pairs: the
\code{sacorr} program's run of many variables (\code{sacorr -f json --columns X,Y,V1,...,Vk}),
to the last bit. The distances, the classes and the counts are computed once; each variable adds
its correlogram, each pair its r and its df.
}
\usage{
sacorr_test_all(data, columns, coords, classes = NULL, limits = NULL,
                pair_classes = NULL, rank = FALSE, great_circle = NULL,
                max_distance = NULL, equal_frequency = FALSE,
                missing = c("refuse", "drop"), threads = NULL,
                permutations = NULL, seed = NULL)
\method{plot}{sacorr_pairs}(x, alpha = 0.05, main = "Moran's I correlograms", ...)
}
\arguments{
  \item{data}{the units' table: a data frame or a matrix, a row per unit.}
  \item{columns}{the variables, two or more: names or numbers (from 1) of \code{data}'s columns.}
  \item{coords}{two names or numbers of \code{data}'s columns (x, y), or anything
    \code{\link{sacorr_test}} takes.}
  \item{rank}{\code{TRUE} to test every pair's Spearman coefficient computed from the data with
    the pair's df, with Holm's correction over those tests.}
  \item{classes, limits, pair_classes, great_circle, max_distance, equal_frequency, missing,
    threads, permutations, seed}{as for \code{\link{sacorr_test}}; \code{missing = "drop"}
    leaves out the units with a missing value in any of the columns named or the coordinates;
    every variable is permuted by the same permutations of the units.}
  \item{x}{the result, for \code{plot()}, which draws the correlograms of the first eight
    variables.}
  \item{alpha, main, ...}{as for \code{\link{plot.sacorr_correlogram}}.}
}
\value{
A data frame of class \code{c("sacorr_pairs", "data.frame")}, one row a pair in the order
(1,2), (1,3), ..., (2,3), ...: \code{a}, \code{b}, \code{r}, \code{df}, \code{F}, \code{prob}
(interpolated), \code{p.value} (exact), \code{p_holm}, \code{effective_n}, the uncorrected test
\code{naive_df}, \code{naive_F}, \code{naive_p.value}, and with \code{rank = TRUE}
\code{spearman_r}, \code{spearman_F}, \code{spearman_prob}, \code{spearman_p.value} and
\code{spearman_p_holm}. Its attribute \code{correlograms} is a list of each variable's
correlogram (as \code{\link{sacorr_correlogram}} gives it), named by the variables; \code{units},
\code{dropped} and \code{distance_unit} as for \code{sacorr_test()}.
}
\section{Errors and warnings}{As for \code{\link{sacorr_test}}; also a column that
\code{data} does not have.}
\seealso{\code{\link{sacorr_test}}}
\examples{
soils <- read.csv(system.file("extdata", "soils.csv", package = "sacorr"))
pairs <- sacorr_test_all(soils, c("moisture", "ph", "sand", "cover"), c("x", "y"))
pairs
attr(pairs, "correlograms")$ph
plot(pairs)
}
