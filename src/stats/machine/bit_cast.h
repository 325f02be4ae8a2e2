// The bits of a value as another type of the same size, internal to the module: std::bit_cast
// where the C++ library has it, else the compiler's built-in that it is made of (GCC, Clang),
// for a library without it (the WebAssembly build's).
#pragma once

#include <bit>

namespace sacorr::stats::detail {

template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
#if defined(__cpp_lib_bit_cast)
  return std::bit_cast<To>(from);
#else
  return __builtin_bit_cast(To, from);
#endif
}

}  // namespace sacorr::stats::detail
