#include "stats/stats.h"

namespace sacorr::stats {

void product(const double* A, const double* B, double* C, std::int32_t rows, std::int32_t inner,
             std::int32_t cols, std::int32_t rowcap, std::int32_t innercap, std::int32_t) {
  for (std::int32_t i = 0; i < rows; ++i) {
    for (std::int32_t j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (std::int32_t l = 0; l < inner; ++l) {
        sum = A[i + static_cast<std::ptrdiff_t>(l) * rowcap] *
                  B[l + static_cast<std::ptrdiff_t>(j) * innercap] +
              sum;
      }
      C[i + static_cast<std::ptrdiff_t>(j) * rowcap] = sum;
    }
  }
}

}  // namespace sacorr::stats
