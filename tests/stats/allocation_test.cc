// The product allocates nothing once its threads exist: every call of malloc (and so of
// operator new) in this test program is counted while a product runs. Not under
// AddressSanitizer, which brings its own malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stats/matrix_products.h"

#if defined(__SANITIZE_ADDRESS__)
#define SACORR_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SACORR_SANITIZER_MALLOC 1
#endif
#endif

#if !defined(SACORR_SANITIZER_MALLOC)

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

extern "C" void* __libc_malloc(std::size_t size);

// Replaces the C library's malloc for the whole test program; the C library's own free,
// calloc and realloc go on serving its memory.
extern "C" void* malloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_malloc(size);
}

namespace sacorr::stats {
namespace {

TEST(ProductAllocation, NothingIsAllocatedOnceTheThreadsExist) {
  constexpr std::int32_t n = 400;
  std::vector<double> a(n * n, 0.5), b(n * n, -0.25), c(n * n);
  const auto multiply = [&](std::int32_t rows, std::int32_t threads, VectorSet kernel) {
    product_on_threads(a.data(), b.data(), c.data(), rows, rows, rows, n, n, threads, kernel);
  };
  const auto every_product = [&] {
    product(a.data(), b.data(), c.data(), n, n, n, n, n);
    for (const VectorSet kernel :
         {VectorSet::baseline, VectorSet::avx2, VectorSet::avx512}) {
      if (!runs_here(kernel)) continue;
      multiply(n, 3, kernel);
      multiply(223, 64, kernel);
      multiply(17, 1, kernel);
    }
    static_cast<void>(trace_of_product(a.data(), b.data(), n, n, n, n));
  };
  // A first round starts every worker that these products take, whatever the processors.
  every_product();
  {
    // The counter itself must see an allocation.
    counting = true;
    std::vector<double> probe(1000);
    counting = false;
    ASSERT_GT(allocations.load(), 0) << "malloc is not counted";
    allocations = 0;
  }
  counting = true;
  every_product();
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace sacorr::stats

#endif
