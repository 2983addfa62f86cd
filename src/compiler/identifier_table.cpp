/*
 * Stores declared names in one array that grows upward and is searched downward, so that the
 * innermost declaration of a name wins. The caller owns the running table and data indexes, which
 * enter advances, and passes the table index to position as the place to start from. Finishing a
 * procedure only flags its entries as hidden; they keep their places, so indexes stay valid and
 * the symbol listing can still print them.
 */
#include "compiler/identifier_table.h"

#include <algorithm>

#include "compiler/compile_events.h"
#include "driver/compiler_state.h"
#include "lexer/errors.h"
#include "lexer/hints.h"

namespace pl0 {

zaznam& entry(compiler_state& s, std::int32_t i) {
  return checked(s.identifier_table, i);
}

namespace {

template <bool listened>
void enter_body(compiler_state& s, ident_kind kind, std::int32_t& table_index, std::int32_t level,
                std::int32_t& data_index) {
  guarded(s, "enter", [&] {
    // Error 31 may end the compile (the 31st error), so it comes before the entry is counted:
    // the table never counts an entry that was not stored and told.
    if (kind == ident_kind::OCONSTANT && s.current_number > max_address) {
      error<listened>(s, 31);
      s.current_number = 0;
    }
    ++table_index;
    s.last_entry = table_index;
    // entry_block is indexed directly, so the limit is tested here; entry() below does its own
    // checking.
    if (table_index <= table_max) s.entry_block[table_index] = s.current_block;
    switch (kind) {
      case ident_kind::OCONSTANT:
        entry(s, table_index) = zaznam::constant(s.current_ident, s.current_number);
        break;
      case ident_kind::OVARIABLE:
        // A variable takes the next free address and moves it on by one: with data_index 3 it gets
        // address 3, and the next variable gets 4.
        entry(s, table_index) = zaznam::located(kind, s.current_ident, level, data_index, 0);
        ++data_index;
        break;
      case ident_kind::OPROCEDURE:
        // Address and size start at 0, to be filled in through set_adr and set_size.
        entry(s, table_index) = zaznam::located(kind, s.current_ident, level, 0, 0);
        break;
    }
    hint_declared(s, table_index);
    if constexpr (listened) tell_name_entered(s, table_index);
  });
}

}  // namespace

template <bool listened>
void enter(compiler_state& s, ident_kind kind, std::int32_t& table_index, std::int32_t level,
           std::int32_t& data_index) {
  enter_body<listened>(s, kind, table_index, level, data_index);
}

namespace {

// With x in entries 1 and 4 and table_index 5, the scan finds 4; once 4 is hidden it finds 1, and
// a name in neither gives 0.
template <bool listened>
std::int32_t position_body(compiler_state& s, const ident_name& name, std::int32_t table_index) {
  std::int32_t i = table_index;
  guarded(s, "position", [&] {
    entry(s, 0).name = name;
    // Entry 0 holds the name and is never hidden, so the scan stops there at the latest.
    while (entry(s, i).name != name || checked(s.entry_hidden, i)) --i;
  });
  // Compares addresses, not text: only a lookup made with current_ident itself counts for the
  // hints, not one of an equal name held elsewhere.
  if (i > 0 && &name == &s.current_ident) hint_found(s, i);
  if constexpr (listened) tell_lookup(s, name, i);
  return i;
}

}  // namespace

template <bool listened>
std::int32_t position(compiler_state& s, const ident_name& name, std::int32_t table_index) {
  return position_body<listened>(s, name, table_index);
}

template void enter<false>(compiler_state& s, ident_kind kind, std::int32_t& table_index,
                           std::int32_t level, std::int32_t& data_index);
template void enter<true>(compiler_state& s, ident_kind kind, std::int32_t& table_index,
                          std::int32_t level, std::int32_t& data_index);
template std::int32_t position<false>(compiler_state& s, const ident_name& name,
                                      std::int32_t table_index);
template std::int32_t position<true>(compiler_state& s, const ident_name& name,
                                     std::int32_t table_index);

void close_scope(compiler_state& s, std::int32_t first, std::int32_t last) {
  // Both ends are included, and first above last hides nothing. Starting at 1 or later keeps entry
  // 0 visible, which the scan in position needs in order to stop.
  for (std::int32_t i = std::max(first, 1); i <= std::min(last, table_max); ++i) {
    s.entry_hidden[i] = true;
  }
}

}  // namespace pl0
