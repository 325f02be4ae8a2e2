"""sacorr.multiple_test() and the permutations of the calls: the fit and F recomputed with numpy
from the effective sample size the call gives, on the soils example and seeded surveys; the
command line's --multiple and --permutations to the last bit; p_sim the same on any number of
threads; and what the calls refuse."""

import numpy as np
import pandas
import pytest

import sacorr

from conftest import EXAMPLES


def soils():
    return pandas.read_csv(EXAMPLES / "soils.csv", float_precision="round_trip")


def seeded_frame(units, seed):
    """A survey of a response and three predictors sharing smooth trends, plus noise."""
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0, 1000, units), rng.uniform(0, 1000, units)
    trend = np.sin(x / 150) + np.cos(y / 200)
    p1 = trend + rng.normal(0, 0.5, units)
    p2 = np.sin(y / 90) + rng.normal(0, 0.5, units)
    p3 = rng.normal(0, 1, units)
    response = 2 * p1 - p2 + 0.3 * p3 + rng.normal(0, 1, units)
    return pandas.DataFrame({"x": x, "y": y, "response": response, "p1": p1, "p2": p2, "p3": p3})


def numpy_test(y, x, effective_n):
    """R and F of the least-squares fit by numpy's lstsq, on the effective sample size given."""
    design = np.column_stack([np.ones(len(y)), x])
    beta, *_ = np.linalg.lstsq(design, y, rcond=None)
    fitted = design @ beta
    r = np.corrcoef(y, fitted)[0, 1]
    q = design.shape[1] - 1
    return r, fitted, (effective_n - q - 1) / q * r * r / (1 - r * r)


CASES = [
    ("soils", lambda: soils(), "cover", ["moisture", "ph", "sand"]),
    ("soils, one predictor", lambda: soils(), "cover", ["ph"]),
    ("survey of 300", lambda: seeded_frame(300, 5), "response", ["p1", "p2", "p3"]),
    ("survey of 900", lambda: seeded_frame(900, 6), "response", ["p1", "p2"]),
]


@pytest.mark.parametrize("name, frame, response, predictors", CASES, ids=[c[0] for c in CASES])
def test_the_fit_and_f_against_numpy_and_the_command_line(name, frame, response, predictors,
                                                         program, large_program, tmp_path):
    frame = frame()
    result = sacorr.multiple_test(frame[response], frame[predictors], frame[["x", "y"]])
    r, fitted, f = numpy_test(frame[response].to_numpy(), frame[predictors].to_numpy(),
                              result.effective_n)
    assert result.r == pytest.approx(r, rel=1e-12)
    assert result.r_squared == result.r ** 2
    np.testing.assert_allclose(result.fitted, fitted, rtol=1e-11, atol=1e-12)
    assert result.f == pytest.approx(f, rel=1e-11)
    assert (result.df1, result.df2) == (len(predictors), result.effective_n - len(predictors) - 1)
    assert result.response == response and result.predictors == tuple(predictors)
    path = tmp_path / "data.csv"
    frame.to_csv(path, index=False, float_format="%.17g")
    binary = program if len(frame) <= 400 else large_program
    assert result.to_dict() == binary.json("--multiple", "-c",
                                           ",".join(["x", "y", response, *predictors]), path)
    frame_of = result.to_frame()
    assert list(frame_of["moran_response"]) == list(result.moran[:, 0])
    assert list(frame_of["moran_fitted"]) == list(result.moran[:, 1])


# With one predictor, R is |r| and n' the pair test's effective sample size.
def test_one_predictor_gives_the_pair_tests_figures():
    frame = seeded_frame(700, 9)
    falling = -frame["p2"]
    multiple = sacorr.multiple_test(frame["response"], falling, frame[["x", "y"]])
    pair = sacorr.test(frame["response"], falling, frame[["x", "y"]])
    assert multiple.r == pytest.approx(abs(pair.r), rel=1e-12)
    assert multiple.effective_n == pytest.approx(pair.effective_n, rel=1e-12)
    assert multiple.p_value == pytest.approx(pair.p_value, rel=1e-9)


def test_predictors_given_in_every_form_give_the_same_test():
    frame = soils()
    columns = ["moisture", "ph"]
    expected = sacorr.multiple_test(frame["cover"], frame[columns], frame[["x", "y"]])
    for x in (frame[columns].to_numpy(), [frame["moisture"], frame["ph"]],
              [frame["moisture"].to_numpy(), frame["ph"].to_numpy()]):
        found = sacorr.multiple_test(frame["cover"], x, frame[["x", "y"]])
        assert (found.r, found.effective_n, found.p_value) == \
            (expected.r, expected.effective_n, expected.p_value)


def test_what_the_fit_cannot_take_is_refused_by_name():
    frame = soils()
    coords = frame[["x", "y"]]
    twice = frame.assign(twice=2 * frame["ph"] + 1, flat=3.0)
    cases = [
        (twice[["moisture", "ph", "twice"]],
         "predictor 'twice' is a linear combination of the intercept and the predictors before "
         "it; the fit cannot tell their effects apart"),
        (twice[["ph", "flat"]],
         "predictor 'flat' has the same value at every unit; it has no multiple correlation to "
         "test"),
        (pandas.DataFrame(index=frame.index),
         "x: a multiple correlation needs at least one predictor beside the response"),
    ]
    for x, message in cases:
        with pytest.raises(ValueError) as raised:
            sacorr.multiple_test(frame["cover"], x, coords)
        assert str(raised.value) == message


def test_permutations_agree_with_the_command_line_and_every_thread_count(program, tmp_path):
    frame = soils()
    coords = frame[["x", "y"]]
    one = sacorr.test(frame["cover"], frame["ph"], coords, permutations=199, seed=3, threads=1)
    every = sacorr.test(frame["cover"], frame["ph"], coords, permutations=199, seed=3)
    assert np.array_equal(one.moran_tests.p_sim, every.moran_tests.p_sim)
    assert np.array_equal(one.moran_tests.p_sim_holm, every.moran_tests.p_sim_holm)
    assert one.to_dict() == program.json("--permutations", 199, "--seed", 3, "-c", "x,y,cover,ph",
                                         EXAMPLES / "soils.csv")
    assert "p_sim1" in one.to_frame().columns
    plain = sacorr.test(frame["cover"], frame["ph"], coords)
    assert type(plain.moran_tests) is sacorr.MoranTests
    assert type(one.moran_tests) is sacorr.PermutedMoranTests
    assert "p_sim1" not in plain.to_frame().columns
    np.testing.assert_array_equal(one.moran_tests.p, plain.moran_tests.p)
    alone = sacorr.correlogram(frame["cover"], coords, permutations=199, seed=3)
    np.testing.assert_array_equal(alone.moran_tests.p_sim, one.moran_tests.p_sim[:, 0])
    many = sacorr.test_all(frame, ["cover", "ph", "sand"], ["x", "y"], permutations=199, seed=3)
    np.testing.assert_array_equal(many.moran_tests.p_sim[:, :2], one.moran_tests.p_sim)
    multiple = sacorr.multiple_test(frame["cover"], frame[["ph", "sand"]], coords,
                                    permutations=199, seed=3)
    np.testing.assert_array_equal(multiple.moran_tests.p_sim[:, 0], one.moran_tests.p_sim[:, 0])


@pytest.mark.parametrize("options, error, message", [
    ({"permutations": 0}, ValueError, "permutations: from 1 to 1,000,000 permutations are taken"),
    ({"permutations": 2.5}, TypeError, "permutations: a whole number is needed, not 2.5"),
    ({"seed": 4}, ValueError, "seed seeds the permutations, but no permutations=N is given"),
    ({"permutations": 9, "seed": -1}, ValueError,
     f"seed: -1 is not a whole number from 0 to {2**64 - 1}"),
    ({"permutations": 9, "moran": np.zeros((3, 2)), "classes": 3}, ValueError,
     "permutations permutes the data's values, but moran gives the coefficients; leave one of "
     "them out"),
])
def test_wrong_permutation_options(options, error, message):
    frame = soils()
    with pytest.raises(error) as raised:
        sacorr.test(frame["cover"], frame["ph"], frame[["x", "y"]], **options)
    assert str(raised.value) == message


def test_a_survey_s_p_sim_are_counts_of_the_permutations():
    frame = seeded_frame(250, 11)
    result = sacorr.correlogram(frame["response"], frame[["x", "y"]], permutations=99)
    counts = result.moran_tests.p_sim * 100 / 2
    np.testing.assert_allclose(counts, np.round(counts), atol=1e-9)
    assert result.moran_tests.p_sim.min() == 2 / 100
