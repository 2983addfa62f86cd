// The listing file "TAB.SYM": the generated code, then the identifier table.
#pragma once

namespace pl0 {

struct compiler_state;

void listgencode(compiler_state& s);
void listtabsym(compiler_state& s);

}  // namespace pl0
