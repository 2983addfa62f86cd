// Runs the whole program in-process in a fresh temporary directory and captures every byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "driver/compiler_state.h"

namespace pl0::testing {

struct program_result {
  std::string out;      // standard output
  std::string err;      // error stream
  std::string listing;  // TAB.SYM after the run (empty when it does not exist)
  bool listing_exists = false;
  int status = -1;
};

// A temporary directory that is removed with the object.
class scratch_directory {
 public:
  scratch_directory();
  ~scratch_directory();
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Runs in `dir` as it stands.
program_result run_in(const scratch_directory& dir, std::int64_t instruction_budget = -1,
                      machine_tier tier = machine_tier::NATIVE);

// Writes `source` as ZDROJ.PL0 (or nothing when it is empty-optional) and runs.
program_result run_source(const std::optional<std::string>& source,
                          std::int64_t instruction_budget = -1);

}  // namespace pl0::testing
