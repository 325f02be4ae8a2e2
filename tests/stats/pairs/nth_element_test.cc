// The tiles' partition without GCC's library leaves every element where GCC's std::nth_element
// leaves it, so that a tile's sums run in the same order in every build: sizes around the
// insertion sort's bound, every nth, runs of equal keys (which the comparison does not order),
// sorted, reversed and organ-pipe inputs, and a sequence that spends the depth limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stats/pairs/nth_element.h"

namespace sacorr::stats::detail {
namespace {

struct Item {
  int key;
  int id;
  bool operator==(const Item&) const = default;
};
const auto by_key = [](const Item& a, const Item& b) { return a.key < b.key; };

// The first input whose arrangement differs, named with its shape, size and nth.
std::string first_difference(const std::vector<std::vector<int>>& inputs) {
  for (const std::vector<int>& keys : inputs) {
    for (std::size_t nth = 0; nth < keys.size(); nth += 1 + keys.size() / 23) {
      std::vector<Item> library(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) library[i] = {keys[i], static_cast<int>(i)};
      std::vector<Item> arranged = library;
      std::nth_element(library.begin(), library.begin() + static_cast<std::ptrdiff_t>(nth),
                       library.end(), by_key);
      nth_element_arranged(arranged.begin(), arranged.begin() + static_cast<std::ptrdiff_t>(nth),
                           arranged.end(), by_key);
      if (library != arranged) {
        return "size " + std::to_string(keys.size()) + ", nth " + std::to_string(nth) +
               ", first key " + std::to_string(keys.front());
      }
    }
  }
  return "";
}

TEST(TilePartition, EveryElementLandsWhereGccsLibraryLeavesIt) {
  std::mt19937 random(41);
  std::vector<std::vector<int>> inputs;
  for (int size : {0, 1, 2, 3, 4, 5, 7, 16, 17, 33, 100, 257, 1000, 5000}) {
    for (int spread : {2, 10, 1 << 30}) {
      std::vector<int> keys(static_cast<std::size_t>(size));
      for (int& key : keys) key = static_cast<int>(random() % static_cast<unsigned>(spread));
      inputs.push_back(keys);
    }
    std::vector<int> sorted(static_cast<std::size_t>(size));
    std::iota(sorted.begin(), sorted.end(), 0);
    inputs.push_back(sorted);
    inputs.push_back({sorted.rbegin(), sorted.rend()});
    std::vector<int> organ = sorted;
    std::reverse(organ.begin() + size / 2, organ.end());
    inputs.push_back(organ);
  }
  EXPECT_EQ(first_difference(inputs), "");
}

// Median-of-three's adversary, for which the partition keeps cutting off two elements: the depth
// limit is spent and the heap selection finishes.
TEST(TilePartition, TheHeapSelectionAfterTheDepthLimitArrangesAsGccsLibrary) {
  for (int size : {64, 200, 1024}) {
    std::vector<int> keys(static_cast<std::size_t>(size));
    const int half = size / 2;
    for (int i = 0; i < half; ++i) {
      keys[static_cast<std::size_t>(i)] = i % 2 == 0 ? i + 1 : half + i;
      keys[static_cast<std::size_t>(half + i)] = 2 * (i + 1);
    }
    EXPECT_EQ(first_difference({keys}), "") << size;
  }
}

}  // namespace
}  // namespace sacorr::stats::detail
