/*
 * Compiles a source text in the constructor and keeps the compiler's state, so that the accessors
 * can read it before the code runs. The second half happens once: finish runs the program whole,
 * or start_session hands out a machine to drive, and finished_ keeps them from both happening.
 * Output and listing gather in strings the object owns.
 */
#include "driver/compilation.h"

#include "driver/compiler_state.h"
#include "driver/deep_stack.h"
#include "driver/output_sink.h"
#include "driver/run_steps.h"

namespace pl0 {
namespace {

// The callback gets one untyped pointer, so the arguments go in and the result comes back through
// this.
struct compile_job {
  compiler_state& s;
  std::string_view source;
  compile_listener* listener;
  bool compiled = false;
};

void compile_body(void* argument, std::int32_t nesting_bound) {
  auto* job = static_cast<compile_job*>(argument);
  compiler_state& s = job->s;
  s.nesting_bound = nesting_bound;
  try {
    begin_run(s);
    s.source_file.open_memory(job->source.data(), job->source.size());
    prepare_compile(s);
    job->compiled =
        job->listener != nullptr ? compile_program_watched(s, *job->listener) : compile_program(s);
  } catch (const check_failure&) {
    // The exception ends here, inside the callback; compiled was not assigned and stays false.
    driver_check_failed(s);
  }
  s.listing_file.close_text();
}

}  // namespace

// The job views the copy in source_, so the caller's text need not outlive the call. out_ writes
// into out_text_ and state_ refers to *out_, so the members must stay declared in that order.
compilation::compilation(std::string_view source, compile_listener* listener)
    : source_(source),
      out_(std::make_unique<output_sink>(out_text_)),
      state_(std::make_unique<compiler_state>(*out_)) {
  state_->listing_file.capture_into(listing_);
  compile_job job{*state_, source_, listener};
  on_deep_stack(compile_body, &job);
  compiled_ = job.compiled;
}

// Defaulted here because unique_ptr needs compiler_state and output_sink complete to delete them,
// and the header only declares them.
compilation::~compilation() = default;

bool compilation::compiled() const {
  return compiled_;
}
run_ending compilation::ending() const {
  return state_->ending;
}

std::int32_t compilation::error_count() const {
  return state_->error_count;
}
const compile_error& compilation::error(std::int32_t i) const {
  return state_->errors.at(static_cast<std::size_t>(i));
}

std::int32_t compilation::code_size() const {
  return state_->code_index;
}
const instruction& compilation::code(std::int32_t i) const {
  return state_->code_store.at(static_cast<std::size_t>(i));
}
const code_origin& compilation::origin(std::int32_t i) const {
  return state_->code_origins.at(static_cast<std::size_t>(i));
}
const source_span& compilation::construct(std::int32_t i) const {
  return state_->code_constructs.at(static_cast<std::size_t>(i));
}

std::int32_t compilation::name_count() const {
  // Caps a last_entry beyond table_max, so that callers counting up to this stay inside the table.
  return std::min(state_->last_entry, table_max);
}

name_info compilation::name(std::int32_t i) const {
  const zaznam& z = state_->identifier_table.at(static_cast<std::size_t>(i));
  name_info info;
  info.name = trimmed(z.name);
  info.kind = z.kind;
  if (z.kind == ident_kind::OCONSTANT) {
    info.value = z.val();
  } else {
    info.level = z.lev();
    info.address = z.adr();
    info.size = z.size();
  }
  info.block = state_->entry_block.at(static_cast<std::size_t>(i));
  return info;
}

void compilation::finish() {
  if (finished_ || !compiled_) return;
  finished_ = true;
  if (report_compile(*state_)) run_program(*state_);
}

machine_session* compilation::start_session(std::size_t history) {
  // Tested first, because finished_ is already true once a session exists. The history of a later
  // call is ignored.
  if (session_ != nullptr) return session_.get();
  // Compile errors return before finished_ is set, so finish can still report them.
  if (finished_ || !compiled_ || state_->error_count != 0) return nullptr;
  finished_ = true;
  if (!report_compile(*state_)) return nullptr;
  session_ = std::make_unique<machine_session>(*state_, history);
  return session_.get();
}

void compilation::session_ended() {
  if (session_ == nullptr) return;
  if (session_->state() == session_state::ENDED) state_->ending = run_ending::RAN;
  if (session_->state() == session_state::FAILED) state_->ending = run_ending::RUNTIME_FAILURE;
  // Gone back from its end: the run has not ended after all.
  if (session_->state() == session_state::READY) state_->ending = run_ending::NOT_ENDED;
}

const std::string& compilation::output() {
  out_->flush();
  return out_text_;
}

std::string compilation::take_output() {
  out_->flush();
  std::string text = std::move(out_text_);
  // A moved-from string has unspecified contents; the sink goes on filling this one, so it must
  // start empty.
  out_text_.clear();
  return text;
}

}  // namespace pl0
