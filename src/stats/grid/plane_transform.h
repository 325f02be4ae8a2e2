// Two-dimensional real Fourier transforms for the grid route, internal to the stats module.
//
// A grid of R x C cells is laid into a plane of P x Q >= (2R - 1) x (2C - 1) values, cell (r, c)
// at r Q + c and zeros elsewhere, so that the circular correlation and convolution of two such
// planes hold the linear ones: every lag (a, b), |a| < R and |b| < C, at ((a mod P), (b mod Q)),
// and no two lags at one place. The transforms are pocketfft's (the header-only C++ library of
// numpy's and scipy's transforms), on one thread each: the route runs many transforms side by
// side on the team's threads, and the numbers a transform gives do not depend on the thread
// that runs it nor on the processor (the header is compiled with the program's own flags, for the
// baseline instruction set).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sacorr::stats::detail {

using Spectrum = std::complex<double>;

// A grid's count of rows, columns or cells (64-bit) as an index of a table of `bytes_each`-byte
// values, checked: on a 32-bit target (the web page's) a count may pass what its address space
// can hold, and such a table cannot be had, so std::bad_alloc then, as for any table too large.
std::ptrdiff_t addressable(std::int64_t count, std::size_t bytes_each);

class PlaneTransform {
 public:
  // The plane of a grid of `rows` x `columns` cells (std::bad_alloc for a plane or a spectrum
  // beyond the address space).
  PlaneTransform(std::int64_t rows, std::int64_t columns);
  // The plane's length along a side of `cells` cells: the least fast length >= 2 cells - 1.
  static std::int64_t plane_length(std::int64_t cells);

  std::ptrdiff_t plane_rows() const { return p_; }
  std::ptrdiff_t plane_columns() const { return q_; }
  std::size_t plane_size() const { return static_cast<std::size_t>(p_ * q_); }
  // The half spectrum of a real plane: P x (Q / 2 + 1) values.
  std::size_t spectrum_size() const { return static_cast<std::size_t>(p_ * (q_ / 2 + 1)); }
  // Where lag (a, b) lies in the plane, |a| < R and |b| < C.
  std::size_t lag_at(std::ptrdiff_t a, std::ptrdiff_t b) const {
    return static_cast<std::size_t>(((a + p_) % p_) * q_ + (b + q_) % q_);
  }

  void forward(std::span<const double> plane, std::span<Spectrum> spectrum) const;
  // The inverse, scaled by 1 / (P Q): forward then inverse gives the plane back.
  void inverse(std::span<const Spectrum> spectrum, std::span<double> plane) const;

  // A bound on the error of any value of the circular convolution (or correlation) of planes u
  // and v formed as inverse(forward(u) forward(v)), from the Euclidean norms of u and v.
  double convolution_error_bound(double norm_u, double norm_v) const;

 private:
  std::ptrdiff_t p_;
  std::ptrdiff_t q_;
};

}  // namespace sacorr::stats::detail
