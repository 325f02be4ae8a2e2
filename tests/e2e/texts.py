"""The program's own fixed texts, as the whole-run tests expect them."""

BANNER_LINES = 7
PAUSE_LINE = "PAUSE   -- Press the RETURN key to terminate the program. statement executed\n"
PAUSE = PAUSE_LINE + "To resume execution, type go.  Other input will terminate the job.\n"
NO_TERMINAL_LINE = "PAUSE: cannot open the terminal to read the answer\n"
# How a run without any terminal ends, after its results.
UNATTENDED_END = PAUSE_LINE + NO_TERMINAL_LINE

YES_NO = " (0) No   (1) Yes"
LIMITS_QUESTION = ["", " Is there a file with upper limits of distance classes?", YES_NO]
MORAN_QUESTION = ["", " Is there a file with Moran's I coefficients? (2 columns)", YES_NO]
CLASSES_QUESTION = ["", " Is there an UPPER TRIANGULAR file of distance classes",
                    " (without diagonal)?  --  (0) No   (1) Yes"]
SPEARMAN_QUESTION = ["", " The program will compute a Pearson correlation coefficient.",
                     " Do you wish to provide a Spearman coefficient as well?", YES_NO]
