// Free-format reads of random item lists over random text, read after read on one channel until
// the input gives out. Input: the text first; the item list is taken from the input's last bytes.
//
// Properties: a read either completes or ends through a well-formed fatal report, nothing else;
// a completed read ends at the start of a line or at the end of the input; once the input is used
// up the next read fails, at its start if the last line had no line end, in its first value
// otherwise; a completed read writes nothing on the error stream or on standard output.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using sacorr::fuzz::Capture;
using sacorr::fuzz::Ended;
using sacorr::fuzz::expect;
using namespace sacorr::textio;

constexpr int most_items = 8;
constexpr int most_variables = 5;
constexpr int longest_text = 100;
constexpr int most_reads = 6;

// Each item's variables in an allocation of their own, so that a write past them is caught.
struct Items {
  std::vector<std::unique_ptr<std::int32_t[]>> integers;
  std::vector<std::unique_ptr<double[]>> reals;
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<ReadItem> list;

  void add(ReadItem::Kind kind, std::size_t count) {
    switch (kind) {
      case ReadItem::Kind::integer:
        integers.push_back(std::make_unique<std::int32_t[]>(count));
        list.push_back(sacorr::textio::integers(integers.back().get(), count));
        break;
      case ReadItem::Kind::real:
        reals.push_back(std::make_unique<double[]>(count));
        list.push_back({ReadItem::Kind::real, reals.back().get(), count});
        break;
      case ReadItem::Kind::text:
        texts.push_back(std::make_unique<char[]>(count));
        list.push_back(text(texts.back().get(), count));
        break;
    }
  }
};

Items random_items(FuzzedDataProvider& provider) {
  Items items;
  const int count = provider.ConsumeIntegralInRange(1, most_items);
  for (int i = 0; i < count; ++i) {
    const auto kind = static_cast<ReadItem::Kind>(provider.ConsumeIntegralInRange(0, 2));
    const int upper = kind == ReadItem::Kind::text ? longest_text : most_variables;
    items.add(kind, static_cast<std::size_t>(provider.ConsumeIntegralInRange(1, upper)));
  }
  return items;
}

bool at_line_start_or_end(const std::string& input, long position) {
  const auto at = static_cast<std::size_t>(position);
  return at == 0 || at == input.size() || input[at - 1] == '\n';
}

// The failure the read after the end of the input must give.
std::string_view failure_after_end(const std::string& input) {
  return input.ends_with('\n') ? "list in: end of file\n" : "read start: end of file\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  Items items = random_items(provider);
  const std::string input = provider.ConsumeRemainingBytesAsString();
  std::FILE* in = sacorr::fuzz::reading(input);
  Capture out;
  Capture err;
  TextLayer layer(in, out.stream(), err.stream(), sacorr::fuzz::throwing_ends());
  bool used_up = false;
  for (int read = 0; read < most_reads; ++read) {
    try {
      layer.read(input_channel, items.list);
    } catch (const Ended& ended) {
      expect(ended.kind == Ended::Kind::abort, "a failed read ends abnormally");
      sacorr::fuzz::expect_fatal_report(err.text(), input_channel);
      expect(!used_up || err.text().starts_with(failure_after_end(input)),
             "the read after the end of the input fails as the last line end says", err.text());
      break;
    }
    const long position = std::ftell(in);
    expect(at_line_start_or_end(input, position), "a read ends at the start of a line");
    expect(err.text().empty() && out.text().empty(), "a completed read writes nothing");
    used_up = static_cast<std::size_t>(position) == input.size();
  }
  std::fclose(in);
  return 0;
}
