// JSON-RPC's and the protocol's error codes, and the checks of what a message holds.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pl0::lsp {

using json = nlohmann::json;

enum error_code : int {
  PARSE_ERROR = -32700,
  INVALID_REQUEST = -32600,
  METHOD_NOT_FOUND = -32601,
  INVALID_PARAMS = -32602,
  INTERNAL_ERROR = -32603,
  SERVER_NOT_INITIALIZED = -32002,
  REQUEST_CANCELLED = -32800,
  CONTENT_MODIFIED = -32801,
  REQUEST_FAILED = -32803,
};

// A handler's refusal of its parameters or of what it was asked: answered as an error response.
struct request_error {
  int code;
  std::string message;
};

// The member `name` of `object` when it is there and of the right kind; nullptr otherwise.
inline const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
inline const json& need(const json& object, const char* name, json::value_t kind) {
  const json* m = member(object, name);
  if (m == nullptr || !(m->type() == kind || (kind == json::value_t::number_integer &&
                                              m->type() == json::value_t::number_unsigned))) {
    throw request_error{INVALID_PARAMS, std::string("params: ") + name + " is missing or wrong"};
  }
  return *m;
}
inline std::string need_string(const json& object, const char* name) {
  return need(object, name, json::value_t::string).get<std::string>();
}
inline std::int64_t need_integer(const json& object, const char* name) {
  const json& m = need(object, name, json::value_t::number_integer);
  if (m.is_number_unsigned() && m.get<std::uint64_t>() > INT64_MAX) return INT64_MAX;
  return m.get<std::int64_t>();
}

// Sent JSON never fails on bytes that are not UTF-8: they are replaced.
inline std::string dump(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pl0::lsp
