/*
 * Puts a source text into a new temporary directory as ZDROJ.PL0, lets run_pl0 work there with
 * both streams caught in strings, and reads TAB.SYM back. run_source does the first step and
 * leaves the rest to run_in, which can also be called repeatedly on one directory. The directory
 * is gone when run_source returns, so the result carries the listing's bytes and not its path.
 */
#include "support/program_run.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "driver/output_sink.h"
#include "driver/run.h"

namespace pl0::testing {

scratch_directory::scratch_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pl0-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_directory::~scratch_directory() {
  // Taking the error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void scratch_directory::write(const std::string& name, const std::string& bytes) const {
  std::ofstream file(path_ / name, std::ios::binary);
  file << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

program_result run_in(const scratch_directory& dir, std::int64_t instruction_budget,
                      machine_tier tier) {
  program_result result;
  output_sink out(result.out);
  output_sink err(result.err);
  run_options options;
  options.instruction_budget = instruction_budget;
  options.tier = tier;
  result.status = run_pl0(dir.path().c_str(), out, err, options);
  const auto listing = dir.path() / "TAB.SYM";
  result.listing_exists = std::filesystem::is_regular_file(listing);
  if (result.listing_exists) result.listing = read_file(listing);
  return result;
}

program_result run_source(const std::optional<std::string>& source,
                          std::int64_t instruction_budget) {
  scratch_directory dir;
  if (source) dir.write("ZDROJ.PL0", *source);
  return run_in(dir, instruction_budget);
}

}  // namespace pl0::testing
