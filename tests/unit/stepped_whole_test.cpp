// One machine: stepped one instruction at a time to its end, a program leaves the same output
// and the same stack cells as the whole run, on random programs that compile.
#include <gtest/gtest.h>

#include "support/random_program.h"
#include "support/stepping.h"

namespace pl0::testing {
namespace {

TEST(stepped_and_whole, random_programs_end_alike) {
  constexpr std::int64_t budget = 20000;
  int ran = 0;
  int failed = 0;
  for (std::uint32_t seed = 1; seed <= 2500; ++seed) {
    const std::string source = source_generator(seed).program();
    const machine_outcome whole = run_whole(source, budget);
    const machine_outcome stepped = run_stepped(source, budget);
    ASSERT_EQ(stepped.out, whole.out) << "seed " << seed << "\n" << source;
    ASSERT_EQ(stepped.cells, whole.cells) << "seed " << seed << "\n" << source;
    ran += whole.ran ? 1 : 0;
    failed += whole.out.ends_with("c_e na konci interpret") ? 1 : 0;
  }
  // The generator must produce programs that run, and some that fail part-way.
  EXPECT_GT(ran, 2000);
  EXPECT_GT(failed, 50);
}

}  // namespace
}  // namespace pl0::testing
