#pragma once
// Handouts on the wire: the handout input (five optional fields) read nested
// or flat, the handout.create payload that carries both, and the publish and
// update payloads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

struct HandoutInput {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> body;  // Markdown
    std::optional<std::vector<std::string>> asset_ids;
    std::optional<Audience> audience;
    friend bool operator==(const HandoutInput&, const HandoutInput&) = default;
};

// The payload of "handout.create": the handout under `handout`, and the one
// made of every other key of the payload. Both are handed on; the handout
// rules pick one.
struct HandoutCreate {
    std::optional<HandoutInput> handout;
    HandoutInput flattened;
    friend bool operator==(const HandoutCreate&, const HandoutCreate&) = default;
};

struct HandoutPublish {
    std::string handout_id;
    std::optional<Audience> audience;
    friend bool operator==(const HandoutPublish&, const HandoutPublish&) = default;
};

struct HandoutUpdate {
    std::string handout_id;
    HandoutInput changes;
    friend bool operator==(const HandoutUpdate&, const HandoutUpdate&) = default;
};

// Nested: an object, or an array of the five fields in order; anything else
// is "invalid type: ..., expected struct HandoutInput".
ReadResult<HandoutInput> read_handout_input(const InputValue& v);
// Flat: the five fields from the keys of an object view or entry list (the
// enclosing payload with its own keys taken out); other keys are left alone.
ReadResult<HandoutInput> read_handout_input_flattened(const InputValue& entries);
// A failure inside `handout` is reported before any failure among the top
// level keys, wherever `handout` stands.
ReadResult<HandoutCreate> read_handout_create(const InputValue& v);
ReadResult<HandoutPublish> read_handout_publish(const InputValue& v);
ReadResult<HandoutUpdate> read_handout_update(const InputValue& v);

std::optional<std::size_t> identify_handout_input_field(std::string_view key);
// 0 for `handout`; nullopt for every other key, which belongs to the flat
// input (handed on, never ignored or refused here).
std::optional<std::size_t> identify_handout_create_field(std::string_view key);
std::optional<std::size_t> identify_handout_publish_field(std::string_view key);
std::optional<std::size_t> identify_handout_update_field(std::string_view key);

}  // namespace corvalen::protocol
