/*
 * Builds Error values from borrowed text and renders them either as a short "code: message" line
 * or as a labelled debug record that also carries the status.
 */
#include "corvalen/authoring/error.h"

#include "corvalen/protocol/debug_text.h"

namespace corvalen::authoring {

Error make_error(std::string_view code, std::string_view message, std::optional<std::uint16_t> status) {
    return Error{std::string(code), std::string(message), status};
}

std::string error_text(const Error& error) {
    return error.code + ": " + error.message;
}

std::string debug_text(const Error& error) {
    std::optional<std::int64_t> status;
    // An error without a status leaves this unset, distinct from 0.
    if (error.status) status = *error.status;
    return DebugRecord("Error")
        .text("code", error.code)
        .text("message", error.message)
        .number("status", status)
        .finish();
}

}  // namespace corvalen::authoring
