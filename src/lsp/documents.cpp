/*
 * Maps between byte offsets in a UTF-8 text and line and character positions counted in a chosen
 * encoding. A table of line starts is rebuilt whenever the text is set or replaced; finding a line
 * goes through that table, and characters are then counted by walking the line from its start. The
 * walk in both directions shares one decoder, so a malformed byte counts as one unit either way.
 * The same decoder drives the repair of strings that are not valid UTF-8.
 */
#include "lsp/documents.h"

#include <algorithm>

namespace pl0::lsp {
namespace {

// The length of the UTF-8 sequence starting at `p` (at most `left` bytes), or 0 when it is not a
// valid one.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t lowest = 0;
  if ((c & 0xe0) == 0xc0) {
    n = 2;
    lowest = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    lowest = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (n > left) return 0;
  // The shift leaves just the payload bits of the lead byte: for n = 2 the mask is 0x1f, for n = 3
  // it is 0x0f, for n = 4 it is 0x07.
  std::uint32_t code = c & (0x7f >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3f);
  }
  // Refuses overlong forms, surrogates and values past the last code point. The bytes c0 80 decode
  // to 0, which is below the 0x80 that two bytes must reach, so the result is 0.
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return n;
}

// The units a character of `bytes` bytes (0: an invalid byte) takes in encoding e.
std::int64_t units(std::size_t bytes, position_encoding e) {
  switch (e) {
    case position_encoding::UTF8:
      return bytes == 0 ? 1 : static_cast<std::int64_t>(bytes);
    case position_encoding::UTF32:
      return 1;
    case position_encoding::UTF16:
      return bytes == 4 ? 2 : 1;
  }
  return 1;
}

}  // namespace

text_lines::text_lines(std::string text) : text_(std::move(text)) {
  index_lines();
}

void text_lines::index_lines() {
  // The table starts with 0 even for an empty text, so there is at least one line and line_of
  // never goes below 0.
  starts_.assign(1, 0);
  const std::size_t n = text_.size();
  const char* const t = text_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (c == '\n') {
      starts_.push_back(i + 1);
    } else if (c == '\r') {
      // CR LF is stepped over as one line end: "a\r\nb" gives the starts 0 and 3, not an extra
      // empty line at 2.
      if (i + 1 < n && t[i + 1] == '\n') ++i;
      starts_.push_back(i + 1);
    }
  }
}

std::size_t text_lines::line_start(std::int64_t line) const {
  if (line < 0) return 0;
  if (line >= line_count()) return text_.size();
  return starts_[static_cast<std::size_t>(line)];
}

std::size_t text_lines::line_end(std::int64_t line) const {
  if (line < 0) line = 0;
  if (line >= line_count()) return text_.size();
  std::size_t end =
      line + 1 < line_count() ? starts_[static_cast<std::size_t>(line + 1)] : text_.size();
  const std::size_t start = starts_[static_cast<std::size_t>(line)];
  if (end > start && text_[end - 1] == '\n') --end;
  if (end > start && text_[end - 1] == '\r') --end;
  return end;
}

std::int64_t text_lines::line_of(std::size_t offset) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::int64_t>(after - starts_.begin()) - 1;
}

std::size_t text_lines::offset(position p, position_encoding e, bool* outside) const {
  bool out = p.line < 0 || p.character < 0 || p.line >= line_count();
  std::size_t result = 0;
  if (p.line >= line_count()) {
    result = text_.size();
  } else if (p.line >= 0) {
    const std::size_t start = line_start(p.line);
    const std::size_t end = line_end(p.line);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = start;
    std::int64_t left = std::max<std::int64_t>(p.character, 0);
    while (i < end && left > 0) {
      const std::size_t n = sequence_length(bytes + i, end - i);
      const std::int64_t u = units(n, e);
      if (u > left) break;  // inside a character: its start
      left -= u;
      i += n == 0 ? 1 : n;
    }
    // Units left over at the line's end mean the character was past it. Stopping inside a
    // character also leaves units, but with i before end, so that does not count as outside.
    if (left > 0 && i == end) out = true;
    result = i;
  }
  if (outside != nullptr) *outside = out;
  return result;
}

position text_lines::at(std::size_t offset, position_encoding e) const {
  offset = std::min(offset, text_.size());
  position p;
  p.line = line_of(offset);
  const std::size_t start = line_start(p.line);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t i = start;
  if (e == position_encoding::UTF8) {
    p.character = static_cast<std::int64_t>(offset - start);
    return p;
  }
  while (i < offset) {
    const std::size_t n = sequence_length(bytes + i, text_.size() - i);
    if (n != 0 && i + n > offset) break;  // an offset inside a character: its start
    p.character += units(n, e);
    i += n == 0 ? 1 : n;
  }
  return p;
}

void text_lines::replace(std::size_t from, std::size_t to, std::string_view with) {
  from = std::min(from, text_.size());
  // A range whose end lies before its start becomes an empty one, so the new text is inserted at
  // `from`.
  to = std::clamp(to, from, text_.size());
  text_.replace(from, to - from, with);
  index_lines();
}

bool repair_utf8(std::string& bytes) {
  std::string repaired;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  bool changed = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t n = sequence_length(p + i, size - i);
    if (n != 0) {
      i += n;
      continue;
    }
    if (!changed) repaired.reserve(size + 16);
    changed = true;
    // Copies the valid run since the last bad byte, then puts one replacement character for this
    // single byte; decoding resumes at the very next byte.
    repaired.append(bytes, copied, i - copied);
    repaired.append("\xef\xbf\xbd");
    ++i;
    copied = i;
  }
  if (!changed) return false;
  repaired.append(bytes, copied, size - copied);
  bytes = std::move(repaired);
  return true;
}

}  // namespace pl0::lsp
