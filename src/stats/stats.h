// The spatial statistics: pure computations on tables that the caller owns.
//
// Tables are stored column by column and passed with their capacities, which serve as their
// declared sizes or leading dimensions: `nmax` units, `npmax` pairs, `ncmax` classes. Indices in
// comments are 1-based, as in the tables' meaning: unit 1 to n, pair 1 to npair, class 1 to nclass.
// Pairs (i, j), i < j, are numbered row by row of the upper triangle: (1,2), (1,3), ..., (n-1,n).
//
// Every sum and product follows the stated order with each operation rounded to double in turn
// (the build forbids contraction into fused multiply-adds); single precision enters only where a
// routine's comment says so. Nothing is checked: a division by zero or the root of a negative
// number gives the IEEE default result, which the report prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sacorr::stats {

// Sturges' rule on the number of pairs, in single precision as the rule defines it, so that the
// count steps up at exactly the numbers of pairs the rule gives:
// trunc(float(log10(float(npair))) * 3.3f + 1.5), the product and the sum in double. Fewer than
// one pair gives 0 (no classes), since the logarithm has no value there.
std::int32_t class_count(std::int64_t npair);

namespace detail {
// Natural logarithm of x > 0 for compile-time use: x = m * 2^e with m in [1, 2) exactly, then
// ln m = 2 atanh((m - 1) / (m + 1)) by its series; within a few units in the last place, which
// leaves the single-precision rounding of a logarithm as it would be from the library's.
constexpr double constant_log(double x) {
  int e = 0;
  for (; x >= 2.0; ++e) x /= 2.0;
  for (; x < 1.0; --e) x *= 2.0;
  const double s = (x - 1.0) / (x + 1.0);
  double power = s;
  double sum = 0.0;
  for (int k = 1; k < 64; k += 2, power *= s * s) sum += power / k;
  return 2.0 * sum + e * 0.6931471805599453;
}
}  // namespace detail

// class_count(npmax) at compile time, to size the class tables for npmax pairs.
constexpr std::int32_t class_capacity(std::int64_t npmax) {
  if (npmax < 1) return 0;
  const double lg = static_cast<float>(detail::constant_log(static_cast<float>(npmax)) /
                                       2.302585092994046);
  return static_cast<std::int32_t>(lg * static_cast<double>(3.3f) + 1.5);
}

// Distances of all pairs into d; unless haslimits is 1 (upper then holds limits read from a file),
// equal-width class limits into upper, built by repeated addition of the width; the absolute
// offset 1.000000013351432e-10 (1e-10 in single precision) added to every limit, and the class of
// every pair into dclass: the first class whose limit the distance does not exceed, 0 for none.
// data is nmax x 4: x, y, variable 1, variable 2; only x and y are read.
void euclidd(std::int32_t n, std::int32_t nmax, const double* data, double* d, std::int32_t npmax,
             std::int32_t nclass, std::int32_t ncmax, double* upper, std::int32_t npair,
             std::int32_t* dclass, std::int32_t haslimits);

// Moran's I of the variable in work(1..n) for classes 1 to nclass into column ivar of moran
// (ncmax x 2): the mean cross-product of the deviations over the pairs of the class, divided by
// the variance from the raw sums with divisor n. A class without pairs gives not-a-number.
void imoran(std::int32_t n, std::int32_t nmax, const double* work, std::int32_t ivar,
            std::int32_t npmax, std::int32_t nclass, std::int32_t ncmax, const std::int32_t* dclass,
            double* moran);

// Pearson's r of data columns 3 and 4 by the one-pass raw-sum formula; no bound is imposed, so
// rounding may put it slightly outside [-1, 1].
void correl(std::int32_t n, std::int32_t nmax, const double* data, double& r);

// Dutilleul's corrected degrees of freedom df = tr(A C1) tr(A C2) / tr(A C1 A C2) - 1, with A
// the centering matrix and C1, C2 the autocorrelation matrices built from the classes of the pairs
// and the two columns of moran, and the pair count of every class 1 to nclass into card. The
// classes in dclass must lie in 0 to nclass. a, cor1, cor2, temp1 and temp2 are nmax x nmax
// work matrices, nmax at least 2 (only the leading n x n block is used, and two columns of
// temp2), whose contents on return are of no use.
// The products take the centering matrix without storing it and the correlation matrices block
// of columns by block of columns, each written where its product goes, so that only a, temp1
// and two columns of temp2 are written; the build with plain triple loops
// (SACORR_REFERENCE_PRODUCT) writes all five.
void dutttest(std::int32_t n, std::int32_t nmax, const std::int32_t* dclass, std::int32_t npmax,
              std::int32_t nclass, std::int32_t ncmax, std::int32_t* card, const double* moran,
              double& df, double* a, double* cor1, double* cor2, double* temp1, double* temp2);

// C = A * B for a rows x inner A (rowcap x innercap) and an inner x cols B (innercap x colcap)
// into C (rowcap x colcap). Each element's sum starts at 0 and adds A(i,l)*B(l,j) for l in
// increasing order, the product and the sum each rounded: the result is that of the plain triple
// loop to the last bit.
void product(const double* A, const double* B, double* C, std::int32_t rows, std::int32_t inner,
             std::int32_t cols, std::int32_t rowcap, std::int32_t innercap, std::int32_t colcap);

// C = A * B for the n x n centering matrix A that dutttest builds (1 - 1/n on the diagonal,
// -1/n elsewhere) and an n x n B, both B and C of leading dimension ld: product's result for that
// A to the last bit, with half of its additions, since the rows' sums share their first terms.
// C may be B itself: each part of B is read before the same part of C is written.
void centered_product(const double* B, double* C, std::int32_t n, std::int32_t ld);

// Starts, in the background, the threads that centered_product will use for n x n, so that its
// first call finds them ready; returns at once.
void prepare_product(std::int32_t n);

// The sum, from 0 and in increasing i, of the diagonal elements C(i,i), i = 1 to n, of the n x n
// product C = A * B of an n x inner A (rowcap rows) and an inner x n B (innercap rows): the
// trace of product's result to the last bit, at the cost of its diagonal alone.
double trace_of_product(const double* A, const double* B, std::int32_t n, std::int32_t inner,
                        std::int32_t rowcap, std::int32_t innercap);

// The instruction sets that the product is built for, each giving the same bits.
enum class ProductKernel { baseline, avx2, avx512 };

// Whether this processor (and its system) runs the kernel; the baseline runs everywhere.
bool kernel_runs_here(ProductKernel kernel);

// The kernel that product uses: the widest that runs here.
ProductKernel product_kernel();

// product on at most most_threads threads, the calling one included (product uses one per
// processor that the process may use), with the given kernel, which must run here; the result
// depends on neither.
void product_on_threads(const double* A, const double* B, double* C, std::int32_t rows,
                        std::int32_t inner, std::int32_t cols, std::int32_t rowcap,
                        std::int32_t innercap, std::int32_t colcap, std::int32_t most_threads,
                        ProductKernel kernel);

// centered_product on at most most_threads threads (centered_product uses one per processor
// that the process may use) with the given kernel, which must run here; the result depends on
// neither.
void centered_product_on_threads(const double* B, double* C, std::int32_t n, std::int32_t ld,
                                 std::int32_t most_threads, ProductKernel kernel);

// Upper-tail probability P(F(df1, df2) > f) from the finite series for integer degrees of
// freedom. Returns 1 for f below 1e-6 in single precision (9.999999974752427e-7), 0 for f at
// plus infinity whatever the degrees of freedom, and 1 for a degree of freedom of 0 or less. A
// not-a-number f runs the series and gives not-a-number.
double pof(double f, std::int32_t df1, std::int32_t df2);

// The t-test of a coefficient x as F = x*x*df / (1 - x*x) with 1 and df degrees of freedom, its
// probability interpolated linearly between p1 at ndf = truncate_df(df) and p2 at ndf + 1 (which
// wraps to the most negative integer above the largest one).
struct CorrectedTest {
  double f;
  std::int32_t ndf;
  double p1;
  double p2;
  double prob;
};
CorrectedTest corrected_test(double x, double df);

// df truncated toward zero, or -2147483648 when it has no 32-bit integer part (not-a-number,
// infinite, or out of range); never traps.
std::int32_t truncate_df(double df);

// The two routes to the correlograms and the corrected df. Runs of at most product_route_units
// units take the product route: euclidd, imoran twice and dutttest with its three matrix products,
// O(n^3) time and n x n tables. Larger runs take the pair passes: O(n^2) time over the pairs, no
// table per pair but the optional classes read from a file (one byte each), and df from the
// class counts of every unit (the traces written out in the comment of pair_passes.cc).
inline constexpr std::int32_t product_route_units = 400;
constexpr bool uses_pair_passes(std::int32_t n) { return n > product_route_units; }

// The largest class count of the pair passes (more than any unit capacity's class capacity).
inline constexpr std::int32_t pair_pass_classes = 64;

// The units of a run: n rows of x, y, variable 1, variable 2, stored column by column with
// leading dimension ld.
struct Units {
  const double* data;
  std::int32_t n;
  std::int32_t ld;
  const double* column(int c) const { return data + static_cast<std::ptrdiff_t>(c - 1) * ld; }
};

// The classes of a run and what the routes fill in: nclass limits in upper, Moran's I of class k
// and variable v at moran[(k - 1) + (v - 1) * moran_ld], and the pair count of every class.
struct Correlograms {
  std::int32_t nclass;
  double* upper;
  double* moran;
  std::int32_t moran_ld;
  std::int64_t* card;
};

// What a run read from files instead of computing it: the limits (in upper), the coefficients
// (in moran), the class of every pair.
struct Given {
  bool limits = false;
  bool moran = false;
  bool classes = false;
};

// The tables of the product route, for at most product_route_units units: the pairs' distances
// and classes (npmax each) and five nmax x nmax work matrices; work holds nmax values.
struct ProductTables {
  double* d;
  std::int32_t* dclass;
  std::int64_t npmax;
  double* work;
  std::int32_t nmax;
  double* a;
  double* cor1;
  double* cor2;
  double* temp1;
  double* temp2;
};

// The product route as a run takes it: euclidd unless the classes are given (in dclass), imoran
// for both variables unless the coefficients are given, dutttest. Returns df.
double product_route(const Units& units, const Given& given, const ProductTables& tables,
                     const Correlograms& out);

// Told the share of the pair passes done so far, now and then, on the thread that called them.
struct Progress {
  void (*report)(void* context, double done) = nullptr;
  void* context = nullptr;
};

// The pair passes: the same limits, classes, Moran's I, card and df as the product route (the
// Moran's I sums and df added in another order, more accurately), on `threads` threads with
// results that do not depend on their number. classes: when given, the class of every pair in
// pair order, each from 0 to nclass; nclass at most pair_pass_classes. Returns df.
double pair_passes(const Units& units, const Given& given, std::span<const std::uint8_t> classes,
                   const Correlograms& out, int threads, Progress progress = {});

// The route for n units, chosen here and nowhere else: the pair passes above
// product_route_units units, on every processor the process may use; the product route
// otherwise, in its tables. classes: for the pair passes, when given. Returns df.
double correlograms_and_df(const Units& units, const Given& given, const ProductTables& tables,
                           std::span<const std::uint8_t> classes, const Correlograms& out,
                           Progress progress = {});

// The bytes the pair passes take for their partial sums, beyond the caller's tables.
std::size_t pair_pass_bytes(std::int32_t n, std::int32_t nclass);

}  // namespace sacorr::stats
