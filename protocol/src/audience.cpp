/*
 * Reads an Audience from JSON and writes it back, with the `scope` key deciding which other
 * members apply. read_audience passes the value and kAudienceLayout to the tagged-union reader,
 * whose table holds one reader per scope; each of these reads the remaining members into a small
 * temporary record and turns that into an Audience. Tag positions are cast straight to
 * AudienceScope, so the tags, the enumerators and the reader table must keep one order.
 */
#include "corvalen/protocol/audience.h"

namespace corvalen::protocol {
namespace {

constexpr std::string_view kAudience = "Audience";
constexpr std::string_view kScopeKey = "scope";

// Members of a scope that names no participants. An empty include_gm stays distinct from false all
// the way to write_audience.
struct FlagOnly {
    std::optional<bool> include_gm;
};
struct WithList {
    std::vector<std::string> participant_ids;
    std::optional<bool> include_gm;
};

// Scopes with the same fields still need a layout each, because the variant name is part of the
// layout.
constexpr auto flag_only_layout(std::string_view variant) {
    return record<FlagOnly>(RecordName::variant(kAudience, variant),
                            field<kind::Boolean>("include_gm", &FlagOnly::include_gm));
}
constexpr auto with_list_layout(std::string_view variant) {
    return record<WithList>(RecordName::variant(kAudience, variant),
                            field<kind::List<kind::Text>>("participant_ids", &WithList::participant_ids),
                            field<kind::Boolean>("include_gm", &WithList::include_gm));
}

constexpr auto kAllLayout = flag_only_layout("All");
constexpr auto kGmLayout = flag_only_layout("Gm");
constexpr auto kOwnerLayout = flag_only_layout("Owner");
constexpr auto kParticipantsLayout = with_list_layout("Participants");
constexpr auto kEveryoneExceptLayout = with_list_layout("EveryoneExcept");

// The temporary record has no scope, so the caller supplies it; participant_ids is left empty in
// the result.
template <class Layout>
ReadResult<Audience> read_flag_only(const InputValue& rest, const Layout& layout, AudienceScope scope) {
    auto r = read_record(rest, layout);
    if (!r) return std::unexpected(std::move(r.error()));
    return Audience{scope, {}, r->include_gm};
}

template <class Layout>
ReadResult<Audience> read_with_list(const InputValue& rest, const Layout& layout, AudienceScope scope) {
    auto r = read_record(rest, layout);
    if (!r) return std::unexpected(std::move(r.error()));
    return Audience{scope, std::move(r->participant_ids), r->include_gm};
}

// A new scope needs its tag, enumerator and reader at the same position, and a count above 5.
constexpr TaggedUnionLayout<Audience, 5> kAudienceLayout{
    kAudience,
    kScopeKey,
    UnitEnumTags<AudienceScope>::tags,
    {&read_audience_all, &read_audience_gm, &read_audience_owner, &read_audience_participants,
     &read_audience_everyone_except},
};

}  // namespace

ReadResult<Audience> read_audience_all(const InputValue& rest) {
    return read_flag_only(rest, kAllLayout, AudienceScope::All);
}
ReadResult<Audience> read_audience_gm(const InputValue& rest) {
    return read_flag_only(rest, kGmLayout, AudienceScope::Gm);
}
ReadResult<Audience> read_audience_owner(const InputValue& rest) {
    return read_flag_only(rest, kOwnerLayout, AudienceScope::Owner);
}
ReadResult<Audience> read_audience_participants(const InputValue& rest) {
    return read_with_list(rest, kParticipantsLayout, AudienceScope::Participants);
}
ReadResult<Audience> read_audience_everyone_except(const InputValue& rest) {
    return read_with_list(rest, kEveryoneExceptLayout, AudienceScope::EveryoneExcept);
}

ReadResult<Audience> read_audience(const InputValue& value) { return read_tagged_union(value, kAudienceLayout); }

ReadResult<Audience> read_audience_value(const Json& value) { return read_audience(InputValue::direct(value)); }

ReadResult<AudienceScope> identify_audience_scope(std::string_view scope) {
    return identify_unit_enum<AudienceScope>(scope);
}

// Compares raw bytes, so the input need not be valid UTF-8. Only the error path converts it: "gm"
// followed by the byte FF matches no tag and is shown as `gm` plus a replacement character.
ReadResult<AudienceScope> identify_audience_scope_bytes(std::string_view bytes) {
    if (auto i = UnitEnumTags<AudienceScope>::tags.find(bytes)) return static_cast<AudienceScope>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), UnitEnumTags<AudienceScope>::tags.names()));
}

ReadResult<AudienceScope> read_audience_scope(const InputValue& value) {
    auto i = read_variant_identifier(value, UnitEnumTags<AudienceScope>::tags);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<AudienceScope>(*i);
}

ReadResult<AudienceScope> read_audience_scope_value(const Json& value) {
    return read_audience_scope(InputValue::direct(value));
}

std::string_view audience_scope_text(AudienceScope scope) { return unit_enum_tag(scope); }

Json write_audience(const Audience& audience) {
    Json out = Json::object();
    out["scope"] = std::string(audience_scope_text(audience.scope));
    // The scope decides, not the list: a scope with participants writes an empty list as [], and
    // for the other scopes ids held in the record are dropped.
    if (scope_has_participants(audience.scope)) {
        Json ids = Json::array();
        for (const auto& id : audience.participant_ids) ids.push_back(id);
        out["participant_ids"] = std::move(ids);
    }
    // A held false is written too; only an empty optional leaves the key out.
    if (audience.include_gm) out["include_gm"] = *audience.include_gm;
    return out;
}

}  // namespace corvalen::protocol
