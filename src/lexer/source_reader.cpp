#include "lexer/source_reader.h"

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/compiler_state.h"
#include "driver/failure.h"
#include "platform/platform.h"

namespace pl0 {

void source_reader::open_fd(int fd) {
  fd_ = fd;
  memory_ = nullptr;
  eof_ = false;
  start_positions();
}

void source_reader::open_memory(const char* data, std::size_t size) {
  fd_ = -1;
  memory_ = data;
  memory_left_ = size;
  eof_ = false;
  start_positions();
}

void source_reader::start_positions() {
  pos_ = end_ = ready_pos_ = ready_end_ = 0;
  raw_base_ = 0;
  line_ = 1;
  line_start_ = 0;
  marks_[0] = {0, 0, 1, 0};
  mark_count_ = 1;
  cursor_ = 0;
  taken_[0] = {0, 0, 1, 0};
  taken_count_ = 1;
}

source_span source_reader::span_in_taken(std::size_t index) const {
  std::size_t k = taken_count_ - 1;
  while (k > 0 && taken_[k].index > index) --k;
  const text_mark& m = taken_[k];
  source_span span;
  span.offset = m.offset + static_cast<std::int64_t>(index - m.index);
  span.line = m.line;
  span.column = span.offset - m.line_start + 1;
  return span;
}

void source_reader::close() {
  if (fd_ >= 0) platform::close(fd_);
  fd_ = -1;
  eof_ = true;
  pos_ = end_ = ready_pos_ = ready_end_ = 0;
}

// Keeps the unread bytes and appends what the file has next; false when nothing more came.
bool source_reader::refill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(raw_.data(), raw_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    raw_base_ += static_cast<std::int64_t>(pos_);
    pos_ = 0;
  }
  const std::size_t room = capacity - end_;
  std::size_t got = 0;
  if (memory_ != nullptr) {
    got = std::min(room, memory_left_);
    std::memcpy(raw_.data() + end_, memory_, got);
    memory_ += got;
    memory_left_ -= got;
    if (memory_left_ == 0) eof_ = true;
  } else {
    for (;;) {
      const std::ptrdiff_t n = platform::read(fd_, raw_.data() + end_, room);
      if (n >= 0 || errno != EINTR) {
        // A read error ends the text here; the driver reports it when the run is over.
        if (n < 0) failure_ = errno;
        if (n <= 0) eof_ = true;
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        break;
      }
    }
  }
  end_ += got;
  raw_[end_] = 0;
  return got > 0;
}

namespace {

// A line feed, a form feed, or a carriage return right before a line feed.
bool is_terminator_at(const unsigned char* at) {
  return at[0] == '\n' || at[0] == '\f' || (at[0] == '\r' && at[1] == '\n');
}

// Which of the 16 bytes at `from` are terminators: a line feed, a form feed, or a carriage return
// right before a line feed (the byte after the 16 is looked at for that).
unsigned terminator_mask(const unsigned char* from) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i crlf =
      _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(after, line_feed));
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\f'))),
      crlf);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) mask |= static_cast<unsigned>(is_terminator_at(from + i)) << i;
  return mask;
#endif
}

// Length of the run of white space (codes 0 to 32) at `from`, at most `limit` bytes.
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
  while (n < limit && static_cast<unsigned char>(from[n]) <= ' ') ++n;
  return n;
}

}  // namespace

// Moves the raw bytes from pos_ up to `limit` into ready_, leaving the terminators out. The
// source may be hundreds of megabytes of blanks and line ends, so this goes 16 bytes at a time.
void source_reader::compact(std::size_t limit) {
  const unsigned char* from = raw_.data() + pos_;
  const unsigned char* const stop = raw_.data() + limit;
  char* to = ready_.data() + ready_end_;
  const auto absolute = [&](const unsigned char* at) {
    return raw_base_ + static_cast<std::int64_t>(at - raw_.data());
  };
  const auto index = [&] { return static_cast<std::size_t>(to - ready_.data()); };
  if (ready_end_ == 0) {
    mark_count_ = 0;
    cursor_ = 0;
    mark(0, absolute(from), false);
  }
  for (; from + 16 <= stop; from += 16) {
    const unsigned mask = terminator_mask(from);
    if (mask == 0) {
      std::memcpy(to, from, 16);
      to += 16;
      continue;
    }
    // Copy the pieces between the terminators; each copy moves 16 bytes (the buffers have room
    // for that) and the output advances only by the piece's length.
    unsigned start = 0;
    for (unsigned rest = mask; rest != 0; rest &= rest - 1) {
      const unsigned hit = static_cast<unsigned>(__builtin_ctz(rest));
      std::memcpy(to, from + start, 16);
      to += hit - start;
      start = hit + 1;
      if (from[hit] != '\r') mark(index(), absolute(from + start), from[hit] == '\n');
    }
    std::memcpy(to, from + start, 16);
    to += 16 - start;
  }
  for (; from < stop; ++from) {
    *to = static_cast<char>(*from);
    if (is_terminator_at(from)) {
      if (*from != '\r') mark(index(), absolute(from + 1), *from == '\n');
    } else {
      ++to;
    }
  }
  pos_ = limit;
  ready_end_ = static_cast<std::size_t>(to - ready_.data());
}

// Makes characters ready when ready_ is empty; false when the text has ended.
bool source_reader::fill_ready() {
  ready_pos_ = ready_end_ = 0;
  for (;;) {
    // The last byte waits for the next read while the file may go on: it could be a carriage
    // return whose line feed comes next.
    while (end_ - pos_ < 2 && !eof_) refill();
    const std::size_t limit = eof_ ? end_ : end_ - 1;
    if (pos_ == limit) return false;
    compact(limit);
    if (ready_end_ > 0) return true;
  }
}

std::size_t source_reader::take_across(char* to, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < limit && !at_end()) {
    const std::size_t n = std::min(limit - taken, ready_end_ - ready_pos_);
    std::memcpy(to + taken, ready_.data() + ready_pos_, n);
    note_taken(n, taken);
    ready_pos_ += n;
    taken += n;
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
          // A symbol that ends with this chunk ends where its last character does.
          s.previous_chunk_end =
              s.line_length > 0
                  ? source.span_in_taken(static_cast<std::size_t>(s.line_length - 1)).offset + 1
                  : 0;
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

namespace {

// Chunks that hold nothing but white space, with more text after them, are echoed straight
// from the reader; they would only be delivered and passed over one by one.
void skip_white_chunks(compiler_state& s) {
  constexpr std::size_t chunk = line_max + 1;
  const char* last = nullptr;
  while (const char* next = s.source_file.peek_followed(chunk)) {
    if (white_run(next, chunk) != chunk) break;
    s.out.write({next, chunk});
    s.out.line_end();
    s.source_file.skip(chunk);
    last = next;
  }
  if (last != nullptr) {
    // As if getch had read the last of them and delivered all of its characters.
    std::memcpy(s.line_buffer.data(), last, chunk);
    s.line_length = s.char_count = static_cast<std::int32_t>(chunk);
    s.current_char = last[chunk - 1];
  }
}

}  // namespace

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
    if (s.char_count == s.line_length) skip_white_chunks(s);
    getch(s);
  }
}

}  // namespace pl0
