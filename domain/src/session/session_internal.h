#pragma once
// What the session dispatch files share and nobody else needs.

#include "corvalen/domain/document_rules.h"

namespace corvalen::domain::session_detail {

// The validation module's document rules, built once.
const DocumentRules& session_document_rules();

}  // namespace corvalen::domain::session_detail
