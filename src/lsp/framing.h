// The protocol's framing: each message is a block of "Name: value" header lines ended by an
// empty line, then Content-Length bytes of JSON. The reader takes bytes from any source (a
// descriptor, or a buffer for the fuzzer) and never holds more than one message's body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pl0::lsp {

// The largest body taken: a 5 MB document sent as JSON with every byte escaped fits (6 bytes
// each), anything larger is passed over unread and answered with an error.
constexpr std::size_t max_body_bytes = std::size_t{64} << 20;
// A header line longer than this is malformed.
constexpr std::size_t max_header_line = 8192;

enum class read_status : std::uint8_t {
  MESSAGE,     // body holds one message's bytes
  BAD_HEADER,  // a header block without a usable Content-Length; reading goes on after it
  TOO_LARGE,   // Content-Length above max_body_bytes: the body was passed over
  END,         // the input ended (a message cut short by the end is dropped)
};

struct read_result {
  read_status status = read_status::END;
  std::string body;
  std::string problem;  // for BAD_HEADER and TOO_LARGE: what was wrong, in words
};

class message_reader {
 public:
  // `source` fills up to n bytes and returns how many; 0 means the input has ended.
  using byte_source = std::function<std::size_t(char* to, std::size_t n)>;
  explicit message_reader(byte_source source, std::size_t max_body = max_body_bytes);

  read_result next();

 private:
  bool fill();
  // The next header line without its line end (LF or CR LF); false at the end of the input.
  // A line longer than max_header_line comes back cut, with `too_long` set.
  bool header_line(std::string& line, bool& too_long);
  bool take_body(std::size_t length, std::string* into);

  byte_source source_;
  std::size_t max_body_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  std::uint64_t skip_ = 0;  // bytes of a body too large still to be passed over
};

// Reads from a descriptor, retrying interrupted reads; a failed read ends the input.
message_reader::byte_source descriptor_source(int fd);

// Writes whole messages to a descriptor, one at a time from any thread. A write that fails (the
// client has stopped reading: EPIPE) marks the writer broken; later messages are dropped.
class message_writer {
 public:
  explicit message_writer(int fd) : fd_(fd) {}
  void send(std::string_view body);
  bool broken() const;

 private:
  int fd_;
  mutable std::mutex mutex_;
  bool broken_ = false;
};

}  // namespace pl0::lsp
