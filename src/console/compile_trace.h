// The events of a watched compile as text, one line each, indented two blanks for every parsing
// procedure active (the format is in the README, "--trace-compile").
#pragma once

#include <cstdint>

#include "compiler/compile_events.h"
#include "driver/output_sink.h"

namespace pl0 {

// Writes one event's line without its indentation and line end.
void describe_event(const compile_event& e, output_sink& to);

class compile_trace final : public compile_listener {
 public:
  explicit compile_trace(output_sink& to) : to_(to) {}
  void happened(const compile_event& e) override;

 private:
  output_sink& to_;
  std::int32_t depth_ = 0;
};

}  // namespace pl0
