#include "driver/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/failure.h"

namespace pl0 {

namespace {

// Waits until a descriptor that is set non-blocking can take more; false when poll fails.
bool wait_until_writable(int fd) {
  pollfd target{fd, POLLOUT, 0};
  int ready;
  while ((ready = ::poll(&target, 1, -1)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

}  // namespace

output_sink::output_sink(int fd, bool stop_on_failure)
    : fd_(fd), stop_on_failure_(stop_on_failure) {}

output_sink::output_sink(std::string& capture) : capture_(&capture) {}

void output_sink::write_across(std::string_view text) {
  while (!text.empty()) {
    if (used_ == buffer_.size()) drain();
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
  if (buffer_.size() - used_ < field) drain();
  std::memset(buffer_.data() + used_, ' ', field - length);
  std::memcpy(buffer_.data() + used_ + field - length, first, length);
  published(used_ + field);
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
  const char* data = buffer_.data();
  std::size_t left = used_;
  flushing_ = 1;
  used_ = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd_)) continue;
      failure_ = errno;
      flushing_ = 0;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  flushing_ = 0;
  return true;
}

void output_sink::write_complete_lines_at_signal() {
  if (flushing_ != 0 || fd_ < 0 || failure_ != 0 || dropping_) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  std::size_t end =
      external_end_ != nullptr ? static_cast<std::size_t>(*external_end_ - buffer_.data()) : used_;
  while (end > 0 && buffer_[end - 1] != '\n') --end;
  const char* data = buffer_.data();
  while (end > 0) {
    const ssize_t n = ::write(fd_, data, end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    end -= static_cast<std::size_t>(n);
  }
}

void output_sink::drain() {
  if (!flush() && stop_on_failure_) throw early_exit{exit_kind::WRITE_FAILED};
}

bool output_sink::close_text() {
  if ((!wrote_ && used_ == 0) || last_char() != '\n') {
    if (used_ == buffer_.size() && !flush()) return false;
    buffer_[used_] = '\n';
    published(used_ + 1);
  }
  return flush();
}

}  // namespace pl0
