// The source text as one stream of characters: line ends (LF or CR LF) and form feeds are never
// delivered, every other byte is. Reads through a fixed buffer, so any size of source takes the
// same memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pl0 {

struct compiler_state;

// Where a piece of the source is in the text as it was read: a byte offset from the start, a line
// (lines end at LF) and a column (a byte is one column, a tab too), both counted from 1, and the
// piece's length in bytes.
struct source_span {
  std::int64_t offset = 0;
  std::int64_t line = 1;
  std::int64_t column = 1;
  std::int64_t length = 0;
};

// From character `index` of the delivered characters on, until the next mark, every character
// lies at `offset` plus its distance from the mark, on line `line`, which starts at `line_start`.
// (No initialisers: the reader's table of them is large and should cost only the part used.)
struct text_mark {
  std::size_t index;
  std::int64_t offset;
  std::int64_t line;
  std::int64_t line_start;
};

class source_reader {
 public:
  void open_fd(int fd);
  void open_memory(const char* data, std::size_t size);
  void close();

  // True when nothing but line ends and form feeds remains.
  bool at_end() { return ready_pos_ == ready_end_ && !fill_ready(); }
  // Copies the next characters, at most `limit` of them, to `to`; fewer only when the text ends.
  // Returns how many.
  // Where the characters came from is kept for the last piece taken (see span_in_taken).
  std::size_t take(char* to, std::size_t limit) {
    if (ready_end_ - ready_pos_ >= limit) {
      std::memcpy(to, ready_.data() + ready_pos_, limit);
      note_taken(limit, 0);
      ready_pos_ += limit;
      return limit;
    }
    return take_across(to, limit);
  }

  // The next n characters when that many are ready and at least one more follows them (so
  // that taking them does not reach the end of the text); nullptr otherwise.
  const char* peek_followed(std::size_t n) const {
    return ready_end_ - ready_pos_ > n ? ready_.data() + ready_pos_ : nullptr;
  }
  // Passes over n ready characters as if they had been taken. The reader uses this only for white
  // space, which no symbol begins or ends in, so their places are not kept.
  void skip(std::size_t n) {
    const std::size_t end = ready_pos_ + n;
    while (cursor_ + 1 < mark_count_ && marks_[cursor_ + 1].index <= end) ++cursor_;
    ready_pos_ = end;
  }

  // Where character `index` of the last piece taken lies in the text; an index past
  // its end lies just after its last character. The length is left 0.
  source_span span_in_taken(std::size_t index) const;

  int failure() const { return failure_; }  // errno of a failed read, 0 if none
  int fd() const { return fd_; }            // -1 for a source held in memory

 private:
  static constexpr std::size_t capacity = 1 << 16;
  static constexpr std::size_t slack = 32;  // lets 16-byte loads and stores run past the data

  void start_positions();
  bool fill_ready();
  std::size_t take_across(char* to, std::size_t limit);
  bool refill();
  void compact(std::size_t limit);
  // Records a terminator that ends before raw byte `after` (an absolute offset); the next ready
  // character will be at `index`.
  void mark(std::size_t index, std::int64_t after, bool line_end) {
    // Branch-free: sources may hold millions of line ends. Marks at one index may repeat; the
    // last of them counts.
    line_ += line_end ? 1 : 0;
    line_start_ = line_end ? after : line_start_;
    marks_[mark_count_++] = {index, after, line_, line_start_};
  }
  // Copies the marks of the n ready characters from ready_pos_ on into the marks of the piece
  // taken, where they begin at piece index `at`.
  void note_taken(std::size_t n, std::size_t at) {
    if (at == 0) taken_count_ = 0;
    while (cursor_ + 1 < mark_count_ && marks_[cursor_ + 1].index <= ready_pos_) ++cursor_;
    const text_mark& first = marks_[cursor_];
    add_taken({at, first.offset + static_cast<std::int64_t>(ready_pos_ - first.index), first.line,
               first.line_start});
    const std::size_t end = ready_pos_ + n;
    while (cursor_ + 1 < mark_count_ && marks_[cursor_ + 1].index <= end) {
      ++cursor_;
      const text_mark& m = marks_[cursor_];
      if (m.index < end) add_taken({m.index - ready_pos_ + at, m.offset, m.line, m.line_start});
    }
  }
  void add_taken(const text_mark& m) {
    if (taken_count_ == 0 ||
        (taken_[taken_count_ - 1].index != m.index && taken_count_ < taken_capacity)) {
      ++taken_count_;
    }
    taken_[taken_count_ - 1] = m;
  }

  int fd_ = -1;
  const char* memory_ = nullptr;
  std::size_t memory_left_ = 0;
  bool eof_ = true;
  int failure_ = 0;
  // Bytes as read, from pos_ to end_; a zero byte always follows them.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::array<unsigned char, capacity + slack> raw_;
  // The characters of the text with the terminators taken out, from ready_pos_ to ready_end_.
  std::size_t ready_pos_ = 0;
  std::size_t ready_end_ = 0;
  std::array<char, capacity + slack> ready_;

  // Absolute offset of raw_[0], and the line reached and where it starts, as far as compacted.
  std::int64_t raw_base_ = 0;
  std::int64_t line_ = 1;
  std::int64_t line_start_ = 0;
  // Where the ready characters came from: one mark at the start and one after every line feed
  // and form feed that was left out (a carriage return before a line feed needs none of its
  // own); cursor_ is the last mark at or before ready_pos_.
  std::array<text_mark, capacity + 2> marks_;
  std::size_t mark_count_ = 0;
  std::size_t cursor_ = 0;
  // The marks of the last piece taken, by index in that piece: at most one per character.
  static constexpr std::size_t taken_capacity = 128;
  std::array<text_mark, taken_capacity> taken_;
  std::size_t taken_count_ = 0;
};

constexpr int line_max = 80;

// Delivers the next character of the text in current_char, reading and echoing a new chunk of up
// to 81 characters when the current one is used up; raises EXIT_2 when the text has ended.
void getch(compiler_state& s);

// Calls getch until current_char is no longer white space (a code from 0 to 32), passing over a
// run of white space within a chunk at once.
void skip_white_space(compiler_state& s);

}  // namespace pl0
