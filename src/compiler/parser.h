// The recursive-descent parser. Each procedure compiles one construct, emitting code as it goes;
// follow_set holds the symbols that may follow the construct and bounds error recovery. Each is
// made twice: without events, and (`listened`) telling every event to s.listener.
#pragma once

#include <cstdint>

namespace pl0 {

struct compiler_state;
struct symbol_set;
struct source_span;

constexpr std::int32_t max_level = 3;

// Compiles a block at `level` whose own entry is table_index; returns the table index after all
// of its declarations. `keyword` is where a procedure's "procedure" is; nullptr for the main block.
template <bool listened>
std::int32_t block(compiler_state& s, std::int32_t level, std::int32_t table_index,
                   const symbol_set& follow_set, const source_span* keyword);
template <bool listened>
void constdeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                      std::int32_t& data_index);
template <bool listened>
void vardeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index);

template <bool listened>
void statement(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level);

template <bool listened>
void condition(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level);
template <bool listened>
void expression(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                std::int32_t level);
template <bool listened>
void term(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
          std::int32_t level);
template <bool listened>
void factor(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
            std::int32_t level);

}  // namespace pl0
