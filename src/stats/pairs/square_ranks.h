// The distance classes of squared distances as ranks among increasing thresholds, internal to the
// stats module.
//
// A pair belongs to the first class whose limit its distance does not exceed. With S_k the largest
// square whose correctly rounded root stays within limit k (the root never decreases, so d <= limit
// exactly when s <= S_k), that is the first class k with s <= S_k. A class whose S_k does not
// exceed an earlier class's takes no pair (the earlier one takes them all), so only the classes
// whose S_k exceeds every earlier one count: with T_0 < ... < T_{R-1} their squares, in class
// order, a pair of square s belongs to the one of rank #{m : T_m < s}, and to no class when that
// rank is R. Limits in any order give the classes that the class-by-class search gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sacorr::stats::detail {

// The largest s whose root does not exceed the limit: -infinity for a negative or not-a-number
// limit, which no square is within.
double largest_square_within(double limit);

class SquareRanks {
 public:
  explicit SquareRanks(std::span<const double> upper);

  // R, the number of classes that can take pairs.
  std::ptrdiff_t count() const { return static_cast<std::ptrdiff_t>(thresholds_.size()); }
  const double* thresholds() const { return thresholds_.data(); }
  // The rank of a square, not-a-number having rank R (no class).
  std::ptrdiff_t rank(double s) const {
    if (s != s) return count();
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = count();
    while (low < high) {
      const std::ptrdiff_t middle = (low + high) / 2;
      if (thresholds_[static_cast<std::size_t>(middle)] < s) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  }
  // The rank of a square known to have a rank from `low` to `high`.
  std::ptrdiff_t rank_between(double s, std::ptrdiff_t low, std::ptrdiff_t high) const {
    while (low < high && thresholds_[static_cast<std::size_t>(low)] < s) ++low;
    return low;
  }
  // The class, from 1, of the pairs of a rank; 0 for rank R.
  std::int32_t class_of(std::ptrdiff_t rank) const {
    return classes_[static_cast<std::size_t>(rank)];
  }

 private:
  std::vector<double> thresholds_;
  std::vector<std::int32_t> classes_;
};

}  // namespace sacorr::stats::detail
