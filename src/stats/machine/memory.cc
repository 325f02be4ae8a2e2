// The memory the machine has available, which bounds how much of a run works at once.
#include <cstdio>
#include <cstring>

#include "stats/stats.h"

namespace sacorr::stats {

// The kernel's MemAvailable (kB): the memory it could give without swapping, the page cache it
// can drop included. Read at each call: other programs change it between runs.
std::size_t available_memory() {
  std::FILE* info = std::fopen("/proc/meminfo", "r");
  if (info == nullptr) return 0;
  char line[256];
  unsigned long long kilobytes = 0;
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) break;
  }
  std::fclose(info);
  return static_cast<std::size_t>(kilobytes) * 1024;
}

}  // namespace sacorr::stats
