// The partition of the spatial tiles, internal to the pair passes. Which unit lands where inside a
// tile decides the order of a tile's sums, and so their last bits; std::nth_element leaves an
// arrangement that each C++ library chooses. The engine's bits are those of GCC's library's
// arrangement, so a build with another library (the WebAssembly build's) partitions with the same
// steps here: introselect with the median of three moved to the front, an unguarded partition,
// a heap selection once the depth limit (twice the base-2 logarithm) is spent, and an insertion
// sort of three or fewer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>

namespace sacorr::stats::detail {

namespace arranged {

template <class It, class Less>
void push_heap(It first, std::ptrdiff_t hole, std::ptrdiff_t top,
               typename std::iterator_traits<It>::value_type value, Less& less) {
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && less(first[parent], value)) {
    first[hole] = std::move(first[parent]);
    hole = parent;
    parent = (hole - 1) / 2;
  }
  first[hole] = std::move(value);
}

template <class It, class Less>
void adjust_heap(It first, std::ptrdiff_t hole, std::ptrdiff_t length,
                 typename std::iterator_traits<It>::value_type value, Less& less) {
  const std::ptrdiff_t top = hole;
  std::ptrdiff_t child = hole;
  while (child < (length - 1) / 2) {
    child = 2 * (child + 1);
    if (less(first[child], first[child - 1])) --child;
    first[hole] = std::move(first[child]);
    hole = child;
  }
  if ((length & 1) == 0 && child == (length - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = std::move(first[child - 1]);
    hole = child - 1;
  }
  push_heap(first, hole, top, std::move(value), less);
}

template <class It, class Less>
void heap_select(It first, It middle, It last, Less& less) {
  const std::ptrdiff_t length = middle - first;
  if (length >= 2) {
    for (std::ptrdiff_t parent = (length - 2) / 2;; --parent) {
      adjust_heap(first, parent, length, std::move(first[parent]), less);
      if (parent == 0) break;
    }
  }
  for (It i = middle; i < last; ++i) {
    if (less(*i, *first)) {
      auto value = std::move(*i);
      *i = std::move(*first);
      adjust_heap(first, 0, length, std::move(value), less);
    }
  }
}

template <class It, class Less>
void move_median_to_first(It result, It a, It b, It c, Less& less) {
  if (less(*a, *b)) {
    if (less(*b, *c)) {
      std::iter_swap(result, b);
    } else if (less(*a, *c)) {
      std::iter_swap(result, c);
    } else {
      std::iter_swap(result, a);
    }
  } else if (less(*a, *c)) {
    std::iter_swap(result, a);
  } else if (less(*b, *c)) {
    std::iter_swap(result, c);
  } else {
    std::iter_swap(result, b);
  }
}

template <class It, class Less>
It unguarded_partition(It first, It last, It pivot, Less& less) {
  while (true) {
    while (less(*first, *pivot)) ++first;
    --last;
    while (less(*pivot, *last)) --last;
    if (!(first < last)) return first;
    std::iter_swap(first, last);
    ++first;
  }
}

template <class It, class Less>
void insertion_sort(It first, It last, Less& less) {
  if (first == last) return;
  for (It i = first + 1; i != last; ++i) {
    auto value = std::move(*i);
    if (less(value, *first)) {
      std::move_backward(first, i, i + 1);
      *first = std::move(value);
      continue;
    }
    It hole = i;
    for (It next = i - 1; less(value, *next); --next) {
      *hole = std::move(*next);
      hole = next;
    }
    *hole = std::move(value);
  }
}

}  // namespace arranged

// std::nth_element's result with GCC's library's arrangement of the other elements.
template <class It, class Less>
void nth_element_arranged(It first, It nth, It last, Less less) {
  if (first == last || nth == last) return;
  auto depth = 2 * (std::bit_width(static_cast<std::size_t>(last - first)) - 1);
  while (last - first > 3) {
    if (depth == 0) {
      arranged::heap_select(first, nth + 1, last, less);
      std::iter_swap(first, nth);
      return;
    }
    --depth;
    arranged::move_median_to_first(first, first + 1, first + (last - first) / 2, last - 1, less);
    const It cut = arranged::unguarded_partition(first + 1, last, first, less);
    if (cut <= nth) {
      first = cut;
    } else {
      last = cut;
    }
  }
  arranged::insertion_sort(first, last, less);
}

// The tiles' partition: GCC's library's own, or the same arrangement by the steps above.
template <class It, class Less>
void nth_element_of_tiles(It first, It nth, It last, Less less) {
#if defined(__GLIBCXX__)
  std::nth_element(first, nth, last, less);
#else
  nth_element_arranged(first, nth, last, less);
#endif
}

}  // namespace sacorr::stats::detail
