#include "driver/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/failure.h"
#include "platform/platform.h"

namespace pl0 {

namespace {

// Waits a while for a descriptor that someone has set non-blocking to take more; false when poll
// fails. The caller looks again, and at a stop signal that came meanwhile.
bool wait_until_writable(int fd) {
  return platform::wait_writable(fd, 50) >= 0 || errno == EINTR;
}

}  // namespace

output_sink::output_sink(int fd, bool stop_on_failure)
    : fd_(fd), stop_on_failure_(stop_on_failure) {}

output_sink::output_sink(std::string& capture) : capture_(&capture) {}

output_sink::~output_sink() {
  if (own_fd_ >= 0) platform::close(own_fd_);
}

void output_sink::take_stop_signals(void (*end_run)(int)) {
  if (capture_ != nullptr || fd_ < 0) return;
  regular_file_ = platform::is_regular_file(fd_);
  if (!regular_file_) {
    // A description of our own, so that making it non-blocking leaves alone whoever shares the
    // file (the shell's terminal, the other end of a pipeline).
    own_fd_ = platform::own_description(fd_);
    if (own_fd_ < 0) return;
  }
  end_run_ = end_run;
}

bool output_sink::defer_stop_signal(int signal_number) {
  if (end_run_ == nullptr || flushing_ != IN_FLIGHT_KNOWN) return false;
  deferred_signal_ = signal_number;
  // A write that is about to begin must not wait either.
  if (own_fd_ >= 0) platform::stop_waiting(own_fd_);
  return true;
}

void output_sink::end_for_deferred_signal() {
  flushing_ = IN_FLIGHT_KNOWN;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  end_run_(deferred_signal_);
}

void output_sink::write_across(std::string_view text) {
  while (!text.empty()) {
    if (used_ == buffer_.size()) make_room();
    const std::size_t n = std::min(text.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, text.data(), n);
    published(used_ + n);
    text.remove_prefix(n);
  }
}

void output_sink::blanks(std::int32_t count) {
  for (; count > 0; --count) put(' ');
}

void output_sink::number(std::int32_t value, int width) {
  std::array<char, widest_number> digits;
  const char* const first = write_digits(digits.data() + digits.size(), value);
  const std::size_t length = static_cast<std::size_t>(digits.data() + digits.size() - first);
  const std::size_t field = std::max<std::size_t>(length, static_cast<std::size_t>(width));
  if (buffer_.size() - used_ < field) make_room();
  std::memset(buffer_.data() + used_, ' ', field - length);
  std::memcpy(buffer_.data() + used_ + field - length, first, length);
  published(used_ + field);
}

void output_sink::other_number_line(std::int32_t value, int width) {
  if (width < widest_number || width > 64) {
    number(value, width);
    put('\n');
    return;
  }
  const std::size_t field = static_cast<std::size_t>(width);
  if (buffer_.size() - used_ < field + 1) make_room();
  char* const start = buffer_.data() + used_;
  std::memset(start, ' ', field);
  write_number_field(start + field, value);
  start[field] = '\n';
  published(used_ + field + 1);
  if (used_ > flush_above_) drain();
}

char output_sink::last_char() const {
  return used_ > 0 ? buffer_[used_ - 1] : last_flushed_;
}

bool output_sink::flush() {
  if (used_ == 0) return failure_ == 0;
  wrote_ = true;
  last_flushed_ = buffer_[used_ - 1];
  if (failure_ != 0) {
    used_ = 0;
    return false;
  }
  if (dropping_) {
    used_ = 0;
    return true;
  }
  if (capture_ != nullptr) {
    capture_->append(buffer_.data(), used_);
    used_ = 0;
    return true;
  }
  const int fd = written_fd();
  if (replacing_ == replacing::waiting && !closing_) {
    replacing_ = replacing::begun;
    if (!platform::cut_file(fd, 0)) {
      failure_ = errno;
      used_ = 0;
      return false;
    }
  }
  const char* data = buffer_.data();
  std::size_t left = used_;
  flight_data_ = data;
  flight_left_ = left;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  flushing_ = end_run_ != nullptr ? IN_FLIGHT_KNOWN : IN_FLIGHT_UNKNOWN;
  used_ = 0;
  while (left > 0) {
    if (deferred_signal_ != 0) end_for_deferred_signal();
    const std::ptrdiff_t n = platform::write(fd, data, left);
    if (n >= 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
      file_bytes_ += n;
      if (n > 0) handed_mid_line_ = data[-1] != '\n';
      flight_data_ = data;
      flight_left_ = left;
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) &&
        (deferred_signal_ != 0 || wait_until_writable(fd))) {
      continue;
    }
    failure_ = errno;
    break;
  }
  flushing_ = IDLE;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A signal deferred after the last look: the whole block has been handed over.
  if (deferred_signal_ != 0) end_for_deferred_signal();
  return left == 0;
}

namespace {

// How long a stop signal waits for a file that took part of a line to take the rest of it.
constexpr long long finish_line_ms = 200;

}  // namespace

std::size_t output_sink::complete_lines_at_signal() const {
  std::size_t end =
      external_end_ != nullptr ? static_cast<std::size_t>(*external_end_ - buffer_.data()) : used_;
  while (end > 0 && buffer_[end - 1] != '\n') --end;
  return end;
}

void output_sink::write_complete_lines_at_signal() {
  if (fd_ < 0 || failure_ != 0 || dropping_ || flushing_ == IN_FLIGHT_UNKNOWN) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  const char* data = buffer_.data();
  std::size_t size = complete_lines_at_signal();
  // A block that has not begun (the buffer, or a block in flight that the file has taken nothing
  // of) goes on the line that the blocks before it ended in.
  bool in_a_line = handed_mid_line_ != 0;
  if (flushing_ == IN_FLIGHT_KNOWN) {
    // The block being handed over: its complete lines, the rest of a line it began included.
    data = flight_data_;
    size = flight_left_;
    while (size > 0 && data[size - 1] != '\n') --size;
  }
  const int fd = written_fd();
  using platform::no_wait;
  const no_wait how = regular_file_  ? no_wait::REGULAR
                      : own_fd_ >= 0 ? no_wait::OWN
                                     : no_wait::SHARED;
  std::size_t done = platform::write_without_waiting(fd, how, data, size);
  if (done > 0) in_a_line = data[done - 1] != '\n';
  if (!in_a_line || done == size) return;
  // The file took part of a line: a reader that lags gets a short while to take the rest.
  std::size_t line_end = done;
  while (data[line_end] != '\n') ++line_end;
  const long long give_up = platform::now_ms() + finish_line_ms;
  for (long long left = finish_line_ms; done <= line_end && left > 0;
       left = give_up - platform::now_ms()) {
    if (platform::wait_writable(fd, static_cast<int>(left)) <= 0) continue;
    done += platform::write_without_waiting(fd, how, data + done, line_end + 1 - done);
  }
}

void output_sink::drain() {
  if (!flush() && stop_on_failure_) throw early_exit{exit_kind::WRITE_FAILED};
}

void output_sink::make_room() {
  // What is dropped, captured or cannot be written any more is handed over whole.
  const bool to_file = capture_ == nullptr && !dropping_ && failure_ == 0;
  // Only the last half is searched: a longer start of a line is handed over as it is.
  const std::size_t searched = std::min(used_, capacity / 2);
  const char* const from = buffer_.data() + used_ - searched;
  const char* const last = to_file ? platform::last_byte(from, '\n', searched) : nullptr;
  const std::size_t whole =
      last == nullptr ? 0 : static_cast<std::size_t>(last - buffer_.data()) + 1;
  const std::size_t kept = used_ - whole;
  if (last == nullptr || kept == 0) {
    drain();
    return;
  }
  used_ = whole;
  drain();
  // A stop signal now finds nothing buffered (used_ is 0) until the kept part is in place.
  std::memmove(buffer_.data(), buffer_.data() + whole, kept);
  published(kept);
}

bool output_sink::close_text() {
  if ((!wrote_ && used_ == 0) || last_char() != '\n') {
    if (used_ == buffer_.size() && !flush()) return false;
    buffer_[used_] = '\n';
    published(used_ + 1);
  }
  closing_ = true;
  bool flushed = flush();
  closing_ = false;
  if (replacing_ == replacing::waiting) {
    // Cut even after a failed write, so that no old content follows the part written.
    replacing_ = replacing::begun;
    const bool cut = platform::cut_file(written_fd(), file_bytes_);
    if (flushed && !cut) {
      failure_ = errno;
      flushed = false;
    }
  }
  return flushed;
}

}  // namespace pl0
