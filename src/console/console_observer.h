// What the console's options add to a run: their own way to run the code (the trace, the JSON
// document's stores), what they say once the run is over, and the exit status of the outcome.
#pragma once

#include <cstdint>
#include <memory>

#include "console/compile_trace.h"
#include "console/expect.h"
#include "console/json_result.h"
#include "console/options.h"
#include "driver/run_observer.h"

namespace pl0 {

class console_observer final : public run_observer {
 public:
  // `json_out`, for --json, takes the document; standard output itself then drops the text.
  console_observer(const console_options& options, output_sink& err,
                   output_sink* json_out = nullptr);
  compile_listener* compile_events() override;
  bool run_code(compiler_state& s) override;
  void after_run(compiler_state& s, const source_text& text, const char* name,
                 output_sink& err) override;

  // The exit status of the whole run, given the one the run sequence returned.
  int exit_status(int run_status) const;

 private:
  std::int64_t steps(const compiler_state& s) const;
  bool find_names(const compiler_state& s);
  store_listener* listener();
  void point_to_explain(const compiler_state& s, const char* name, output_sink& err) const;

  const console_options& options_;
  output_sink& err_;
  output_sink* json_out_;
  std::unique_ptr<json_result> json_;
  // --expect's check, and the stores told to both it and the document.
  std::unique_ptr<expect_check> check_;
  std::unique_ptr<store_fanout> both_;
  // A name of --expect or --stores is not a variable of the program: nothing ran (status 2).
  bool names_refused_ = false;
  bool check_failed_ = false;
  bool ending_met_ = true;
  run_ending ending_ = run_ending::NOT_ENDED;
  bool json_failed_ = false;
  // The code was run, and (PL0_TIER=native) it did not run on machine code.
  bool code_ran_ = false;
  bool machine_code_missed_ = false;
  // The budget the machine was given, and whether it was the console's own, set only to count.
  std::int64_t budget_ = -1;
  compile_trace compile_trace_{err_};
};

}  // namespace pl0
