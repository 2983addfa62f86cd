#include "lexer/source_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

bool is_terminator(unsigned char c) {
  return c == '\n' || c == '\r' || c == '\f';
}
bool is_white(unsigned char c) {
  return c <= ' ';
}

// Both scans look at 16 bytes at a time where the processor allows it: a source may be hundreds
// of megabytes of blanks and line ends, and every byte of it passes through here.

// Length of the run at `from` (at most `limit` bytes) that holds no terminator.
std::size_t plain_run(const unsigned char* from, std::size_t limit) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i form_feed = _mm_set1_epi8('\f');
  for (; n + 16 <= limit; n += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed), _mm_cmpeq_epi8(bytes, carriage_return)),
        _mm_cmpeq_epi8(bytes, form_feed));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (n < limit && !is_terminator(from[n])) ++n;
  return n;
}

// Length of the run of white space at `from` (at most `limit` bytes).
std::size_t white_run(const char* from, std::size_t limit) {
  std::size_t n = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  for (; n + 16 <= limit; n += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    // A byte is white space when the unsigned maximum of it and a blank is the blank.
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, blank), blank));
    if (mask != 0xFFFF) {
      return n + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(~mask)));
    }
  }
#endif
  while (n < limit && is_white(static_cast<unsigned char>(from[n]))) ++n;
  return n;
}

}  // namespace

std::size_t source_reader::take(char* to, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < limit && !at_end()) {
    // at_end() has left a character at pos_: a lone carriage return, or the start of a run.
    std::size_t run =
        buffer_[pos_] == '\r' ? 1 : plain_run(&buffer_[pos_], std::min(limit - taken, end_ - pos_));
    std::memcpy(to + taken, &buffer_[pos_], run);
    pos_ += run;
    taken += run;
  }
  return taken;
}

void getch(compiler_state& s) {
  guarded(
      s, "getch",
      [&] {
        if (s.char_count == s.line_length) {
          source_reader& source = s.source_file;
          if (source.at_end()) throw early_exit{exit_kind::EXIT_2};
          s.char_count = 0;
          s.line_length =
              static_cast<std::int32_t>(source.take(s.line_buffer.data(), line_max + 1));
          s.out.write({s.line_buffer.data(), static_cast<std::size_t>(s.line_length)});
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

void skip_white_space(compiler_state& s) {
  while (static_cast<unsigned char>(s.current_char) <= ' ') {
    const std::int32_t i =
        s.char_count + static_cast<std::int32_t>(
                           white_run(s.line_buffer.data() + s.char_count,
                                     static_cast<std::size_t>(s.line_length - s.char_count)));
    // Positions char_count to i - 1 are delivered white space; deliver position i next.
    if (i > s.char_count) {
      s.char_count = i;
      s.current_char = s.line_buffer[i - 1];
    }
    getch(s);
  }
}

}  // namespace pl0
