# The modified F test of a multiple correlation by R's own lm and pf, the fixture beside it
# (lm_pf.csv) made from the top of the source tree by
#   Rscript tests/e2e/multiple/lm_pf.R
# (R 4.2). Each case of cases.csv names a data file, the response and its predictors, and the
# effective sample size n' that sacorr gave for it (sacorr -f json --multiple, "effective_n");
# R fits the response on an intercept and the predictors and tests R^2 on q and n' - q - 1 df.
cases <- read.csv("tests/e2e/multiple/cases.csv", colClasses = "character")
rows <- list()
for (k in seq_len(nrow(cases))) {
  data <- read.csv(cases$data[k])
  predictors <- strsplit(cases$predictors[k], "+", fixed = TRUE)[[1]]
  fit <- lm(reformulate(predictors, response = cases$response[k]), data = data)
  r_squared <- summary(fit)$r.squared
  n <- as.numeric(cases$effective_n[k])
  q <- length(predictors)
  df2 <- n - q - 1
  f <- df2 / q * r_squared / (1 - r_squared)
  rows[[k]] <- data.frame(case = k, r = sprintf("%.17g", sqrt(r_squared)),
                          r_fitted = sprintf("%.17g", cor(data[[cases$response[k]]], fitted(fit))),
                          f = sprintf("%.17g", f), df2 = sprintf("%.17g", df2),
                          p_value = sprintf("%.17g", pf(f, q, df2, lower.tail = FALSE)))
}
write.csv(do.call(rbind, rows), "tests/e2e/multiple/lm_pf.csv", row.names = FALSE, quote = FALSE)
