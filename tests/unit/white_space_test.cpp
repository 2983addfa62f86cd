// Long runs of white space are passed over a chunk at a time. Whatever the run's length and
// make-up, the scanner must end up exactly where reading it character by character would: the
// same echo lines, the same symbol, and the same column for a marker under it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "lexer/scanner.h"
#include "state_fixture.h"

namespace pl0::unit {
namespace {

// The echo of a text without terminators: lines of up to 81 characters.
std::string echo_of(const std::string& text) {
  std::string echo;
  for (std::size_t i = 0; i < text.size(); i += 81) echo += text.substr(i, 81) + "\n";
  return echo;
}

struct white_case {
  const char* name;
  std::string padding;  // what the reader keeps of it: no terminators
  std::string raw;      // as it stands in the file
};
// Cases show their name, not their bytes, in the list of tests.
void PrintTo(const white_case& c, std::ostream* os) {
  *os << c.name;
}

white_case padded(const char* name, std::size_t units, const std::string& unit_raw,
                  const std::string& unit_kept) {
  white_case c{name, "", ""};
  for (std::size_t i = 0; i < units; ++i) {
    c.raw += unit_raw;
    c.padding += unit_kept;
  }
  return c;
}

class white_runs : public ::testing::TestWithParam<white_case> {};

TEST_P(white_runs, leave_the_scanner_where_single_steps_would) {
  const white_case& c = GetParam();
  const std::string tail = "abc +";
  state_fixture f;
  f.load(c.raw + tail);
  compiler_state& s = f.state();

  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, symbol::IDENT);
  // The marker column: the character after "abc", counted within its chunk from 1.
  const std::string kept = c.padding + tail;
  const std::size_t after = c.padding.size() + 3;  // index of the blank after "abc"
  EXPECT_EQ(s.char_count, static_cast<std::int32_t>(after % 81 + 1));
  EXPECT_EQ(s.current_char, ' ');
  getsym<false>(s);
  EXPECT_EQ(s.current_symbol, symbol::PLUS);
  EXPECT_EQ(f.output(), echo_of(kept));
}

INSTANTIATE_TEST_SUITE_P(lengths, white_runs,
                         ::testing::Values(white_case{"none", "", ""},
                                           padded("blanks_80", 80, " ", " "),
                                           padded("blanks_81", 81, " ", " "),
                                           padded("blanks_82", 82, " ", " "),
                                           padded("blanks_162", 162, " ", " "),
                                           padded("blanks_100000", 100000, " ", " "),
                                           padded("tabs_and_line_ends", 30000, "\t \r\n", "\t "),
                                           padded("control_bytes", 20000, "\x01\x1f\f", "\x01\x1f"),
                                           padded("lines_of_80", 2000, std::string(80, ' ') + "\n",
                                                  std::string(80, ' '))),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pl0::unit
