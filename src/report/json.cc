// The results as one JSON object, for programs that read them.
#include <charconv>
#include <cmath>
#include <string>

#include "report/report.h"

namespace sacorr::report {

namespace {

// The shortest text that reads back to the same double; JSON has no NaN or infinity.
void put_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void put_coefficient(std::string& out, const Coefficient& c) {
  out += "{\"r\": ";
  put_number(out, c.value);
  out += ", \"df\": ";
  put_number(out, c.df);
  out += ", \"f\": ";
  put_number(out, c.f);
  out += ", \"prob\": ";
  put_number(out, c.prob);
  out += "}";
}

void put_class(std::string& out, const Results& results, std::size_t at) {
  out += "    {\"class\": " + std::to_string(at + 1);
  out += ", \"card\": " + std::to_string(results.card[at]);
  out += ", \"upper_limit\": ";
  put_number(out, results.upper[at]);
  out += ", \"moran1\": ";
  put_number(out, results.moran1[at]);
  out += ", \"moran2\": ";
  put_number(out, results.moran2[at]);
  out += "}";
}

}  // namespace

std::string json_results(const Results& results) {
  std::string out = "{\n  \"units\": " + std::to_string(results.n) + ",\n";
  out += "  \"pairs\": " + std::to_string(results.npair) + ",\n";
  out += "  \"classes\": [";
  for (std::size_t at = 0; at < results.card.size(); ++at) {
    out += at == 0 ? "\n" : ",\n";
    put_class(out, results, at);
  }
  out += results.card.empty() ? "],\n" : "\n  ],\n";
  out += "  \"pearson\": ";
  put_coefficient(out, results.pearson);
  out += ",\n  \"spearman\": ";
  if (results.spearman) {
    put_coefficient(out, *results.spearman);
  } else {
    out += "null";
  }
  out += "\n}\n";
  return out;
}

}  // namespace sacorr::report
