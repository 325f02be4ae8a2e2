// The results as one JSON object, for programs that read them.
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace sacorr::report {

namespace {

// The shortest text that reads back to the same double; JSON has no NaN or infinity.
void put_number(std::string& out, double value) {
  // NaN and both infinities become null here, so no double written through this function can break
  // the JSON syntax. Counts and class numbers don't pass through it; they are integers and go out
  // through std::to_string.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += run::number_text(value);
}

// Starts with a comma, so the object must already be open and hold a field: after {"r": 0.5 a call
// with "df" and NaN adds , "df": null. The name is copied without escaping, so it must be text
// that needs none, as the literals passed here are.
void put_field(std::string& out, std::string_view name, double value) {
  out += ", \"";
  out += name;
  out += "\": ";
  put_number(out, value);
}

// The coefficient's fields, then what follows them in its object.
void put_coefficient(std::string& out, const Coefficient& c, std::string_view more) {
  // The first field is spelled out by hand because put_field would put a comma straight after the
  // brace.
  out += "{\"r\": ";
  put_number(out, c.value);
  put_field(out, "df", c.df);
  put_field(out, "f", c.f);
  put_field(out, "prob", c.prob);
  put_field(out, "p_value", c.p_value);
  // Copied as it stands before the closing brace, so `more` must be empty or begin with a comma
  // and hold complete fields, as text built by put_field does.
  out += more;
  out += "}";
}

// The uncorrected test has neither the coefficient nor the interpolated probability; the object
// around it already gives r in its own fields.
void put_test(std::string& out, const stats::ExactTest& t) {
  out += "{\"df\": ";
  put_number(out, t.df);
  put_field(out, "f", t.f);
  put_field(out, "p_value", t.p_value);
  out += "}";
}

// The permutation test's fields only when the run permuted the units: the JSON of other runs
// stays as it was.
void put_class_test(std::string& out, const stats::MoranTest& t, bool permuted) {
  out += "{\"expected\": ";
  put_number(out, t.expected);
  put_field(out, "variance_normal", t.variance_normal);
  put_field(out, "variance_randomised", t.variance_randomised);
  put_field(out, "z", t.z);
  put_field(out, "p", t.p);
  put_field(out, "p_holm", t.p_holm);
  // Callers that hold a Results pass permutations > 0, so the two simulated probabilities are left
  // out entirely, not written as null, when no permutation was asked for.
  if (permuted) {
    put_field(out, "p_sim", t.p_sim);
    put_field(out, "p_sim_holm", t.p_sim_holm);
  }
  out += "}";
}

// A value of the class's entry in `values`, or none when the run did not compute them.
template <class Value>
const Value* entry(std::span<const Value> values, std::size_t at) {
  // An empty span stands for values that were not computed, so the bounds test covers that case as
  // well. The pointer looks into the caller's storage and lives no longer than it.
  return at < values.size() ? &values[at] : nullptr;
}

// One class of the two-variable layout, on one line. `at` counts from 0 and the printed class from
// 1, so entry 0 is class 1. Both correlograms must have an entry at `at`, since they are indexed
// without a test, unlike the mean distance and the class tests, which may be absent.
void put_class(std::string& out, const Results& results, std::size_t at) {
  out += "    {\"class\": " + std::to_string(at + 1);
  out += ", \"card\": " + std::to_string(results.card[at]);
  out += ", \"upper_limit\": ";
  put_number(out, results.upper[at]);
  out += ", \"moran1\": ";
  put_number(out, results.correlograms[0][at]);
  out += ", \"moran2\": ";
  put_number(out, results.correlograms[1][at]);
  const double* mean_distance = entry(results.mean_distance, at);
  put_field(out, "mean_distance", mean_distance ? *mean_distance : no_value);
  out += ", \"moran_tests\": [";
  // Stands in for a class test that was not computed, so that moran_tests still holds two objects
  // with the usual fields and a reader can index it by variable in every run.
  constexpr stats::MoranTest none{no_value, no_value, no_value, no_value, no_value, no_value};
  for (std::size_t v = 0; v < 2; ++v) {
    if (v != 0) out += ", ";
    const stats::MoranTest* test = entry(results.tests_of(v), at);
    put_class_test(out, test ? *test : none, results.permutations > 0);
  }
  out += "]}";
}

// A JSON string: the text in quotes, a quote and a backslash escaped, and control characters as
// \u escapes.
void put_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte of a multibyte UTF-8 character is negative and would pass the
    // test for control characters below; as unsigned it is 0x80 or more and is copied unchanged.
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20) {
      constexpr std::string_view digits = "0123456789abcdef";
      out += "\\u00";
      out += digits[code >> 4];
      out += digits[code & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// The entries of an array, each from put(out, index), one a line after `indent` when `lines`.
template <class Put>
void put_array(std::string& out, std::size_t count, bool lines, Put put) {
  // `put` is called with the index alone and must append its entry to the same `out`, without a
  // comma or line break of its own. Two entries x and y give [x, y] when `lines` is false; when it
  // is true each starts a new line and the bracket closes on another. No entries give [] either
  // way.
  out += '[';
  for (std::size_t at = 0; at < count; ++at) {
    if (at != 0) out += ',';
    out += lines ? "\n    " : at == 0 ? "" : " ";
    put(at);
  }
  out += lines && count > 0 ? "\n  ]" : "]";
}

// The unit of the distances, null when the data do not say it.
void put_distance_unit(std::string& out, const Results& results) {
  // Writes a whole line of the outermost object, trailing comma included, so another field must
  // follow it.
  out += "  \"distance_unit\": ";
  if (results.distance_unit.empty()) {
    out += "null";
  } else {
    put_string(out, results.distance_unit);
  }
  out += ",\n";
}

// A pair's object: its variables' names, its Pearson test with the effective n and Holm's
// probability, the uncorrected test, and the Spearman test or null.
void put_pair_test(std::string& out, const PairTest& pair, std::string_view a,
                   std::string_view b) {
  out += "{\"a\": ";
  put_string(out, a);
  out += ", \"b\": ";
  put_string(out, b);
  // The later fields are gathered first because put_coefficient writes the closing brace itself
  // and takes whatever goes before it as one text.
  std::string more;
  put_field(more, "effective_n", pair.effective_n);
  put_field(more, "p_holm", pair.p_holm);
  more += ", \"naive\": ";
  put_test(more, pair.uncorrected);
  more += ", \"spearman\": ";
  if (pair.spearman) {
    std::string holm;
    // The Spearman test repeats the effective size of the pair, the same number as for Pearson;
    // the Holm probability is its own.
    put_field(holm, "effective_n", pair.effective_n);
    put_field(holm, "p_holm", pair.spearman_p_holm);
    put_coefficient(more, *pair.spearman, holm);
  } else {
    more += "null";
  }
  std::string coefficient;
  put_coefficient(coefficient, pair.pearson, more);
  // Joins two objects into one: substr(1) drops the opening brace of the coefficient, so its
  // fields continue the object begun with a and b, and its closing brace ends both. {"a": "X",
  // "b": "Y" and {"r": 0.5} become {"a": "X", "b": "Y", "r": 0.5}.
  out += ", " + coefficient.substr(1);
}

// A coefficient's fields and, when given, whether it was computed from the data.
void put_coefficient_with_origin(std::string& out, const Coefficient& c,
                                 std::optional<bool> from_data) {
  // Without a value the from_data field is left out, which a reader can tell from false.
  if (!from_data) {
    put_coefficient(out, c, "");
    return;
  }
  put_coefficient(out, c, *from_data ? ", \"from_data\": true" : ", \"from_data\": false");
}

// The classes of the layouts of many variables: number, card, upper limit and mean distance.
void put_class_list(std::string& out, const Results& results) {
  put_array(out, results.card.size(), true, [&](std::size_t at) {
    out += "{\"class\": " + std::to_string(at + 1);
    out += ", \"card\": " + std::to_string(results.card[at]);
    put_field(out, "upper_limit", results.upper[at]);
    const double* mean_distance = entry(results.mean_distance, at);
    put_field(out, "mean_distance", mean_distance ? *mean_distance : no_value);
    out += "}";
  });
}

// Variable v's correlogram: its name, Moran's I and the class tests.
void put_correlogram(std::string& out, const Results& results, std::size_t v) {
  // `v` indexes names, correlograms and tests alike, so the three must keep one order.
  out += "{\"variable\": ";
  put_string(out, results.names[v]);
  out += ", \"moran\": ";
  const std::vector<double>& moran = results.correlograms[v];
  put_array(out, moran.size(), false, [&](std::size_t at) { put_number(out, moran[at]); });
  out += ", \"moran_tests\": ";
  // When the tests were not computed the span is empty and the array is [], whereas the layouts of
  // one and two variables fill in a placeholder object per class.
  const std::span<const stats::MoranTest> tests = results.tests_of(v);
  put_array(out, tests.size(), false, [&](std::size_t at) { put_class_test(out, tests[at], results.permutations > 0); });
  out += "}";
}

// Needs results.multiple to be set, which json_results checks before the call. The names and
// correlograms here are those of the response, at 0, and of the fitted values, at 1; the
// predictors have names but no correlograms.
std::string multiple_json(const Results& results) {
  const stats::MultipleTest& t = *results.multiple;
  std::string out = "{\n  \"units\": " + std::to_string(results.n) + ",\n";
  out += "  \"unit_pairs\": " + std::to_string(results.npair) + ",\n";
  put_distance_unit(out, results);
  out += "  \"response\": ";
  put_string(out, results.names[0]);
  out += ",\n  \"predictors\": ";
  put_array(out, results.predictors.size(), false,
            [&](std::size_t v) { put_string(out, results.predictors[v]); });
  out += ",\n  \"classes\": ";
  put_class_list(out, results);
  out += ",\n  \"correlograms\": {\n    \"response\": ";
  put_correlogram(out, results, 0);
  out += ",\n    \"fitted\": ";
  put_correlogram(out, results, 1);
  out += "\n  },\n  \"multiple\": {\"r\": ";
  put_number(out, t.r);
  put_field(out, "r_squared", t.r_squared);
  out += ", \"predictors\": " + std::to_string(t.predictors);
  put_field(out, "effective_n", t.effective_n);
  put_field(out, "f", t.f);
  put_field(out, "df1", t.df1);
  put_field(out, "df2", t.df2);
  put_field(out, "p_value", t.p_value);
  // The first brace closes the multiple object, the second the whole result.
  out += "}\n}\n";
  return out;
}

// The count of unit pairs is called unit_pairs here because pairs names the array of variable
// pairs. In the layouts of one and two variables, pairs is that count, so a reader must know which
// layout it has.
std::string many_variables_json(const Results& results) {
  std::string out = "{\n  \"units\": " + std::to_string(results.n) + ",\n";
  out += "  \"unit_pairs\": " + std::to_string(results.npair) + ",\n";
  put_distance_unit(out, results);
  out += "  \"variables\": ";
  put_array(out, results.names.size(), false, [&](std::size_t v) { put_string(out, results.names[v]); });
  out += ",\n  \"classes\": ";
  put_class_list(out, results);
  out += ",\n  \"correlograms\": ";
  put_array(out, results.names.size(), true,
            [&](std::size_t v) { put_correlogram(out, results, v); });
  out += ",\n  \"pairs\": ";
  put_array(out, results.pairs.size(), true, [&](std::size_t at) {
    const PairTest& pair = results.pairs[at];
    // A pair stores the indices of its variables, which are looked up in names.
    put_pair_test(out, pair, results.names[pair.a], results.names[pair.b]);
  });
  out += "\n}\n";
  return out;
}

// One variable's correlogram, as the Python package's Correlogram gives it.
std::string correlogram_json(const Results& results) {
  std::string out = "{\n  \"units\": " + std::to_string(results.n) + ",\n";
  out += "  \"pairs\": " + std::to_string(results.npair) + ",\n";
  put_distance_unit(out, results);
  out += "  \"classes\": ";
  const std::span<const stats::MoranTest> tests = results.tests_of(0);
  constexpr stats::MoranTest none{no_value, no_value, no_value, no_value, no_value, no_value};
  put_array(out, results.card.size(), true, [&](std::size_t at) {
    out += "{\"class\": " + std::to_string(at + 1);
    out += ", \"card\": " + std::to_string(results.card[at]);
    put_field(out, "upper_limit", results.upper[at]);
    put_field(out, "moran", results.correlograms[0][at]);
    const double* mean_distance = entry(results.mean_distance, at);
    put_field(out, "mean_distance", mean_distance ? *mean_distance : no_value);
    out += ", \"moran_tests\": ";
    // With a single variable the class holds one test object directly, where the two-variable
    // layout holds an array of two.
    const stats::MoranTest* test = entry(tests, at);
    put_class_test(out, test ? *test : none, results.permutations > 0);
    out += "}";
  });
  out += "\n}\n";
  return out;
}

}  // namespace

// The order of the tests matters. A multiple correlation also comes with two names, the response's
// and the fitted values', so it must be recognised before the number of names is looked at. What
// remains at the end is the two-variable layout, which reads the first pair and so needs one to
// exist.
std::string json_results(const Results& results, JsonLayout layout) {
  if (results.multiple) return multiple_json(results);
  if (results.names.size() == 1) return correlogram_json(results);
  if (results.many_variables() || layout == JsonLayout::every_pair) {
    return many_variables_json(results);
  }
  const PairTest& pair = results.pairs.front();
  std::string out = "{\n  \"units\": " + std::to_string(results.n) + ",\n";
  out += "  \"pairs\": " + std::to_string(results.npair) + ",\n";
  put_distance_unit(out, results);
  out += "  \"variables\": ";
  put_array(out, results.names.size(), false,
            [&](std::size_t v) { put_string(out, results.names[v]); });
  out += ",\n  \"classes\": [";
  for (std::size_t at = 0; at < results.card.size(); ++at) {
    out += at == 0 ? "\n" : ",\n";
    put_class(out, results, at);
  }
  // The loop leaves the bracket open on the last entry's line; without classes nothing was written
  // after it, and the array closes as [].
  out += results.card.empty() ? "],\n" : "\n  ],\n";
  out += "  \"pearson\": ";
  std::string effective_n;
  put_field(effective_n, "effective_n", pair.effective_n);
  put_coefficient(out, pair.pearson, effective_n);
  out += ",\n  \"naive\": ";
  put_test(out, pair.uncorrected);
  out += ",\n  \"spearman\": ";
  if (pair.spearman) {
    // Tells a coefficient computed from the data from a typed one, when the results say which it
    // is.
    put_coefficient_with_origin(out, *pair.spearman, results.spearman_from_data);
  } else {
    out += "null";
  }
  out += "\n}\n";
  return out;
}

// This and the functions below return single objects through the same writers as the full results,
// so field names, order and nulls agree with them.
std::string json_coefficient(const Coefficient& c, std::optional<bool> from_data) {
  std::string out;
  put_coefficient_with_origin(out, c, from_data);
  return out;
}

std::string json_uncorrected_test(const stats::ExactTest& test) {
  std::string out;
  put_test(out, test);
  return out;
}

// The caller states whether units were permuted, as a lone test does not carry the number of
// permutations.
std::string json_class_test(const stats::MoranTest& test, bool permuted) {
  std::string out;
  put_class_test(out, test, permuted);
  return out;
}

// The names are passed in because the pair holds just indices, which mean nothing without the
// results' list of names.
std::string json_pair_test(const PairTest& pair, std::string_view a, std::string_view b) {
  std::string out;
  put_pair_test(out, pair, a, b);
  return out;
}

}  // namespace sacorr::report
