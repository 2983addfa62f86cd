/*
 * Cuts a byte stream into messages by their Content-Length headers, and writes messages out in the
 * same form. The reader keeps one buffer with a read position: header lines and bodies are taken
 * from it, and it is refilled from the source when they run short. A malformed header block is
 * consumed before it is reported, so the next call can go on with what follows. An oversized body
 * is remembered as a count of bytes that the next call discards first. The writer holds a lock for
 * a whole message and stops for good after a failed write.
 */
#include "lsp/framing.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/platform.h"

namespace pl0::lsp {
namespace {

constexpr std::size_t read_chunk = 1 << 16;
constexpr std::string_view length_header = "content-length:";

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Where "Content-Length:" starts inside a line, in any case; npos when it does not. A body cut
// short runs into the next message's headers on one line, and reading picks up there.
std::size_t length_header_in(std::string_view line) {
  for (std::size_t i = 0; i + length_header.size() <= line.size(); ++i) {
    if (same_ignoring_case(line.substr(i, length_header.size()), length_header)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

message_reader::message_reader(byte_source source, std::size_t max_body)
    : source_(std::move(source)), max_body_(max_body) {}

bool message_reader::fill() {
  if (ended_) return false;
  // Consumed bytes are dropped before reading more, which moves the rest to the front. Any index
  // into buffer_ taken before a call is therefore stale after it; callers start again from pos_.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t had = buffer_.size();
  buffer_.resize(had + read_chunk);
  const std::size_t got = source_(buffer_.data() + had, read_chunk);
  buffer_.resize(had + got);
  // Once the source has returned 0 it is not asked again.
  if (got == 0) ended_ = true;
  return got > 0;
}

bool message_reader::header_line(std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  for (;;) {
    const std::size_t end = buffer_.find('\n', pos_);
    if (end != std::string::npos) {
      std::size_t stop = end;
      if (stop > pos_ && buffer_[stop - 1] == '\r') --stop;
      // One byte more than the bound is copied so that the next test can tell a line of exactly
      // 8192 bytes, which is accepted, from one of 8193, which is cut.
      if (!too_long) line.assign(buffer_, pos_, std::min(stop - pos_, max_header_line + 1));
      if (line.size() > max_header_line) {
        too_long = true;
        line.resize(max_header_line);
      }
      pos_ = end + 1;
      return true;
    }
    // No line end yet: a line already too long is kept only as far as the bound.
    if (buffer_.size() - pos_ > max_header_line) {
      if (!too_long) line.assign(buffer_, pos_, max_header_line);
      too_long = true;
      // Marks what is buffered as consumed, so the next fill() throws it away and an endless line
      // cannot grow the buffer. too_long stays set until the line end turns up, and the start
      // already saved in `line` is not overwritten.
      pos_ = buffer_.size();
    }
    // A line the end of the input cuts short belongs to a message that is dropped.
    if (!fill()) return false;
  }
}

bool message_reader::take_body(std::size_t length, std::string* into) {
  if (into != nullptr) into->clear();
  while (length > 0) {
    // Asks for more input only when the buffer is used up, so the body bytes that arrived along
    // with the headers are taken first.
    if (pos_ == buffer_.size() && !fill()) return false;
    const std::size_t n = std::min(length, buffer_.size() - pos_);
    if (into != nullptr) into->append(buffer_, pos_, n);
    pos_ += n;
    length -= n;
  }
  return true;
}

read_result message_reader::next() {
  read_result result;
  // The rest of an oversized body has to go before any header is looked for, or its bytes would be
  // read as header lines. If the input ends meanwhile, the default status END is returned.
  while (skip_ > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, 1 << 20));
    if (!take_body(piece, nullptr)) {
      skip_ = 0;
      return result;
    }
    skip_ -= piece;
  }
  std::string line;
  bool too_long = false;
  bool any_header = false;
  bool have_length = false;
  bool bad = false;
  std::uint64_t length = 0;
  for (;;) {
    if (!header_line(line, too_long)) {
      result.status = read_status::END;
      return result;
    }
    if (line.empty() && !too_long) {
      if (!any_header) continue;  // blank lines between messages are passed over
      break;
    }
    any_header = true;
    if (too_long) {
      bad = true;
      result.problem = "a header line is longer than 8192 bytes";
      continue;
    }
    std::string_view text = line;
    const std::size_t at = length_header_in(text);
    // With `{"id":1Content-Length: 20` the header is found at 7; the seven bytes before it are
    // removed, and errors or a length seen earlier in the block no longer count.
    if (at != 0 && at != std::string_view::npos) {
      // Whatever stood before the header was the rest of something else: a new block starts.
      bad = false;
      have_length = false;
      text.remove_prefix(at);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      bad = true;
      result.problem = "a header line is not of the form Name: value";
      continue;
    }
    const std::string_view name = trim(text.substr(0, colon));
    const std::string_view value = trim(text.substr(colon + 1));
    if (same_ignoring_case(name, "content-length")) {
      const bool digits = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
      // from_chars would accept the leading digits of "12ab" as 12, hence the separate check that
      // the value is digits alone. When the number is out of range it leaves `length` unchanged,
      // so the maximum is stored instead and the size check below refuses it.
      const std::errc error = std::from_chars(value.data(), value.data() + value.size(), length).ec;
      if (!digits) {
        bad = true;
        result.problem = "Content-Length is not a whole number";
        continue;
      }
      // A length beyond 64 bits is too large, whatever it is.
      if (error == std::errc::result_out_of_range) length = UINT64_MAX;
      have_length = true;
    }
  }
  if (bad || !have_length) {
    if (!bad) result.problem = "a header block without Content-Length";
    result.status = read_status::BAD_HEADER;
    return result;
  }
  if (length > max_body_) {
    result.status = read_status::TOO_LARGE;
    result.problem = "a message of " + std::to_string(length) +
                     " bytes is larger than the server takes (" + std::to_string(max_body_) + ")";
    // Passed over in pieces, never held, before the next message is read: the answer goes
    // out first.
    skip_ = length;
    return result;
  }
  // The length is at most max_body_ here, so the cast to size_t loses nothing.
  if (!take_body(static_cast<std::size_t>(length), &result.body)) {
    result.body.clear();
    result.status = read_status::END;
    return result;
  }
  result.status = read_status::MESSAGE;
  return result;
}

message_reader::byte_source descriptor_source(int fd) {
  return [fd](char* to, std::size_t n) -> std::size_t {
    for (;;) {
      // Only an interrupted read is retried. Other errors are returned as 0, which the reader
      // takes as the end of the input.
      const std::ptrdiff_t got = platform::read(fd, to, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return 0;
    }
  };
}

void message_writer::send(std::string_view body) {
  // Held until the whole message is written, as one message may take several writes and two
  // threads' bytes must not mix.
  std::lock_guard lock(mutex_);
  if (broken_) return;
  std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  message.append(body);
  std::size_t done = 0;
  while (done < message.size()) {
    const std::ptrdiff_t wrote = platform::write(fd_, message.data() + done, message.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as broken, since retrying it could loop forever.
    if (wrote <= 0) {
      broken_ = true;
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

bool message_writer::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace pl0::lsp
