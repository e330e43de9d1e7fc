/*
 * Checks whether a JSON value can be read as one of three document types and returns either
 * success or a message as text. Each entry point passes its record name and reader to one shared
 * template, which drops the record after a successful read.
 */
#include "corvalen/protocol/documents.h"

#include <cstddef>
#include <string_view>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/envelopes.h"
#include "corvalen/protocol/world_document.h"

namespace corvalen::protocol {
namespace {

// False for empty text, so a missing number does not count as a position.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Splits a trailing " at line N column M" off a message. Returns the line
// (0 when there is no such ending) and leaves the message without it.
std::size_t split_position(std::string_view& message, std::string_view& line, std::string_view& column) {
    constexpr std::string_view kColumn = " column ";
    constexpr std::string_view kLine = " at line ";
    const std::size_t c = message.rfind(kColumn);
    if (c == std::string_view::npos || !all_digits(message.substr(c + kColumn.size()))) return 0;
    const std::size_t l = message.rfind(kLine, c);
    if (l == std::string_view::npos || !all_digits(message.substr(l + kLine.size(), c - l - kLine.size()))) return 0;
    line = message.substr(l + kLine.size(), c - l - kLine.size());
    column = message.substr(c + kColumn.size());
    message = message.substr(0, l);
    std::size_t n = 0;
    for (char ch : line) n = n * 10 + static_cast<std::size_t>(ch - '0');
    return n;
}

template <class Read>
DocumentCheck check(const Json& value, std::string_view record, Read read) {
    // Tested first because the envelope readers need an object; this error skips
    // render_read_error.
    if (!value.is_object()) return std::unexpected(invalid_type_json(value, expect_struct(record)).message);
    auto result = read(value);
    if (!result) return std::unexpected(render_read_error(result.error().message));
    return {};
}

}  // namespace

std::string render_read_error(const std::string& message) {
    std::string_view text = message;
    std::string_view line;
    std::string_view column;
    const std::size_t n = split_position(text, line, column);
    if (n == 0) return std::string(text);
    std::string out(text);
    out += " at line ";
    out += line;
    out += " column ";
    out += column;
    return out;
}

DocumentCheck draft_command_from_value(const Json& value) {
    return check(value, "DraftCommand", &read_draft_command_value);
}

DocumentCheck world_document_from_value(const Json& value) {
    return check(value, "WorldDocument", &read_world_document_value);
}

DocumentCheck session_command_from_value(const Json& value) {
    return check(value, "SessionCommand", &read_session_command_value);
}

}  // namespace corvalen::protocol
