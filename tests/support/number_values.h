// Numbers at which a number line's formatting changes its path (the signs, the powers of ten and
// their neighbours, zeros inside a number, the ends of the range), and random ones beside them:
// what every writer of number lines is checked against.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pl0 {

inline std::vector<std::int32_t> number_line_values(unsigned seed, int random_count) {
  std::vector<std::int32_t> values = {0,
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::min() + 1,
                                      std::numeric_limits<std::int32_t>::max(),
                                      10001,
                                      10010,
                                      10100,
                                      11000,
                                      1000000,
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
  std::mt19937 random(seed);
  for (int k = 0; k < random_count; ++k) {
    const std::int32_t v = static_cast<std::int32_t>(random());
    values.insert(values.end(), {v, v % 100000000, v % 10000, v % 1000});
  }
  return values;
}

}  // namespace pl0
