"""sacorr: the t-test of a Pearson correlation with degrees of freedom corrected for spatial
autocorrelation (Dutilleul 1993), from the Moran's I correlograms of both variables over
distance classes, by the engine of the sacorr program.

    import sacorr
    result = sacorr.test(v1, v2, coords)      # coords: an (n, 2) array, two columns or points
    result.r, result.df, result.p_value, result.effective_n
    result.to_frame()                         # the correlograms, one row per class
    sacorr.test(v1, v2, coords, missing="drop").dropped_positions   # the units left out
    sacorr.correlogram(v1, coords).moran_tests                      # each class's test
    sacorr.test(v1, v2, lon_lat, great_circle=True, max_distance=900)   # km on the earth
    sacorr.test_all(frame, ["a", "b", "c"], ["x", "y"]).pairs       # every pair's test
    sacorr.multiple_test(cover, frame[["moisture", "ph"]], coords).p_value   # modified F test
    sacorr.correlogram(v1, coords, permutations=999).moran_tests.p_sim        # permutation test

Calls: test(), correlogram(), test_all(), multiple_test(). Results: TestResult, Correlogram,
PairsResult, MultipleResult, PairTest, Coefficient, UncorrectedTest, MoranTests,
PermutedMoranTests. Warnings: MergedClassesWarning,
PairsLeftOutWarning, GeographicNamesWarning. See help() of each.
"""

from ._calls import (GeographicNamesWarning, MergedClassesWarning, PairsLeftOutWarning,
                     correlogram, multiple_test, test, test_all)
from ._results import (Coefficient, Correlogram, Correlograms, MoranTests, MultipleResult,
                       PairTest, PairsResult, PermutedMoranTests, TestResult, UncorrectedTest)
from ._sacorr import version as __version__

__all__ = ["test", "correlogram", "test_all", "multiple_test", "TestResult", "Correlogram",
           "Correlograms", "PairsResult", "MultipleResult", "PairTest", "Coefficient",
           "UncorrectedTest", "MoranTests", "PermutedMoranTests",
           "MergedClassesWarning", "PairsLeftOutWarning", "GeographicNamesWarning"]
