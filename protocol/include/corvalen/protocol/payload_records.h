#pragma once
// The payload records of the protocol by name: every record carried by a
// command, a draft operation, an action, a scene-enter action or an edit
// operation, or nested in one of those, with what its key identification
// does with a key it does not declare. "struct {name}" is the record's type
// text in reading errors.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvalen::protocol {

enum class UndeclaredKeys : std::uint8_t {
    Ignored,
    Refused,   // "unknown field `{}`, expected {declared keys}"
    HandedOn,  // given to the flat input that stands beside the record's own key
};

struct PayloadRecordName {
    std::string_view name;
    UndeclaredKeys undeclared_keys;
};

// In the order of the protocol's table of payload records.
std::span<const PayloadRecordName> payload_record_names();
std::optional<PayloadRecordName> find_payload_record(std::string_view name);

}  // namespace corvalen::protocol
