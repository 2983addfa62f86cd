#include "compiler/listing_file.h"

#include "driver/compiler_state.h"
#include "driver/failure.h"

namespace pl0 {

// Every item is written as a line end followed by its text, so each line is ended by the next
// write; the file's last line is ended when the file is closed.

void listgencode(compiler_state& s) {
  guarded(s, "listgencode", [&] {
    output_sink& file = s.listing_file;
    file.line_end();
    file.write("generovany kod:\n");
    file.write("***************\n");
    // The closing return of the main block, the last instruction emitted, is left out.
    for (std::int32_t i = 0; i <= s.code_index - 2; ++i) {
      file.line_end();
      write_instruction(s, file, i, 4);
    }
  });
}

void listtabsym(compiler_state& s) {
  guarded(s, "listtabsym", [&] {
    output_sink& file = s.listing_file;
    file.line_end();
    file.line_end();
    file.write("Tabulka symbolu:\n");
    file.write("***************\n");
    for (std::int32_t i = 1; i <= s.last_entry; ++i) {
      file.line_end();
      file.number(i, 4);
      file.write("  name: ");
      const zaznam& named = entry(s, i);
      file.write({named.name.data(), named.name.size()});
      if (named.kind == ident_kind::OCONSTANT) {
        file.write(" const val= ");
        file.number(named.val(), 4);
        continue;
      }
      file.write(named.kind == ident_kind::OVARIABLE ? " var   lev= " : " proc  lev= ");
      file.number(named.lev(), 4);
      file.write("  adr= ");
      file.number(named.adr(), 4);
      file.write("  size= ");
      file.number(named.size(), 4);
    }
  });
}

}  // namespace pl0
