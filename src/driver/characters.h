// The characters outside printable ASCII that students paste from documents and slides, by name,
// for --explain and the page (through web/bindings.cpp's vocabulary): typographic quotes, dashes,
// spaces, the ellipsis, the byte order mark, and the relation signs of mathematics. The source's
// bytes are read as UTF-8 to name them; the compiler itself reads bytes and none of these is a
// symbol.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pl0 {

struct character_info {
  char32_t code;
  std::string_view name;
  // What the page offers in its place (the quotes, dashes and spaces), or empty for none.
  std::string_view ascii;
};

inline constexpr std::array<character_info, 33> character_table = {{
    {0x00A0, "NO-BREAK SPACE", " "},
    {0x00AB, "LEFT-POINTING DOUBLE ANGLE QUOTATION MARK", "\""},
    {0x00AD, "SOFT HYPHEN", ""},  // invisible: a minus in its place would change the program
    {0x00BB, "RIGHT-POINTING DOUBLE ANGLE QUOTATION MARK", "\""},
    {0x00D7, "MULTIPLICATION SIGN", ""},
    {0x00F7, "DIVISION SIGN", ""},
    {0x2002, "EN SPACE", " "},
    {0x2003, "EM SPACE", " "},
    {0x2007, "FIGURE SPACE", " "},
    {0x2008, "PUNCTUATION SPACE", " "},
    {0x2009, "THIN SPACE", " "},
    {0x200A, "HAIR SPACE", " "},
    {0x200B, "ZERO WIDTH SPACE", ""},
    {0x2010, "HYPHEN", "-"},
    {0x2011, "NON-BREAKING HYPHEN", "-"},
    {0x2012, "FIGURE DASH", "-"},
    {0x2013, "EN DASH", "-"},
    {0x2014, "EM DASH", "-"},
    {0x2018, "LEFT SINGLE QUOTATION MARK", "'"},
    {0x2019, "RIGHT SINGLE QUOTATION MARK", "'"},
    {0x201A, "SINGLE LOW-9 QUOTATION MARK", "'"},
    {0x201C, "LEFT DOUBLE QUOTATION MARK", "\""},
    {0x201D, "RIGHT DOUBLE QUOTATION MARK", "\""},
    {0x201E, "DOUBLE LOW-9 QUOTATION MARK", "\""},
    {0x2026, "HORIZONTAL ELLIPSIS", "..."},
    {0x202F, "NARROW NO-BREAK SPACE", " "},
    {0x2212, "MINUS SIGN", "-"},
    {0x2260, "NOT EQUAL TO", ""},
    {0x2264, "LESS-THAN OR EQUAL TO", ""},
    {0x2265, "GREATER-THAN OR EQUAL TO", ""},
    {0x3000, "IDEOGRAPHIC SPACE", " "},
    {0xFEFF, "BYTE ORDER MARK", ""},
    {0xFFFD, "REPLACEMENT CHARACTER", ""},
}};

// The entry of `code`, or nullptr for a character the table does not name.
constexpr const character_info* character_named(char32_t code) {
  for (const character_info& c : character_table) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

// A byte a PL/0 source holds for a reason: printable ASCII, the tab and the line ends.
constexpr bool plain_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r';
}

// The UTF-8 character that begins at bytes[0] (of `available` bytes): its length and code point,
// or length 0 when the bytes are no well-formed UTF-8 there (an overlong form, a surrogate, a
// continuation byte missing or a lead byte that is none).
struct utf8_character {
  int length = 0;
  char32_t code = 0;
};

constexpr utf8_character decode_utf8(const unsigned char* bytes, std::size_t available) {
  const unsigned char b = bytes[0];
  if (b < 0x80) return {1, b};
  int length = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    code = b & 0x1F;
    least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    code = b & 0x0F;
    least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    code = b & 0x07;
    least = 0x10000;
  } else {
    return {};
  }
  if (available < static_cast<std::size_t>(length)) return {};
  for (int i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return {};
    code = (code << 6) | (bytes[i] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {length, code};
}

}  // namespace pl0
