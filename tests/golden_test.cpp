// Every directory under tests/golden is one whole run: its ZDROJ.PL0 and the exact standard
// output, listing file and exit status expected from it. Each runs on the machine code, on the
// interpreter alone, and on machine code whose executable memory is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/program_run.h"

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

}  // namespace
