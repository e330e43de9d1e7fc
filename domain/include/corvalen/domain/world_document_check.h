#pragma once
// The check every world document passes before it is stored or put into
// play: the document rules, then a syntax check of every Lua script.

#include <expected>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// 1. rules.validate_world_document; its message becomes "invalid_document".
// 2. The `source` of every `lua_scripts` entry in key order (a non-text
//    source is checked as empty text) is compiled, never run, in a fresh
//    sandbox; the first failure becomes "invalid_lua" with the sandbox's
//    text. A script that only "lua.predicate" conditions name is compiled
//    as a predicate run loads it (a bare expression first). A document
//    without a `lua_scripts` object has no scripts.
// The document is only read.
std::expected<void, DomainError> check_world_document(const Json& document,
                                                      const DocumentRules& rules);

// check_world_document of a document after an edit, for a document that
// passed it before: rules.validate_edited_world_document from what the
// edit wrote and the capabilities `used` of the document, then the scripts
// again when the edit wrote a script or a gimmick (whose conditions say how
// a script is loaded). The same result as check_world_document.
std::expected<void, DomainError> check_edited_world_document(const Json& document,
                                                             const validation::DocumentEdit& edit,
                                                             const validation::CapabilitySet& used,
                                                             const DocumentRules& rules);

}  // namespace corvalen::domain
