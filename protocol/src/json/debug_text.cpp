/*
 * Builds a one-line debug text field by field, in call order, for example ` { a: "x", n: none }`,
 * escaping just quotes and backslashes in text values.
 */
#include "corvalen/protocol/debug_text.h"

namespace corvalen {

void DebugRecord::separator(std::string_view field) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
}

DebugRecord& DebugRecord::text(std::string_view field, std::string_view value) {
    separator(field);
    out_.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\') out_.push_back('\\');
        out_.push_back(c);
    }
    out_.push_back('"');
    return *this;
}

DebugRecord& DebugRecord::number(std::string_view field, std::optional<std::int64_t> value) {
    separator(field);
    out_ += value ? std::to_string(*value) : "none";
    return *this;
}

std::string DebugRecord::finish() {
    // first_ still set means no field was added, which gives ` {}`. The buffer is then moved out,
    // so this is the last call on a record.
    out_ += first_ ? " {}" : " }";
    return std::move(out_);
}

}  // namespace corvalen
