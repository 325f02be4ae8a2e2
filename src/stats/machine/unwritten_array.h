// An array whose memory is left unwritten until its user writes it, internal to the module:
// std::make_unique_for_overwrite where the C++ library has it, else the array new-expression
// that it is made of (default-initialised elements), for a library without it (the WebAssembly
// build's).
#pragma once

#include <cstddef>
#include <memory>

namespace sacorr::stats::detail {

template <class T>
std::unique_ptr<T[]> unwritten_array(std::size_t size) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_unique_for_overwrite<T[]>(size);
#else
  return std::unique_ptr<T[]>(new T[size]);
#endif
}

}  // namespace sacorr::stats::detail
