// The README's table of error numbers and the program's table of meanings say the same.
#include "lexer/error_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace pl0 {
namespace {

TEST(error_texts, the_readme_table_is_the_program_table) {
  std::ifstream readme(README_PATH);
  ASSERT_TRUE(readme) << README_PATH;
  // Rows of the table of error numbers in the section "## Errors": "| 23 | a factor is ... |".
  const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
  std::vector<std::pair<std::int32_t, std::string>> rows;
  bool in_errors = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_errors = line == "## Errors";
    std::smatch m;
    if (in_errors && std::regex_match(line, m, row)) rows.emplace_back(std::stoi(m[1]), m[2]);
  }

  ASSERT_EQ(rows.size(), error_texts.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, error_texts[i].number) << "row " << i;
    EXPECT_EQ(rows[i].second, error_texts[i].meaning) << "error " << error_texts[i].number;
  }
  EXPECT_EQ(error_meaning(23), error_texts[21].meaning);
  EXPECT_TRUE(error_meaning(20).empty());
}

}  // namespace
}  // namespace pl0
