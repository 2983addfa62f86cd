#include "lexer/source_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

void source_reader::open_fd(int fd) {
  fd_ = fd;
  memory_ = nullptr;
  eof_ = false;
  pos_ = end_ = 0;
}

void source_reader::open_memory(const char* data, std::size_t size) {
  fd_ = -1;
  memory_ = data;
  memory_left_ = size;
  eof_ = false;
  pos_ = end_ = 0;
}

void source_reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  eof_ = true;
  pos_ = end_ = 0;
}

// Keeps the unread bytes and appends what the file has next; false when nothing more came.
bool source_reader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  const std::size_t room = buffer_.size() - end_;
  if (memory_ != nullptr) {
    const std::size_t n = std::min(room, memory_left_);
    std::memcpy(buffer_.data() + end_, memory_, n);
    memory_ += n;
    memory_left_ -= n;
    end_ += n;
    if (memory_left_ == 0) eof_ = true;
    return n > 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, room);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the text here; the driver reports it when the run is over.
    if (n < 0) failure_ = errno;
    eof_ = true;
    return false;
  }
}

bool source_reader::skip_terminators() {
  for (;;) {
    if (pos_ == end_ && !refill()) return true;
    const unsigned char c = buffer_[pos_];
    if (c == '\n' || c == '\f') {
      ++pos_;
      continue;
    }
    if (c != '\r') return false;
    // A carriage return is a line end only together with the line feed after it.
    if (pos_ + 1 == end_ && !refill()) return false;
    if (buffer_[pos_ + 1] != '\n') return false;
    pos_ += 2;
  }
}

void getch(compiler_state& s) {
  guarded(
      s, "getch",
      [&] {
        if (s.char_count == s.line_length) {
          source_reader& source = s.source_file;
          if (source.at_end()) throw early_exit{exit_kind::EXIT_2};
          s.line_length = 0;
          s.char_count = 0;
          while (s.line_length <= line_max) {
            s.current_char = source.next();
            checked(s.line_buffer, s.line_length) = s.current_char;
            ++s.line_length;
            s.out.put(s.current_char);
            if (source.at_end()) break;
          }
          s.out.line_end();
          if (source.at_end()) {
            checked(s.line_buffer, s.line_length) = ' ';
            ++s.line_length;
          }
        }
        s.current_char = checked(s.line_buffer, s.char_count);
        ++s.char_count;
      },
      true);
}

}  // namespace pl0
