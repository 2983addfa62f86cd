// The requests answered from a document's analysis (lsp/analysis.h): hover, definition,
// references, rename, document symbols, semantic tokens, folding ranges and code actions. The
// analysis speaks in lines and byte columns; positions here are the protocol's, in the
// negotiated encoding, converted through byte offsets.
#pragma once

#include <string>

#include "lsp/analysis.h"
#include "lsp/documents.h"
#include "lsp/protocol.h"

namespace pl0::lsp {

// True for the methods answer() takes.
bool answered_from_analysis(const std::string& method);

// The result of `method` for `params`; throws request_error for parameters it refuses.
json answer(const std::string& method, const json& params, const std::string& uri,
            const text_lines& lines, const document_analysis& a, position_encoding e);

// What initialize says of them: the semantic tokens' legend among the rest.
json analysis_capabilities();

}  // namespace pl0::lsp
