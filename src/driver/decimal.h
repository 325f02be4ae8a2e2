// A double read from the front of a text as std::from_chars reads one (its general format: an
// optional '-', then decimal digits with an optional point and exponent, or "inf", "infinity",
// "nan" or "nan(...)" in any case), correctly rounded. Where the C++ library has no from_chars for
// doubles (the WebAssembly build's) the same reading is done by decimal_from_chars_portably.
#pragma once

#include <charconv>

namespace sacorr::driver::detail {

// As std::from_chars(first, last, value): the end of the number read, and result_out_of_range
// (value untouched) when it overflows or a number that is not zero underflows to zero, or
// invalid_argument (end at first) when no number starts there.
std::from_chars_result decimal_from_chars(const char* first, const char* last, double& value);
// The same reading: the number's extent scanned here, its value from strtod.
std::from_chars_result decimal_from_chars_portably(const char* first, const char* last,
                                                   double& value);

}  // namespace sacorr::driver::detail
