// What the console's options add to a run: the trace of every instruction while the code runs,
// and the explanation once the run is over.
#pragma once

#include "console/options.h"
#include "driver/run_observer.h"

namespace pl0 {

class console_observer final : public run_observer {
 public:
  console_observer(const console_options& options, output_sink& err)
      : options_(options), err_(err) {}
  bool run_code(compiler_state& s) override;
  void after_run(compiler_state& s, const source_text& text, const char* name,
                 output_sink& err) override;

 private:
  const console_options& options_;
  output_sink& err_;
};

}  // namespace pl0
