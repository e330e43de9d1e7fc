#pragma once
// The parser's English description of each kind of reading failure.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen {

std::string_view json_error_description(JsonErrorKind kind);

}  // namespace corvalen
