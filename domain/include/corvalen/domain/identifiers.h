#pragma once
// Identifiers, resource keys, revision counters and the small JSON helpers
// that the session rules share. Nothing here reads a clock; only
// new_prefixed_id touches the outside world (the kernel's random source).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// "{prefix}_" and the 32 lower-case hex digits of a random UUID version 4,
// without hyphens ("timer_" + 32 digits = 38 characters). The 16 bytes come
// from getrandom(); if the kernel cannot supply them the process stops
// rather than hand out a guessable id.
std::string new_prefixed_id(std::string_view prefix);

// Fills `bytes` from the kernel's random source. Ids and dice are what
// participants must not guess, so a weaker source is never substituted:
// without the kernel's randomness the process stops.
void fill_random_or_abort(std::uint8_t* bytes, std::size_t size);

// "{kind}:{id}", the key of `entity_revisions` and `resource_acl`. Ids are
// put in unescaped.
std::string resource_key(std::string_view kind, std::string_view id);

// The text of `value[name]` when it is a non-empty string; otherwise
// "invalid_command" with "{name}が必要です".
std::expected<std::string_view, DomainError> required_string_field(const Json& value,
                                                                   std::string_view name);

// Raises the unsigned counter `object[name]` by one and returns the new
// value. A missing member, or one that is not a non-negative integer, counts
// as 0; the result is stored as an unsigned integer. A null `object` becomes
// an object; any other non-object is left unchanged.
std::uint64_t increment_counter(Json& object, std::string_view name);

// Raises `entity_revisions["{kind}:{id}"]` of the session state by one (to 1
// when absent), creating `entity_revisions` when the state has none.
void bump_entity_revisions(Json& state, std::string_view kind, std::string_view id);

// Chat operation ids have the form "chat.{token}.{digits}": a token of 1 to
// 128 characters from A-Z a-z 0-9 _ -, then a time in milliseconds. Returns
// that time, or none when the id has another form or the time does not fit.
inline constexpr std::size_t kChatOperationTokenLimit = 128;
std::optional<std::uint64_t> parse_operation_id_time(std::string_view operation_id);

// Two lower-case hex digits per byte, high half first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// The first `count` characters (Unicode scalar values) of `text`.
std::string take_chars(std::string_view text, std::size_t count);
// The number of characters of `text`, counted as take_chars counts them.
std::size_t count_chars(std::string_view text);

// Copies of the elements of a list; an empty list for any other value.
std::vector<Json> clone_array_or_empty(const Json& value);

// {"scope": "all", "include_gm": false}: the audience of records created
// without one.
Json default_audience();

// {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
// every number an unsigned integer.
Json identity_transform();

// Index of the first element that is an object whose `id` is the text `id`.
std::optional<std::size_t> position_by_id(std::span<const Json> values, std::string_view id);
std::optional<std::size_t> position_by_id(const Json& list, std::string_view id);

}  // namespace corvalen::domain
