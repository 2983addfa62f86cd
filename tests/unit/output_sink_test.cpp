// The number lines of the trace, written from the table of four-character fields, against a
// formatting of their own, at every place where the table's path changes and at every offset
// from the end of the buffer; and a text that replaces a file's content.
#include "driver/output_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/number_values.h"

namespace pl0 {
namespace {

std::string padded(std::int32_t value, int width) {
  char text[80];
  std::snprintf(text, sizeof text, "%*d\n", width, static_cast<int>(value));
  return text;
}

TEST(output_sink, number_lines_read_as_printf_prints_them) {
  const std::vector<std::int32_t> values = number_line_values(11, 300);
  for (const int width : {11, 12, 20}) {
    std::string captured;
    std::string expected;
    {
      output_sink out(captured);
      // Past the buffer's end a few times, so that lines meet it at every offset.
      while (expected.size() < 300000) {
        for (const std::int32_t v : values) {
          out.number_line(v, width);
          expected += padded(v, width);
        }
        out.put('x');
        expected += 'x';
      }
      out.flush();
    }
    ASSERT_EQ(captured, expected) << "width " << width;
  }
}

// Whether the text reaches the file whole (at close_text) or in parts (the buffer fills first),
// and whatever the old content's length, the file ends up holding the text alone.
TEST(output_sink, replaced_file_holds_the_text_alone) {
  const std::string short_text = "short text\n";
  std::string long_text;
  while (long_text.size() < 3 * (std::size_t{1} << 16)) long_text += "a longer line of text\n";
  struct replace_case {
    const char* name;
    const std::string& text;
    std::size_t old_size;
  };
  const replace_case cases[] = {
      {"whole_over_longer", short_text, 5000},
      {"whole_over_shorter", short_text, 3},
      {"whole_over_as_long", short_text, short_text.size()},
      {"whole_over_nothing", short_text, 0},
      {"in_parts_over_longer", long_text, long_text.size() * 2},
      {"in_parts_over_shorter", long_text, 3},
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (const replace_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / ("pl0_replaced_" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << std::string(c.old_size, '~');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      output_sink out(fd);
      out.replace_file();
      out.write(c.text);
      EXPECT_TRUE(out.close_text());
    }
    ::close(fd);
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    std::filesystem::remove(path);
    EXPECT_EQ(content.str(), c.text);
  }
}

}  // namespace
}  // namespace pl0
