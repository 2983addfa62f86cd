// The number lines of the trace, written from the table of four-character fields, against a
// formatting of their own, at every place where the table's path changes and at every offset
// from the end of the buffer.
#include "driver/output_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

}  // namespace
}  // namespace pl0
