// Keeps the events of a watched compile for a caller that steps through them afterwards (the
// page): the first ones, up to a fixed number, and the count of those dropped after them. The
// compile's ending is kept in any case, as the last event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compiler/compile_events.h"

namespace pl0 {

class compile_recorder final : public compile_listener {
 public:
  static constexpr std::size_t capacity = 200000;

  void happened(const compile_event& e) override {
    // The last slot is left for the ending.
    if (count_ < capacity - 1 || (e.kind == compile_event_kind::ENDED && count_ < capacity)) {
      events_[count_++] = e;
    } else {
      ++dropped_;
    }
  }

  std::size_t size() const { return count_; }
  const compile_event& operator[](std::size_t i) const { return events_[i]; }
  std::int64_t dropped() const { return dropped_; }
  void clear() {
    count_ = 0;
    dropped_ = 0;
  }

 private:
  std::array<compile_event, capacity> events_;
  std::size_t count_ = 0;
  std::int64_t dropped_ = 0;
};

}  // namespace pl0
