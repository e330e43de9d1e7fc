/*
 * Builds DomainError values, mapping upper-case codes to the lower-case ones that are stored.
 */
#include "corvalen/domain/error.h"

#include <utility>

namespace corvalen::domain {

DomainError domain_error(std::string_view code, std::string message) {
    std::string stored;
    if (code == "FORBIDDEN") {
        stored = "not_authorized";
    } else if (code == "UNDO_CONFLICT" || code == "LEASE_CONFLICT" || code == "REVISION_CONFLICT") {
        stored = "conflict";
    } else {
        // Codes without a mapping of their own are only lowered, ASCII letters alone: "NOT_FOUND"
        // becomes "not_found".
        stored.assign(code);
        for (char& c : stored) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return DomainError{std::move(stored), std::move(message)};
}

DomainError chat_operation_parse_error(std::string_view) {
    return DomainError{"invalid_command", "チャット操作を読み取れませんでした。"};
}

}  // namespace corvalen::domain
