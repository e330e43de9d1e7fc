#pragma once
// The two request envelopes and their revision guards.
//  - SessionCommand: a live-session request: `operation_id`,
//    `expected_epoch`, optional `preconditions`, and the Command (command.h)
//    whose "type" and "payload" stand in the same object.
//  - DraftCommand: an edit request on a draft: `operation_id`, optional
//    `preconditions`, and the DraftOperation in the same object. It has no
//    epoch: an "expected_epoch" member is simply ignored.
// Envelopes exist only in object form. Their own members are read first (in
// the object's key order), then the request part from the other members, so
// an envelope error is always reported before a request error. Members that
// neither names are ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/command.h"
#include "corvalen/protocol/draft_operation.h"
#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

struct Precondition {
    std::string entity_type;
    std::string entity_id;
    std::uint64_t revision = 0;
    friend bool operator==(const Precondition&, const Precondition&) = default;
};

struct SessionCommand {
    std::string operation_id;
    std::uint64_t expected_epoch = 0;
    // None (absent or null) is not the same as an empty list.
    std::optional<std::vector<Precondition>> preconditions;
    Command command;
};

struct DraftCommand {
    std::string operation_id;
    std::optional<std::vector<Precondition>> preconditions;
    DraftOperation operation;
};

// ---- Reading (the members of one JSON object) ----

// `object` must be a JSON object; the entry points refuse anything else
// before calling these. Nothing of `object` is copied but what the record
// keeps.
ReadResult<SessionCommand> read_session_command_value(const Json& object);
ReadResult<DraftCommand> read_draft_command_value(const Json& object);

// Object form (members in key order, other keys skipped) and array form
// (entity_type, entity_id, revision) of a precondition, on the path of `v`.
ReadResult<Precondition> read_precondition(const InputValue& v);
ReadResult<Precondition> read_precondition_value(const Json& object);
ReadResult<Precondition> read_precondition_seq(const Json& array);
// A JSON array of preconditions; an element that is neither an object nor an
// array is "invalid type: ..., expected struct Precondition".
ReadResult<std::vector<Precondition>> read_precondition_list(const InputValue& v);

// Envelope keys: "operation_id" 0, "expected_epoch" 1, "preconditions" 2;
// nullopt for a key handed on to the request part.
std::optional<std::size_t> identify_session_command_field(std::string_view key);
// "operation_id" 0, "preconditions" 1; nullopt otherwise ("expected_epoch"
// included).
std::optional<std::size_t> identify_draft_command_field(std::string_view key);
std::optional<std::size_t> identify_precondition_field(std::string_view key);

// ---- Writing ----

Json write_precondition(const Precondition& p);
// The canonical form of a live-session request, hashed by session dispatch:
// `expected_epoch`, `operation_id`, `payload`, `preconditions` (only when the
// command holds a list; an empty list is []) and `type`.
Json write_session_command(const SessionCommand& command);
// `operation_id`, `payload`, `preconditions` (as above) and `type`.
Json write_draft_command(const DraftCommand& command);
// The "type"/"payload" members of a draft operation, added to `envelope`.
void write_draft_operation(const DraftOperation& operation, Json& envelope);

}  // namespace corvalen::protocol
