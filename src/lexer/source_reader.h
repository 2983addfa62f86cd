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

class source_reader {
 public:
  void open_fd(int fd);
  void open_memory(const char* data, std::size_t size);
  void close();

  // True when nothing but line ends and form feeds remains.
  bool at_end() { return ready_pos_ == ready_end_ && !fill_ready(); }
  // Copies the next characters, at most `limit` of them, to `to`; fewer only when the text ends.
  // Returns how many.
  std::size_t take(char* to, std::size_t limit) {
    if (ready_end_ - ready_pos_ >= limit) {
      std::memcpy(to, ready_.data() + ready_pos_, limit);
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
  void skip(std::size_t n) { ready_pos_ += n; }

  int failure() const { return failure_; }  // errno of a failed read, 0 if none

 private:
  static constexpr std::size_t capacity = 1 << 16;
  static constexpr std::size_t slack = 32;  // lets 16-byte loads and stores run past the data

  bool fill_ready();
  std::size_t take_across(char* to, std::size_t limit);
  bool refill();
  void compact(std::size_t limit);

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
};

constexpr int line_max = 80;

// Delivers the next character of the text in current_char, reading and echoing a new chunk of up
// to 81 characters when the current one is used up; raises EXIT_2 when the text has ended.
void getch(compiler_state& s);

// Calls getch until current_char is no longer white space (a code from 0 to 32), passing over a
// run of white space within a chunk at once.
void skip_white_space(compiler_state& s);

}  // namespace pl0
