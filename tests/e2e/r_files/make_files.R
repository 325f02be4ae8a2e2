# The data files that R's writers make of one small survey, for the tests that read them.
# Run from this folder: Rscript make_files.R (R 4.2.2 of Debian 12 made the files kept here).
set.seed(34)
n <- 45
x <- runif(n, 0, 100)
y <- runif(n, -50, 50)
a <- 0.05 * x - 0.03 * y + rnorm(n)
b <- 0.6 * a + rnorm(n, sd = 0.5)
tiny <- rnorm(n) * 1e-4
tiny[7] <- NA
zone <- sample(c("north", "south", "east, far"), n, replace = TRUE)
survey <- data.frame(x, y, a, b, tiny, zone)
row.names(survey) <- paste0("site ", seq_len(n))
row.names(survey)[3] <- "Ashby, old mill"

write.csv(survey, "plain.csv", row.names = FALSE)
write.csv(survey, "csv_row_names.csv")
write.table(survey, "table_row_names.csv", sep = ",")
write.table(survey, "table_row_names.txt")
write.csv2(survey, "csv2.csv", row.names = FALSE)
write.csv2(survey, "csv2_row_names.csv")
# R's own row names, the numbers 1 to n, as write.csv writes a data frame that has no others.
numbered <- survey
row.names(numbered) <- NULL
write.csv(numbered, "csv_numbered_rows.csv")
# write.table escapes a quote within quotes with a backslash, which RFC 4180 does not.
row.names(survey)[3] <- "Ashby \"old\" mill"
write.table(survey, "table_escaped_quote.csv", sep = ",")
