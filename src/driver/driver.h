// The run driver: the dialogue, the data file, the optional input files, the computations in
// their order, the report, and the end of the run.
#pragma once

#include <cstdint>

#include "textio/textio.h"

namespace sacorr::driver {

// Capacities of the run's tables, fixed when the program is built.
inline constexpr std::int32_t nmax = SACORR_UNIT_CAPACITY;
inline constexpr std::int32_t npmax = nmax * (nmax - 1) / 2;
inline constexpr std::int32_t ncmax = 17;

// One whole run on `io`; it always ends the process through the text layer's ends.
[[noreturn]] void run(textio::TextLayer& io);

}  // namespace sacorr::driver
