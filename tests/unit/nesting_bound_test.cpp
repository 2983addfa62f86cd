// The nesting bound a stack of a given size allows: 128 KiB are kept for the rest of the run, and
// each level takes 1 KiB (4 KiB in a sanitizer or unoptimised build). Only a small stack shows
// the reserve: from 16 MiB on, the bound is max_nesting either way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "driver/compiler_state.h"
#include "driver/deep_stack.h"

namespace pl0 {
namespace {

TEST(nesting_bound, is_what_the_stack_holds_after_the_reserve) {
  ASSERT_TRUE(nesting_level_bytes == 1024 || nesting_level_bytes == 4096);
  const bool small_levels = nesting_level_bytes == 1024;
  constexpr std::size_t kib = 1024;
  struct bound_case {
    std::size_t stack_bytes;
    // At 1 KiB and at 4 KiB a level.
    std::int32_t small_levels;
    std::int32_t large_levels;
  };
  const bound_case cases[] = {
      {0, 0, 0},
      {100 * kib, 0, 0},  // below the reserve: no level, and no wrap-around
      {128 * kib, 0, 0},  // the reserve alone
      {129 * kib - 1, 0, 0},
      {129 * kib, 1, 0},
      {132 * kib, 4, 1},
      {256 * kib, 128, 32},  // the smallest stack the run's thread asks for
      {2048 * kib, 1920, 480},
      {4096 * kib, 3968, 992},
      {8192 * kib, 8064, 2016},
      {16384 * kib, max_nesting, 4064},
      {std::size_t{256} << 20, max_nesting, max_nesting},
  };
  for (const bound_case& c : cases) {
    EXPECT_EQ(nesting_bound_for(c.stack_bytes), small_levels ? c.small_levels : c.large_levels)
        << c.stack_bytes << " bytes";
  }
}

}  // namespace
}  // namespace pl0
