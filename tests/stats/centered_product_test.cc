// The product of the centering matrix against the plain triple loop over the centering matrix
// itself, bit for bit: sizes around every tile of rows and of columns, leading dimensions above
// the size, each kernel this processor runs, any number of threads, and values whose sums are
// sensitive to the order of the additions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include "reference_product.h"
#include "stats/kernel_checks.h"
#include "stats/matrix_products.h"

namespace sacorr::stats {
namespace {

using checks::name;
using checks::same_bits;

constexpr double sentinel = -7.25;

std::size_t at(std::int32_t i, std::int32_t j, std::int32_t ld) {
  return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld);
}

// The centering matrix as the corrected df's products take it, then C = A * B by the
// definition.
std::vector<double> by_triple_loop(const std::vector<double>& b, std::int32_t n, std::int32_t ld) {
  const double h = 1.0 / static_cast<double>(n);
  std::vector<double> a(b.size());
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < n; ++i) a[at(i, j, ld)] = i == j ? 1.0 - h : -h;
  }
  std::vector<double> c(b.size(), sentinel);
  reference::product(a.data(), b.data(), c.data(), n, n, n, ld, ld);
  return c;
}

// Values of very different sizes and both signs, so that a sum taken in another order, or a
// product rounded another way, shows in the last bits; some exact zeros of both signs.
std::vector<double> order_sensitive_values(std::int32_t ld, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<int> kind(0, 19);
  std::vector<double> v(static_cast<std::size_t>(ld) * static_cast<std::size_t>(ld));
  for (double& x : v) {
    const int k = kind(engine);
    x = k == 0 ? 0.0 : k == 1 ? -0.0 : std::ldexp(mantissa(engine), exponent(engine));
  }
  return v;
}

// Sizes around the tiles (4 and 16 rows, 6 and 12 columns), odd ones and the capacity of 400;
// each kernel on one thread and on several, the part of C beyond n x n left as it was.
TEST(CenteredProduct, EveryKernelMatchesTheTripleLoopOverTheCenteringMatrix) {
  std::mt19937_64 engine(11);
  for (const std::int32_t n : {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 15, 16, 17, 23, 24, 25, 33, 97,
                               223, 399, 400}) {
    const std::int32_t ld = n + n % 3;
    const std::vector<double> b = order_sensitive_values(ld, engine);
    const std::vector<double> expected = by_triple_loop(b, n, ld);
    for (const VectorSet kernel :
         {VectorSet::baseline, VectorSet::avx2, VectorSet::avx512}) {
      if (!runs_here(kernel)) continue;
      for (const std::int32_t threads : {1, 3, 64}) {
        std::vector<double> c(b.size(), sentinel);
        centered_product_on_threads(b.data(), c.data(), n, ld, threads, kernel);
        EXPECT_TRUE(same_bits(expected, c))
            << n << " units by " << name(kernel) << " on " << threads << " threads";
      }
    }
  }
}

// In place, as the corrected df takes it: C is B itself.
TEST(CenteredProduct, InPlace) {
  std::mt19937_64 engine(13);
  for (const std::int32_t n : {1, 5, 16, 17, 251, 252, 253, 400}) {
    const std::int32_t ld = n + 1;
    std::vector<double> b = order_sensitive_values(ld, engine);
    const std::vector<double> expected = by_triple_loop(b, n, ld);
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (k % static_cast<std::size_t>(ld) == static_cast<std::size_t>(n)) b[k] = sentinel;
    }
    for (std::int32_t j = n; j < ld; ++j) std::fill_n(b.begin() + j * ld, ld, sentinel);
    centered_product_on_threads(b.data(), b.data(), n, ld, 3, widest_vector_set());
    EXPECT_TRUE(same_bits(expected, b)) << n << " units";
  }
}

// What a run gives it: a symmetric matrix of coefficients with 1 on the diagonal, on every
// processor.
TEST(CenteredProduct, CorrelationMatrixOnEveryProcessor) {
  std::mt19937_64 engine(12);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  constexpr std::int32_t n = 400;
  std::vector<double> b(at(0, n, n));
  for (std::int32_t i = 0; i < n; ++i) {
    b[at(i, i, n)] = 1.0;
    for (std::int32_t j = i + 1; j < n; ++j) b[at(i, j, n)] = b[at(j, i, n)] = coefficient(engine);
  }
  std::vector<double> c(b.size(), sentinel);
  centered_product(b.data(), c.data(), n, n);
  EXPECT_TRUE(same_bits(by_triple_loop(b, n, n), c));
}

// Zeros make -0 products off the diagonal, and the sums from +0 stay +0; a not-a-number or an
// infinity reaches every element of its column, and infinities of both signs make not-a-number.
TEST(CenteredProduct, SignedZerosAndSpecialValues) {
  constexpr std::int32_t n = 37;
  std::vector<double> b(at(0, n, n), 0.0);
  b[at(5, 3, n)] = std::numeric_limits<double>::quiet_NaN();
  b[at(20, 4, n)] = std::numeric_limits<double>::infinity();
  b[at(30, 4, n)] = -std::numeric_limits<double>::infinity();
  b[at(36, 9, n)] = std::numeric_limits<double>::max();
  std::vector<double> c(b.size(), sentinel);
  centered_product_on_threads(b.data(), c.data(), n, n, 1, widest_vector_set());
  const std::vector<double> expected = by_triple_loop(b, n, n);
  EXPECT_TRUE(same_bits(expected, c));
  EXPECT_FALSE(std::signbit(c[at(0, 0, n)]));
  EXPECT_TRUE(std::isnan(c[at(36, 4, n)]));
}

}  // namespace
}  // namespace sacorr::stats
