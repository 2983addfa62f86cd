// The language server: `pl0 --lsp` speaks the Language Server Protocol on standard input and
// output. Only protocol messages are ever written to `out`.
#pragma once

namespace pl0::lsp {

// Serves until `exit` or the end of the input; returns the exit status the protocol gives: 0
// after shutdown and exit, 1 otherwise (an exit without shutdown, the input's end, a client
// that stopped reading).
int serve(int in, int out);

}  // namespace pl0::lsp
