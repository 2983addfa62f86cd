// Buffered output to a file descriptor or, for tests, to a string. Every number the program prints
// goes through `number`, which right-aligns it in a field and writes it in full when it is wider.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pl0 {

class output_sink {
 public:
  // A sink that throws early_exit{WRITE_FAILED} when a write fails in the middle of a run; the
  // error stream is built with stop_on_failure false and simply drops what it cannot write.
  explicit output_sink(int fd, bool stop_on_failure = true);
  explicit output_sink(std::string& capture);
  output_sink(const output_sink&) = delete;
  output_sink& operator=(const output_sink&) = delete;

  void set_fd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }

  void put(char c) {
    if (used_ == buffer_.size()) drain();
    buffer_[used_++] = c;
  }
  void line_end() { put('\n'); }
  void write(std::string_view text);
  void blanks(std::int32_t count);
  void number(std::int32_t value, int width);

  // Hands everything buffered to the file; false when it (or an earlier write) failed.
  bool flush();
  // Ends an unterminated last line (a file with nothing in it gets one empty line), then flushes.
  bool close_text();

  int failure() const { return failure_; }  // errno of the first failed write, 0 if none
  bool empty() const { return !wrote_ && used_ == 0; }

 private:
  void drain();
  char last_char() const;

  static constexpr std::size_t capacity = 1 << 16;
  int fd_ = -1;
  std::string* capture_ = nullptr;
  bool stop_on_failure_ = true;
  int failure_ = 0;
  bool wrote_ = false;
  char last_flushed_ = '\0';
  std::size_t used_ = 0;
  std::array<char, capacity> buffer_;
};

}  // namespace pl0
