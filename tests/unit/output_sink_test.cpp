// The number lines of the trace, written from the table of four-character fields, against a
// formatting of their own, at every place where the table's path changes and at every offset
// from the end of the buffer.
#include "driver/output_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pl0 {
namespace {

std::string padded(std::int32_t value, int width) {
  char text[80];
  std::snprintf(text, sizeof text, "%*d\n", width, static_cast<int>(value));
  return text;
}

TEST(output_sink, number_lines_read_as_printf_prints_them) {
  std::vector<std::int32_t> values = {0,
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      10001,
                                      10010,
                                      10100,
                                      11000,
                                      12340000,
                                      99990000,
                                      100010000};
  std::int32_t power = 1;
  for (int k = 0; k <= 9; ++k) {
    for (const std::int32_t v : {power, power - 1, power + 1, 2 * power - 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (k < 9) power *= 10;
  }
  std::mt19937 random(11);
  for (int k = 0; k < 300; ++k) {
    const std::int32_t v = static_cast<std::int32_t>(random());
    values.insert(values.end(), {v, v % 100000000, v % 10000, v % 1000});
  }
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
