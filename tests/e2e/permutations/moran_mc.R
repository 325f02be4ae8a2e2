# The permutation tests of each class's Moran's I that spdep's moran.mc gives on binary
# distance-band weights, the fixture beside it (moran_mc.csv) made by
#   Rscript moran_mc.R
# in this folder (R 4.2, spdep 1.2-7). Class k holds the pairs whose distance d has
# limit(k-1) < d <= limit(k), the limits of limits.txt (dnearneigh's bounds "GT", "LE"). The
# two-sided p is min(1, 2 (k + 1) / (N + 1)), k the smaller of the numbers of simulated values at
# or above and at or below the observed one. adjust.n = FALSE keeps n the number of units in
# classes where some units have no partner, as sacorr takes it.
library(spdep)
survey <- read.csv("survey.csv")
limits <- scan("limits.txt", quiet = TRUE)
coords <- cbind(survey$x, survey$y)
nsim <- 9999
rows <- list()
set.seed(38)
for (variable in c("a", "b", "c")) {
  lower <- 0
  for (k in seq_along(limits)) {
    nb <- dnearneigh(coords, lower, limits[k])
    lower <- limits[k]
    pairs <- sum(card(nb)) / 2
    if (pairs == 0) next
    weights <- nb2listw(nb, style = "B", zero.policy = TRUE)
    mc <- moran.mc(survey[[variable]], weights, nsim = nsim, zero.policy = TRUE,
                   adjust.n = FALSE)
    simulated <- mc$res[seq_len(nsim)]
    observed <- mc$statistic[[1]]
    at_least <- min(sum(simulated >= observed), sum(simulated <= observed))
    p <- min(1, 2 * (at_least + 1) / (nsim + 1))
    rows[[length(rows) + 1]] <- data.frame(variable = variable, class = k, card = pairs,
                                           moran = sprintf("%.17g", observed),
                                           p_sim = sprintf("%.17g", p))
  }
}
write.csv(do.call(rbind, rows), "moran_mc.csv", row.names = FALSE, quote = FALSE)
