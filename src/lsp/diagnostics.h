// What a compile of a document finds, as the protocol's diagnostics: each compile error with its
// number and meaning, each hint as a warning, and an early ending as one more error where the
// compile stopped. Places are the construct's, as --explain gives them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/documents.h"

namespace pl0::lsp {

enum class severity : std::uint8_t { ERROR = 1, WARNING = 2 };

struct finding {
  std::size_t offset = 0;
  std::size_t length = 0;
  severity level = severity::ERROR;
  nlohmann::json code;  // the error's number, the hint's or the ending's name
  std::string message;
};

// Compiles `text` and gathers what it finds, in the order of their places.
std::vector<finding> diagnose(std::string_view text);

// The findings as a publishDiagnostics array, with ranges in encoding e.
nlohmann::json diagnostics_json(const std::vector<finding>& findings, const text_lines& lines,
                                position_encoding e);

nlohmann::json range_json(const text_lines& lines, std::size_t from, std::size_t to,
                          position_encoding e);
nlohmann::json position_json(position p);

}  // namespace pl0::lsp
