#pragma once
// Audience: who may see an item of shared content. One JSON form wherever it
// travels: an object tagged by "scope" (or an array whose first element is
// the scope), with `participant_ids` for the two list scopes and an optional
// `include_gm` flag whose absent and false states stay apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"

namespace corvalen::protocol {

enum class AudienceScope : std::uint8_t { All, Gm, Owner, Participants, EveryoneExcept };

template <>
struct UnitEnumTags<AudienceScope> {
    static constexpr auto tags = make_name_table("all", "gm", "owner", "participants", "everyone_except");
};

struct Audience {
    AudienceScope scope = AudienceScope::All;
    // Only for Participants and EveryoneExcept, in the order given; the other
    // scopes carry no list (a `participant_ids` key is dropped on reading).
    std::vector<std::string> participant_ids;
    std::optional<bool> include_gm;

    friend bool operator==(const Audience&, const Audience&) = default;
};

// Whether the scope carries `participant_ids`.
constexpr bool scope_has_participants(AudienceScope s) {
    return s == AudienceScope::Participants || s == AudienceScope::EveryoneExcept;
}

// Straight from a JSON value (authoring resources of a world document): the
// scope must be a string.
ReadResult<Audience> read_audience_value(const Json& value);
// From an InputValue, normally a buffered payload, where a scope may also be
// given by its index 0 to 4.
ReadResult<Audience> read_audience(const InputValue& value);

// Scope text to scope, exact and case-sensitive.
ReadResult<AudienceScope> identify_audience_scope(std::string_view scope);
// The same for raw bytes; the error shows them with U+FFFD for each
// ill-formed UTF-8 sequence.
ReadResult<AudienceScope> identify_audience_scope_bytes(std::string_view bytes);
ReadResult<AudienceScope> read_audience_scope_value(const Json& value);
ReadResult<AudienceScope> read_audience_scope(const InputValue& value);

// The variant readers: what is left of the audience once "scope" is taken
// out, as an object view or an array of the fields after the scope.
ReadResult<Audience> read_audience_all(const InputValue& rest);
ReadResult<Audience> read_audience_gm(const InputValue& rest);
ReadResult<Audience> read_audience_owner(const InputValue& rest);
ReadResult<Audience> read_audience_participants(const InputValue& rest);
ReadResult<Audience> read_audience_everyone_except(const InputValue& rest);

// {"scope": ..., "participant_ids": [...] (list scopes only), "include_gm":
// bool (only when present)}. Cannot fail.
Json write_audience(const Audience& audience);
std::string_view audience_scope_text(AudienceScope scope);

}  // namespace corvalen::protocol
