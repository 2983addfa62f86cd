// The documents the client has opened: their bytes, kept in step with every change (the whole
// text or a range replaced), and the conversion between byte offsets and the protocol's
// positions (a line and a character counted in the negotiated encoding's units).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pl0::lsp {

// How a position's character counts: UTF-16 code units (the protocol's default), bytes, or code
// points. A byte that is not part of valid UTF-8 counts as one unit in each.
enum class position_encoding : std::uint8_t { UTF16, UTF8, UTF32 };

struct position {
  std::int64_t line = 0;
  std::int64_t character = 0;
};

// A text with its line starts. The protocol's line ends are LF, CR LF and a CR alone.
class text_lines {
 public:
  explicit text_lines(std::string text = {});
  const std::string& text() const { return text_; }
  std::int64_t line_count() const { return static_cast<std::int64_t>(starts_.size()); }

  // The byte offset of a position; a line past the last is the end of the text, a character past
  // the line's end is the line's end (before its line end), one inside a character its start.
  // `outside` is set when the position was not in the text.
  std::size_t offset(position p, position_encoding e, bool* outside = nullptr) const;
  position at(std::size_t offset, position_encoding e) const;
  // The line (0-based) of a byte offset.
  std::int64_t line_of(std::size_t offset) const;
  std::size_t line_start(std::int64_t line) const;
  // Where the line's content ends (before its line end).
  std::size_t line_end(std::int64_t line) const;

  // Replaces bytes [from, to) with `with`.
  void replace(std::size_t from, std::size_t to, std::string_view with);

 private:
  void index_lines();
  std::string text_;
  std::vector<std::size_t> starts_;
};

struct document {
  std::string uri;
  std::int64_t version = 0;
  text_lines lines;
};

// Replaces each byte sequence that is not valid UTF-8 by U+FFFD, so that a body whose strings are
// not UTF-8 can still be read as JSON. False when there was none.
bool repair_utf8(std::string& bytes);

}  // namespace pl0::lsp
