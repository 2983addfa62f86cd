// Every directory under tests/golden is one whole run: its ZDROJ.PL0 and the exact standard
// output, listing file and exit status expected from it. Each runs on the machine code, on the
// interpreter alone, and on machine code whose executable memory is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/run.h"
#include "support/program_run.h"
#include "support/stepping.h"

namespace {

namespace fs = std::filesystem;
using pl0::testing::read_file;

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(GOLDEN_DIR)) {
    if (item.is_directory()) names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class golden : public ::testing::TestWithParam<std::tuple<pl0::machine_tier, std::string>> {};

TEST_P(golden, whole_run_matches) {
  const auto& [tier, name] = GetParam();
  const fs::path dir = fs::path(GOLDEN_DIR) / name;
  pl0::testing::scratch_directory scratch;
  if (fs::exists(dir / "ZDROJ.PL0")) scratch.write("ZDROJ.PL0", read_file(dir / "ZDROJ.PL0"));

  const auto result = pl0::testing::run_in(scratch, -1, tier);

  EXPECT_EQ(result.out, read_file(dir / "expected_stdout"));
  EXPECT_TRUE(result.listing_exists);
  EXPECT_EQ(result.listing, read_file(dir / "expected_TAB.SYM"));
  EXPECT_EQ(std::to_string(result.status) + "\n", read_file(dir / "expected_status"));
}

std::string tier_name(pl0::machine_tier tier);

}  // namespace

namespace pl0 {
// The tier shows by name in the list of tests.
inline void PrintTo(machine_tier tier, std::ostream* os) {
  *os << tier_name(tier);
}
}  // namespace pl0

namespace {

std::string tier_name(pl0::machine_tier tier) {
  switch (tier) {
    case pl0::machine_tier::NATIVE:
      return "native";
    case pl0::machine_tier::INTERPRETER:
      return "interpreter";
    case pl0::machine_tier::NATIVE_REFUSED:
      return "refused";
  }
  return "tier";
}

INSTANTIATE_TEST_SUITE_P(cases, golden,
                         ::testing::Combine(::testing::Values(pl0::machine_tier::NATIVE,
                                                              pl0::machine_tier::INTERPRETER,
                                                              pl0::machine_tier::NATIVE_REFUSED),
                                            ::testing::ValuesIn(case_names())),
                         [](const auto& info) {
                           return tier_name(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param);
                         });

// The ways in that keep the run in memory: the memory run, and the compilation stepped.
class golden_in_memory : public ::testing::TestWithParam<std::string> {};

// The same run held in memory prints the same bytes and would write the same listing.
TEST_P(golden_in_memory, memory_run_matches) {
  const fs::path dir = fs::path(GOLDEN_DIR) / GetParam();
  if (!fs::exists(dir / "ZDROJ.PL0")) GTEST_SKIP() << "no source: the run stops before compiling";
  const pl0::memory_run result = pl0::run_in_memory(read_file(dir / "ZDROJ.PL0"));
  EXPECT_EQ(result.out, read_file(dir / "expected_stdout"));
  EXPECT_EQ(result.listing, read_file(dir / "expected_TAB.SYM"));
  EXPECT_EQ(std::to_string(result.status) + "\n", read_file(dir / "expected_status"));
}

// Stepped one instruction at a time, the machine leaves the same output and the same cells.
TEST_P(golden_in_memory, stepped_run_matches_whole_run) {
  const fs::path dir = fs::path(GOLDEN_DIR) / GetParam();
  if (!fs::exists(dir / "ZDROJ.PL0")) GTEST_SKIP() << "no source: the run stops before compiling";
  const std::string source = read_file(dir / "ZDROJ.PL0");
  constexpr std::int64_t budget = 5000000;
  const auto whole = pl0::testing::run_whole(source, budget);
  const auto stepped = pl0::testing::run_stepped(source, budget);
  EXPECT_EQ(stepped.out, whole.out);
  EXPECT_EQ(stepped.cells, whole.cells);
}

INSTANTIATE_TEST_SUITE_P(cases, golden_in_memory, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
