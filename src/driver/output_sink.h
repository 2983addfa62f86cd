// Buffered output to a file descriptor or, for tests, to a string. Every number the program prints
// goes through `number`, which right-aligns it in a field and writes it in full when it is wider.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pl0 {

// "00" to "99", the digits of each number below 100: numbers are written two digits at a time,
// here and by the machine code tier's trace lines.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 0 to 9999 right-aligned in four characters ("   0" to "9999"), four bytes a number: a number
// below 10^4 is one copy, one below 10^8 two (the low field's blanks turned into zeros), here and
// by the machine code tier's trace lines.
inline constexpr std::uint32_t field_count = 10000;
inline constexpr std::array<char, 4 * field_count> four_digit_fields = [] {
  std::array<char, 4 * field_count> fields{};
  for (std::uint32_t v = 0; v < field_count; ++v) {
    std::uint32_t rest = v;
    for (int k = 3; k >= 0; --k) {
      fields[4 * v + static_cast<std::uint32_t>(k)] =
          k < 3 && rest == 0 ? ' ' : static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
  }
  return fields;
}();
// A field's blanks turned into zeros: a blank (0x20) becomes '0' (0x30), a digit stays.
inline constexpr std::uint32_t blanks_to_zeros = 0x10101010;
// The trace line's 11 blanks and line end, and 4 bytes more, so that a line is one 16-byte copy
// (into free space: the next line overwrites the 4 bytes).
inline constexpr std::size_t trace_line_copy = 16;
inline constexpr std::array<char, trace_line_copy> blank_trace_line = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\n', ' ', ' ', ' ', ' '};

class output_sink {
 public:
  // A sink that throws early_exit{WRITE_FAILED} when a write fails in the middle of a run; the
  // error stream is built with stop_on_failure false and simply drops what it cannot write.
  explicit output_sink(int fd, bool stop_on_failure = true);
  explicit output_sink(std::string& capture);
  output_sink(const output_sink&) = delete;
  output_sink& operator=(const output_sink&) = delete;

  void set_fd(int fd) { fd_ = fd; }
  // For a file whose content the text replaces (the listing): the old content stays until the
  // text first reaches the file. A text handed over whole by close_text is written over it and
  // the file then cut at the text's end, so that a file system frees and fills again nothing
  // when the length is the same as before (emptying the file first took 0.3 ms, a fifth of a
  // short run, on ext4); a text handed over in parts empties the file first.
  void replace_file() { replacing_ = replacing::waiting; }
  void capture_into(std::string& capture) { capture_ = &capture; }
  int fd() const { return fd_; }

  void put(char c) {
    if (used_ == buffer_.size()) make_room();
    buffer_[used_] = c;
    published(used_ + 1);
  }
  void line_end() {
    put('\n');
    if (used_ > flush_above_) drain();
  }
  void write(std::string_view text) {
    if (buffer_.size() - used_ >= text.size()) {
      std::memcpy(buffer_.data() + used_, text.data(), text.size());
      published(used_ + text.size());
    } else {
      write_across(text);
    }
    if (used_ > flush_above_ && !text.empty() && text.back() == '\n') drain();
  }
  void blanks(std::int32_t count);
  void number(std::int32_t value, int width);
  // `value` right-aligned in `width` characters and a line end; the machine's trace line. The
  // usual line (11 characters, a number below 10^8) is one copy of blanks and one or two fields.
  void number_line(std::int32_t value, int width) {
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (width != widest_number || magnitude >= field_count * field_count ||
        buffer_.size() - used_ < trace_line_copy) {
      other_number_line(value, width);
      return;
    }
    char* const start = buffer_.data() + used_;
    std::memcpy(start, blank_trace_line.data(), trace_line_copy);
    write_number_field(start + widest_number, value);
    published(used_ + widest_number + 1);
    if (used_ > flush_above_) drain();
  }
  // Any other width or number, or a buffer that is nearly full.
  void other_number_line(std::int32_t value, int width);

  // On a terminal every line is handed over as soon as it is complete; otherwise the buffer is
  // handed over when it is full.
  void set_line_mode(bool on) { flush_above_ = on ? 0 : capacity; }
  bool line_mode() const { return flush_above_ == 0; }

  // Flushes, and stops the run (early_exit WRITE_FAILED) when that fails and the sink is one
  // that stops.
  void flush_or_stop() { drain(); }

  // A sink that drops what it is given hands nothing to its file: standard output of a run whose
  // result is written in another form. One that keeps only the program's output drops
  // everything but the values stored while the machine runs; the machine marks where that
  // output begins and ends.
  enum class keeping : std::uint8_t { everything, nothing, program_output };
  void set_keeping(keeping what) {
    keeping_ = what;
    dropping_ = what != keeping::everything;
  }
  void program_output_begins() { program_output(true); }
  void program_output_ends() { program_output(false); }
  // Hands over what is buffered, then drops what it is given until stop_dropping(was), for a
  // caller that makes again output already handed over (the stepping session going back).
  bool drop_for_now() {
    drain();
    const bool was = dropping_;
    dropping_ = true;
    return was;
  }
  void stop_dropping(bool was) {
    drain();
    dropping_ = was;
  }

  // Lets a stop signal find exactly what has been handed over. A signal that comes while a flush
  // is under way is left to the flush (defer_stop_signal): the write is made non-blocking, so
  // that it returns at once, and once the flush has counted what the file took it calls
  // `end_run(signal_number)`, which writes out what is left and ends the program. This needs a
  // description of the file of the sink's own, opened anew where the file is not a regular one,
  // so that making it non-blocking leaves alone whoever shares the file; where none can be had,
  // a signal during a flush writes nothing more of the block under way.
  void take_stop_signals(void (*end_run)(int signal_number));
  // For the signal handler: true when a flush is under way and will end the run itself.
  bool defer_stop_signal(int signal_number);
  // Writes out the complete lines that are buffered, for a run that is being ended by a signal:
  // what the file takes without waiting, and the rest of a line it took only in part for a short
  // while longer. Only async-signal-safe calls. The sink is not used afterwards.
  void write_complete_lines_at_signal();
  // The end of the complete lines that a stop signal would write now, counted in the buffer; for
  // tests that look at it between any two instructions.
  std::size_t complete_lines_at_signal() const;
  bool watching_external_end() const { return external_end_ != nullptr; }
  // For a writer that fills the buffer itself (the machine code's trace): the free part of the
  // buffer, drained first when less than `at_least` bytes are free; then how much it filled.
  char* free_space(std::size_t at_least, std::size_t& room) {
    if (buffer_.size() - used_ < at_least) make_room();
    room = buffer_.size() - used_;
    return buffer_.data() + used_;
  }
  void filled(std::size_t count) { published(used_ + count); }
  // While such a writer runs it keeps `*end` at the end of its complete lines, so that a stop
  // signal finds them; nullptr when it is done.
  void watch_external_end(char* const* end) {
    external_end_ = end;
    std::atomic_signal_fence(std::memory_order_release);
  }

  // Hands everything buffered to the file; false when it (or an earlier write) failed.
  bool flush();
  ~output_sink();
  // Ends an unterminated last line (a file with nothing in it gets one empty line), then flushes.
  bool close_text();

  int failure() const { return failure_; }  // errno of the first failed write, 0 if none

 private:
  // Writes value's digits, and its sign, so that they end just before `end`; returns where they
  // begin. Two digits per division: the trace line is the machine's hottest output.
  static char* write_digits(char* end, std::int32_t value) {
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    while (magnitude >= 100) {
      const std::uint32_t pair = (magnitude % 100) * 2;
      magnitude /= 100;
      end -= 2;
      end[0] = digit_pairs[pair];
      end[1] = digit_pairs[pair + 1];
    }
    if (magnitude >= 10) {
      end -= 2;
      end[0] = digit_pairs[magnitude * 2];
      end[1] = digit_pairs[magnitude * 2 + 1];
    } else {
      *--end = static_cast<char>('0' + magnitude);
    }
    if (value < 0) *--end = '-';
    return end;
  }
  // Writes value so that it ends just before `end`, over blanks that are there already: below
  // 10^8 from the table of four-character fields, else as write_digits does.
  static void write_number_field(char* end, std::int32_t value) {
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (magnitude < field_count) {
      std::memcpy(end - 4, four_digit_fields.data() + 4 * magnitude, 4);
    } else if (magnitude < field_count * field_count) {
      std::memcpy(end - 8, four_digit_fields.data() + 4 * (magnitude / field_count), 4);
      std::uint32_t low;
      std::memcpy(&low, four_digit_fields.data() + 4 * (magnitude % field_count), 4);
      low |= blanks_to_zeros;
      std::memcpy(end - 4, &low, 4);
    } else {
      write_digits(end, value);
    }
  }
  // Makes the bytes before `used` part of what is buffered. The fence keeps the compiler from
  // moving the count ahead of the bytes, so that a signal handler on this thread sees only
  // bytes that are in place.
  void published(std::size_t used) {
    std::atomic_signal_fence(std::memory_order_release);
    used_ = used;
  }
  void drain();
  // Drains a full buffer, keeping back the start of a line that is still being written (up to
  // half the buffer), so that every block handed over ends at a line end where it can: a stop
  // signal between two blocks then never finds the file in the middle of a line.
  void make_room();
  // Ends the run for a signal that came during a flush, from the flush.
  void end_for_deferred_signal();
  void write_across(std::string_view text);
  void program_output(bool begins) {
    if (keeping_ != keeping::program_output) return;
    drain();
    dropping_ = !begins;
  }
  char last_char() const;

  static constexpr std::size_t capacity = 1 << 16;
  static constexpr int widest_number = 11;  // "-2147483648"
  int fd_ = -1;
  std::string* capture_ = nullptr;
  bool stop_on_failure_ = true;
  keeping keeping_ = keeping::everything;
  bool dropping_ = false;  // what is buffered is dropped instead of being handed over
  int failure_ = 0;
  bool wrote_ = false;
  char last_flushed_ = '\0';
  std::size_t used_ = 0;
  std::size_t flush_above_ = capacity;
  char* const* external_end_ = nullptr;
  // What a flush is doing: nothing, handing over the bytes from flight_data_ on (counted after
  // every write, so that a deferred signal finds them there), or handing over a block whose
  // progress a signal cannot know.
  enum : std::sig_atomic_t { IDLE, IN_FLIGHT_KNOWN, IN_FLIGHT_UNKNOWN };
  volatile std::sig_atomic_t flushing_ = IDLE;
  const char* volatile flight_data_ = nullptr;
  volatile std::size_t flight_left_ = 0;
  volatile std::sig_atomic_t deferred_signal_ = 0;
  // The file has been handed the first part of a line only: the bytes it took last end mid-line.
  volatile std::sig_atomic_t handed_mid_line_ = 0;
  void (*end_run_)(int) = nullptr;
  // The description that flushes write through when the stop signals are taken; -1 for fd_.
  int own_fd_ = -1;
  int written_fd() const { return own_fd_ >= 0 ? own_fd_ : fd_; }
  bool regular_file_ = false;
  enum class replacing : std::uint8_t { no, waiting, begun };
  replacing replacing_ = replacing::no;
  bool closing_ = false;         // close_text's flush: the whole text reaches the file
  std::int64_t file_bytes_ = 0;  // handed to the file
  std::array<char, capacity> buffer_;
};

}  // namespace pl0
