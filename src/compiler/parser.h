// The recursive-descent parser. Each procedure compiles one construct, emitting code as it goes;
// follow_set holds the symbols that may follow the construct and bounds error recovery.
#pragma once

#include <cstdint>

namespace pl0 {

struct compiler_state;
struct symbol_set;
struct source_span;

constexpr std::int32_t max_level = 3;

// Compiles a block at `level` whose own entry is table_index; returns the table index after all
// of its declarations. `keyword` is where a procedure's "procedure" is; nullptr for the main block.
std::int32_t block(compiler_state& s, std::int32_t level, std::int32_t table_index,
                   const symbol_set& follow_set, const source_span* keyword);
void constdeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                      std::int32_t& data_index);
void vardeclaration(compiler_state& s, std::int32_t& table_index, std::int32_t level,
                    std::int32_t& data_index);

void statement(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level);

void condition(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
               std::int32_t level);
void expression(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
                std::int32_t level);
void term(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
          std::int32_t level);
void factor(compiler_state& s, const symbol_set& follow_set, std::int32_t table_index,
            std::int32_t level);

}  // namespace pl0
