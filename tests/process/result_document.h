// The --json document as the grading tests read it: parsed, and valid against the result's schema.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_schema.h"
#include "process_support.h"

namespace pl0_process {

inline std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline const pl0_test::json_schema& result_schema() {
  static const pl0_test::json_schema schema(nlohmann::json::parse(read_file(SCHEMA_PATH)));
  return schema;
}

// The document on standard output, valid against the schema (a failure otherwise).
inline nlohmann::json valid_document(const child_result& r) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(r.out);
  } catch (const nlohmann::json::parse_error& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out.substr(0, 2000);
    return nlohmann::json::object();
  }
  for (const std::string& problem : result_schema().problems(document)) ADD_FAILURE() << problem;
  return document;
}

}  // namespace pl0_process
