// The grid route's plane transforms, by pocketfft.
#include "stats/grid/plane_transform.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace sacorr::stats::detail {

// pocketfft asks aligned_alloc for sizes that are not whole multiples of the alignment, which
// C17 allows but C11 and the address sanitizer do not: its calls take this instead, the size
// rounded up.
inline void* whole_aligned_alloc(std::size_t alignment, std::size_t size) {
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

}  // namespace sacorr::stats::detail

// The route runs its transforms on the team's threads: pocketfft's own threads are left out.
#define POCKETFFT_NO_MULTITHREADING
#define aligned_alloc sacorr::stats::detail::whole_aligned_alloc
#include <pocketfft.hpp>
#undef aligned_alloc

namespace sacorr::stats::detail {

namespace {

std::int64_t most_addressable(std::size_t bytes_each) {
  return static_cast<std::int64_t>(std::numeric_limits<std::ptrdiff_t>::max() /
                                   static_cast<std::ptrdiff_t>(bytes_each));
}

// A table of a x b values of `bytes_each` bytes, a, b >= 1, checked as addressable() checks one
// count, without forming the product where it would pass the range of 64 bits.
void check_addressable_product(std::int64_t a, std::int64_t b, std::size_t bytes_each) {
  if (a > most_addressable(bytes_each) / b) throw std::bad_alloc();
}

}  // namespace

std::ptrdiff_t addressable(std::int64_t count, std::size_t bytes_each) {
  if (count > most_addressable(bytes_each)) throw std::bad_alloc();
  return static_cast<std::ptrdiff_t>(count);
}

std::int64_t PlaneTransform::plane_length(std::int64_t cells) {
  const auto least = static_cast<std::size_t>(addressable(2 * cells - 1, sizeof(double)));
  return static_cast<std::int64_t>(pocketfft::detail::util::good_size_real(least));
}

PlaneTransform::PlaneTransform(std::int64_t rows, std::int64_t columns)
    : p_(addressable(plane_length(rows), sizeof(double))),
      q_(addressable(plane_length(columns), sizeof(double))) {
  // Every value of the plane and of its spectrum has an index and a byte offset.
  check_addressable_product(p_, q_, sizeof(double));
  check_addressable_product(p_, q_ / 2 + 1, sizeof(Spectrum));
}

void PlaneTransform::forward(std::span<const double> plane, std::span<Spectrum> spectrum) const {
  const pocketfft::shape_t shape{static_cast<std::size_t>(p_), static_cast<std::size_t>(q_)};
  const pocketfft::stride_t real_strides{static_cast<std::ptrdiff_t>(sizeof(double)) * q_,
                                         sizeof(double)};
  const pocketfft::stride_t spectrum_strides{
      static_cast<std::ptrdiff_t>(sizeof(Spectrum)) * (q_ / 2 + 1), sizeof(Spectrum)};
  pocketfft::r2c(shape, real_strides, spectrum_strides, {0, 1}, pocketfft::FORWARD, plane.data(),
                 spectrum.data(), 1.0);
}

void PlaneTransform::inverse(std::span<const Spectrum> spectrum, std::span<double> plane) const {
  const pocketfft::shape_t shape{static_cast<std::size_t>(p_), static_cast<std::size_t>(q_)};
  const pocketfft::stride_t real_strides{static_cast<std::ptrdiff_t>(sizeof(double)) * q_,
                                         sizeof(double)};
  const pocketfft::stride_t spectrum_strides{
      static_cast<std::ptrdiff_t>(sizeof(Spectrum)) * (q_ / 2 + 1), sizeof(Spectrum)};
  pocketfft::c2r(shape, spectrum_strides, real_strides, {0, 1}, pocketfft::BACKWARD,
                 spectrum.data(), plane.data(), 1.0 / static_cast<double>(p_ * q_));
}

// Percival's bound on the convolution of a transform of length 2^k by floating-point radix-2
// butterflies: |error| <= |u| |v| ((1 + e)^3k (1 + sqrt(5) e)^(3k + 1) (1 + t)^3k - 1), e the
// unit roundoff and t the error of a root of unity, about (3k + 1)(1 + sqrt(5) + 1) e |u| |v|
// for small errors. The plane's k counts the halvings of both lengths, rounded up; pocketfft's
// roots of unity are within a few units of roundoff, and its butterflies of radix 3, 4 and 5 and
// its real-to-complex steps add a few roundings a stage, which a factor of 8 on the root's error
// and 8 on the whole bound cover many times over.
double PlaneTransform::convolution_error_bound(double norm_u, double norm_v) const {
  const double e = std::numeric_limits<double>::epsilon() / 2.0;
  const double k = std::ceil(std::log2(static_cast<double>(p_))) +
                   std::ceil(std::log2(static_cast<double>(q_)));
  const double per_stage = (1.0 + std::sqrt(5.0) + 8.0) * e;
  return 8.0 * (3.0 * k + 1.0) * per_stage * norm_u * norm_v;
}

}  // namespace sacorr::stats::detail
