// What every compile error number means, in words: the one table that the diagnostics, the
// playground and the README's table come from.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pl0 {

// The number is stored with its text because the numbers have gaps and cannot serve as positions.
// The views refer to string literals, so they stay valid for the whole program.
struct error_text {
  std::int32_t number;
  std::string_view meaning;
};

// Numbers 20 and 25 to 29 have no row, so 21 stands at index 19. A new row needs the array size
// raised with it: one initializer too many does not compile, while a size set too high leaves rows
// with number 0 and an empty meaning.
constexpr std::array<error_text, 26> error_texts = {{
    {1, "`:=` written where `=` belongs in a constant declaration"},
    {2, "`=` in a constant declaration is not followed by a number"},
    {3, "a constant's name is not followed by `=`"},
    {4, "`const`, `var`, `procedure` or a comma in a list is not followed by a name"},
    {5, "`;` missing after a declaration list, a procedure heading or a procedure's body"},
    {6, "after a procedure declaration comes neither a statement nor another procedure"},
    {7, "after the declarations comes something that cannot begin a statement"},
    {8, "after a block's statement comes something that cannot follow the block"},
    {9, "the program does not end with `.`"},
    {10, "a statement begins with a wrong symbol, or `;` is missing between two statements"},
    {11, "the name is not declared (or not visible here, see Scoping)"},
    {12, "assignment to something that is not a variable"},
    {13, "`:=` expected after the name that begins a statement"},
    {14, "`call` is not followed by a name"},
    {15, "`call` of something that is not a procedure"},
    {16, "`then` expected after the condition of `if`"},
    {17, "`end` expected (or `;` missing before the next statement)"},
    {18, "`do` expected after the condition of `while`"},
    {19, "a statement is followed by a wrong symbol"},
    {21, "a procedure name used in an expression"},
    {22, "`)` missing, or a condition has no relation (`= # < <= > >=`)"},
    {23, "a factor is followed by a wrong symbol (often a missing operator or `;`)"},
    {24, "an expression or factor begins with a wrong symbol"},
    {30, "a number has more than 14 digits"},
    {31,
     "a number greater than 2048 (as a constant's value or in an expression); 0 is used instead"},
    {32, "procedures nested deeper than level 3"},
}};

// The meaning of error n; empty for a number that has none.
constexpr std::string_view error_meaning(std::int32_t n) {
  // The search compares numbers and does not rely on the rows' order; 30 is found at index 23,
  // while 20 passes all 26 rows without a match.
  for (const error_text& e : error_texts) {
    if (e.number == n) return e.meaning;
  }
  // The view returned here has size 0 and a null data pointer.
  return {};
}

}  // namespace pl0
