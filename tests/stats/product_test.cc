// The fast matrix product against the plain triple loop, bit for bit, over the shapes that
// stress its blocking: sizes that are no multiple of any block, rectangular shapes, leading
// dimensions larger than the sizes, sums deeper than one cache block, and any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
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

struct Shape {
  std::int32_t rows;
  std::int32_t inner;
  std::int32_t cols;
  std::int32_t rowcap;
  std::int32_t innercap;
  std::int32_t colcap;
};

std::ostream& operator<<(std::ostream& out, const Shape& s) {
  return out << s.rows << "x" << s.inner << " by " << s.inner << "x" << s.cols << " (caps "
             << s.rowcap << ", " << s.innercap << ", " << s.colcap << ")";
}

std::size_t size(std::int32_t rows, std::int32_t cols) {
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
}

// Offset of element (i, j), from 0, in a table of leading dimension ld.
std::size_t at(std::int32_t i, std::int32_t j, std::int32_t ld) {
  return static_cast<std::size_t>(i) + size(j, ld);
}

void triple_loop(const double* a, const double* b, double* c, const Shape& s) {
  reference::product(a, b, c, s.rows, s.inner, s.cols, s.rowcap, s.innercap);
}

std::vector<double> random_values(std::size_t count, std::mt19937_64& engine) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& x : v) x = value(engine);
  return v;
}

// A and B at their full capacities, C filled with a sentinel that shows every write.
struct Operands {
  Shape shape;
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> c;

  Operands(const Shape& s, std::mt19937_64& engine)
      : shape(s),
        a(random_values(size(s.rowcap, s.innercap), engine)),
        b(random_values(size(s.innercap, s.colcap), engine)),
        c(size(s.rowcap, s.colcap), sentinel) {}

  std::vector<double> expected() const {
    std::vector<double> c0(c.size(), sentinel);
    triple_loop(a.data(), b.data(), c0.data(), shape);
    return c0;
  }

  void multiply(std::int32_t threads, VectorSet kernel = widest_vector_set()) {
    const Shape& s = shape;
    product_on_threads(a.data(), b.data(), c.data(), s.rows, s.inner, s.cols, s.rowcap,
                       s.innercap, threads, kernel);
  }
};

// Square sizes from 1 to the capacity of 400: around the register tiles (4, 8 or 16 rows by 6
// or 12 columns), the 48-row block and two of them, odd ones, and the sizes of real runs; the capacity one to three
// above the size.
TEST(Product, SquareSizesMatchTheTripleLoop) {
  std::mt19937_64 engine(1);
  for (std::int32_t n : {1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 13, 17, 31, 47, 48, 49, 50, 63, 64, 65,
                         95, 96, 97, 100, 127, 191, 193, 200, 257, 399, 400}) {
    const std::int32_t cap = n + n % 3;
    Operands m({n, n, n, cap, cap, cap}, engine);
    const std::vector<double> expected = m.expected();
    m.multiply(1);
    EXPECT_TRUE(same_bits(expected, m.c)) << m.shape;
  }
}

TEST(Product, RectangularShapesMatchTheTripleLoop) {
  const Shape shapes[] = {
      {7, 400, 3, 9, 401, 4},      {400, 1, 400, 400, 1, 400},  {1, 400, 1, 1, 400, 1},
      {9, 13, 400, 16, 20, 403},   {400, 17, 5, 405, 17, 7},    {33, 2, 29, 40, 3, 30},
      {97, 600, 61, 100, 600, 64}, {130, 1030, 14, 131, 1100, 15},
  };
  std::mt19937_64 engine(2);
  for (const Shape& s : shapes) {
    Operands m(s, engine);
    const std::vector<double> expected = m.expected();
    m.multiply(1);
    EXPECT_TRUE(same_bits(expected, m.c)) << s;
  }
}

// The threads split the columns; no count of them may change a bit, nor one that exceeds what
// the size allows.
TEST(Product, ThreadCountDoesNotChangeTheResult) {
  const Shape shapes[] = {{400, 400, 400, 400, 400, 400}, {301, 350, 299, 303, 360, 300}};
  std::mt19937_64 engine(3);
  for (const Shape& s : shapes) {
    Operands m(s, engine);
    const std::vector<double> expected = m.expected();
    for (std::int32_t threads : {2, 3, 7, 64}) {
      std::fill(m.c.begin(), m.c.end(), sentinel);
      m.multiply(threads);
      EXPECT_TRUE(same_bits(expected, m.c)) << s << " on " << threads << " threads";
    }
  }
  Operands m(shapes[1], engine);
  const std::vector<double> expected = m.expected();
  const Shape& s = m.shape;
  product(m.a.data(), m.b.data(), m.c.data(), s.rows, s.inner, s.cols, s.rowcap, s.innercap);
  EXPECT_TRUE(same_bits(expected, m.c)) << s << " on every core";
}

// Each kernel this processor runs, forced in turn, over the shapes around the three tilings (4
// rows by 6 columns for SSE2, 8 by 6 for AVX2, 16 by 12 for AVX-512), on one thread and on
// several.
TEST(Product, EveryKernelThatRunsHereMatchesTheTripleLoop) {
  const Shape shapes[] = {
      {1, 1, 1, 1, 1, 1},         {15, 11, 13, 15, 12, 13},   {16, 12, 12, 17, 12, 12},
      {17, 25, 23, 19, 25, 24},   {47, 48, 49, 48, 50, 49},   {97, 600, 61, 100, 600, 64},
      {130, 1030, 14, 131, 1100, 15}, {223, 223, 223, 400, 400, 400}, {400, 400, 400, 400, 400, 400},
  };
  std::mt19937_64 engine(7);
  for (const VectorSet kernel :
       {VectorSet::baseline, VectorSet::avx2, VectorSet::avx512}) {
    if (!runs_here(kernel)) {
      std::cout << name(kernel) << " does not run on this processor: not tested\n";
      continue;
    }
    for (const Shape& s : shapes) {
      Operands m(s, engine);
      const std::vector<double> expected = m.expected();
      for (const std::int32_t threads : {1, 4}) {
        std::fill(m.c.begin(), m.c.end(), sentinel);
        m.multiply(threads, kernel);
        EXPECT_TRUE(same_bits(expected, m.c)) << s << " by " << name(kernel) << " on " << threads
                                              << " threads";
      }
    }
  }
}

// Every sum starts from +0: products that are all -0 give +0, not -0.
TEST(Product, SumsStartFromPositiveZero) {
  const Shape s{10, 3, 7, 10, 3, 7};
  std::mt19937_64 engine(4);
  Operands m(s, engine);
  for (std::size_t k = 0; k < m.a.size(); ++k) m.a[k] = k % 2 == 0 ? 0.0 : -0.0;
  for (double& x : m.b) x = std::abs(x) + 1.0;
  const std::vector<double> expected = m.expected();
  m.multiply(1);
  EXPECT_TRUE(same_bits(expected, m.c));
  EXPECT_FALSE(std::signbit(m.c[0]));
}

TEST(Product, EmptyShapes) {
  std::mt19937_64 engine(5);
  {
    SCOPED_TRACE("inner 0 sets the block to 0 and nothing else");
    Operands m({5, 0, 4, 7, 2, 6}, engine);
    m.multiply(1);
    std::vector<double> expected(m.c.size(), sentinel);
    for (std::size_t j = 0; j < 4; ++j) {
      for (std::size_t i = 0; i < 5; ++i) expected[i + j * 7] = 0.0;
    }
    EXPECT_TRUE(same_bits(expected, m.c));
  }
  for (const Shape& s :
       {Shape{0, 5, 4, 3, 5, 4}, Shape{5, 4, 0, 5, 4, 3}, Shape{0, 0, 0, 2, 2, 2}}) {
    SCOPED_TRACE("no rows or no columns: nothing written");
    Operands m(s, engine);
    m.multiply(1);
    EXPECT_TRUE(same_bits(std::vector<double>(m.c.size(), sentinel), m.c)) << s;
  }
}

// The matrices of a real run at the capacity: the centering matrix of order n times an
// autocorrelation matrix (1 on the diagonal, a coefficient of [-1, 1] per class of pairs,
// symmetric), then a product of two such results, as the run forms the last of its three.
class RunMatrices : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(RunMatrices, MatchTheTripleLoop) {
  constexpr std::int32_t cap = 400;
  const std::int32_t n = GetParam();
  std::mt19937_64 engine(static_cast<std::uint64_t>(n));
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  std::uniform_int_distribution<int> pair_class(0, 17);
  std::vector<double> moran(18, 0.0);
  for (std::size_t k = 1; k < moran.size(); ++k) moran[k] = coefficient(engine);

  std::vector<double> centering(size(cap, cap), 0.0);
  std::vector<double> cor(size(cap, cap), 0.0);
  const double h = 1.0 / n;
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < n; ++i) centering[at(i, j, cap)] = i == j ? 1.0 - h : -h;
    cor[at(j, j, cap)] = 1.0;
    for (std::int32_t i = 0; i < j; ++i) {
      const double r = moran[static_cast<std::size_t>(pair_class(engine))];
      cor[at(i, j, cap)] = r;
      cor[at(j, i, cap)] = r;
    }
  }
  const Shape s{n, n, n, cap, cap, cap};
  std::vector<double> temp(size(cap, cap), sentinel);
  std::vector<double> expected(size(cap, cap), sentinel);
  product(centering.data(), cor.data(), temp.data(), n, n, n, cap, cap);
  triple_loop(centering.data(), cor.data(), expected.data(), s);
  ASSERT_TRUE(same_bits(expected, temp));

  std::vector<double> squared(size(cap, cap), sentinel);
  product(temp.data(), temp.data(), squared.data(), n, n, n, cap, cap);
  triple_loop(temp.data(), temp.data(), expected.data(), s);
  EXPECT_TRUE(same_bits(expected, squared));
}

INSTANTIATE_TEST_SUITE_P(Units, RunMatrices, ::testing::Values(2, 3, 60, 223, 400));

// The trace on its own: rectangular factors, capacities above the sizes, row groups cut short;
// the same bits as the trace of the triple loop's result.
TEST(TraceOfProduct, EqualsTheTraceOfTheTripleLoop) {
  const Shape shapes[] = {{1, 1, 1, 1, 1, 1},       {5, 9, 5, 7, 12, 5},    {13, 2, 13, 16, 2, 13},
                          {17, 300, 17, 20, 301, 18}, {400, 400, 400, 400, 400, 400}};
  std::mt19937_64 engine(6);
  for (const Shape& s : shapes) {
    Operands m(s, engine);
    const std::vector<double> c = m.expected();
    double trace = 0.0;
    for (std::int32_t i = 0; i < s.rows; ++i) trace = trace + c[at(i, i, s.rowcap)];
    const double fast = trace_of_product(m.a.data(), m.b.data(), s.rows, s.inner, s.rowcap,
                                         s.innercap);
    EXPECT_EQ(0, std::memcmp(&trace, &fast, sizeof trace)) << s << ": " << trace << " " << fast;
  }
}

}  // namespace
}  // namespace sacorr::stats
