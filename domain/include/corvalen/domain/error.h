#pragma once
// The one error value of the session and authoring rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::domain {

// `code` is the machine code on the wire (lower-case snake_case), `message`
// the fixed Japanese text of the rule that refused, sometimes with a value
// put in. The local API hands both on unchanged. An edit batch that is
// refused by one of its operations also says which one, counted from 0, so
// a caller holding the batch can point at it; the text stays the rule's own.
struct DomainError {
    std::string code;
    std::string message;
    std::optional<std::size_t> operation_index = std::nullopt;

    friend bool operator==(const DomainError&, const DomainError&) = default;
};

// Builds the error from an upper-case code ("NOT_FOUND" -> "not_found").
// "FORBIDDEN" is stored as "not_authorized"; "UNDO_CONFLICT",
// "LEASE_CONFLICT" and "REVISION_CONFLICT" as "conflict". Any other code is
// stored with A-Z lowered and every other byte unchanged, so codes that are
// already lower case pass through.
DomainError domain_error(std::string_view code, std::string message);

// A chat operation whose JSON could not be read. The reader's own text is
// dropped: it would show internal field names to players.
DomainError chat_operation_parse_error(std::string_view reader_error);

}  // namespace corvalen::domain
