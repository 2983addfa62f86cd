// Every declared name: constants carry a value, variables and procedures a level, an address and
// a size. Reading a field that the entry's kind does not carry is a failed check.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/failure.h"
#include "lexer/symbols.h"

namespace pl0 {

struct compiler_state;

enum class ident_kind : std::uint8_t { OCONSTANT, OVARIABLE, OPROCEDURE };
// Each kind's name, as --json and the page give it.
inline constexpr std::array<std::string_view, 3> ident_kind_names = {"const", "var", "proc"};

constexpr std::int32_t table_max = 100;
constexpr std::int32_t max_address = 2048;

class zaznam {
 public:
  ident_kind kind = ident_kind::OVARIABLE;
  ident_name name{};

  static zaznam constant(const ident_name& name, std::int32_t val) {
    zaznam z;
    z.kind = ident_kind::OCONSTANT;
    z.name = name;
    z.val_ = val;
    return z;
  }
  static zaznam located(ident_kind kind, const ident_name& name, std::int32_t lev, std::int32_t adr,
                        std::int32_t size) {
    zaznam z;
    z.kind = kind;
    z.name = name;
    z.lev_ = lev;
    z.adr_ = adr;
    z.size_ = size;
    return z;
  }

  std::int32_t val() const { return constant_field(val_); }
  std::int32_t lev() const { return located_field(lev_); }
  std::int32_t adr() const { return located_field(adr_); }
  std::int32_t size() const { return located_field(size_); }
  void set_adr(std::int32_t adr) { located_field(adr_) = adr; }
  void set_size(std::int32_t size) { located_field(size_) = size; }

 private:
  std::int32_t constant_field(std::int32_t field) const {
    if (kind != ident_kind::OCONSTANT) fail_check();
    return field;
  }
  std::int32_t located_field(std::int32_t field) const {
    if (kind == ident_kind::OCONSTANT) fail_check();
    return field;
  }
  std::int32_t& located_field(std::int32_t& field) {
    if (kind == ident_kind::OCONSTANT) fail_check();
    return field;
  }

  std::int32_t val_ = 0;
  std::int32_t lev_ = 0;
  std::int32_t adr_ = 0;
  std::int32_t size_ = 0;
};

// Makes the next entry from current_ident (and, for a constant, current_number).
template <bool listened>
void enter(compiler_state& s, ident_kind kind, std::int32_t& table_index, std::int32_t level,
           std::int32_t& data_index);

// Index of the latest visible entry named `name` among 1 to table_index; 0 when there is none.
template <bool listened>
std::int32_t position(compiler_state& s, const ident_name& name, std::int32_t table_index);

// Entry i of the table, or a failed check when i lies outside it.
zaznam& entry(compiler_state& s, std::int32_t i);

// Hides the names declared inside a finished procedure (entries first to last) from lookups.
void close_scope(compiler_state& s, std::int32_t first, std::int32_t last);

}  // namespace pl0
