library(testthat)
library(sacorr)

test_check("sacorr")
