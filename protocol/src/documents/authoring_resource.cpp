/*
 * Reads one authoring resource through a nine-field layout and keeps every other key in `extra`.
 * Three nested fields choose their reader by the path the value came by, so the same layout serves
 * both a stored document and an edit payload. The path travels with the InputValue, which is why
 * the Json entry point only has to wrap its argument as direct.
 */
#include "corvalen/protocol/authoring_resource.h"

namespace corvalen::protocol {
namespace {

// The nested readers differ by path: a world document is read straight from
// its JSON value (string tags only); an edit operation's payload is buffered.
const Json& node_of(const InputValue& v, Json& copy) {
    // The result refers either into `v` or into `copy`. The caller owns `copy` and must keep it
    // alive for as long as it uses the reference, which is why each field reader declares it as a
    // local before the call.
    if (const Json* json = v.plain_json()) return *json;
    copy = v.to_json();
    return copy;
}

// The path is tested before node_of is called, so a buffered value goes to its reader as it is and
// is never turned into Json here.
ReadResult<Audience> read_audience_field(const InputValue& v) {
    if (v.path() == ReadPath::Buffered) return read_audience(v);
    Json copy;
    return read_audience_value(node_of(v, copy));
}

ReadResult<std::vector<Action>> read_actions_field(const InputValue& v) {
    if (v.path() == ReadPath::Buffered) return read_action_list(v);
    Json copy;
    return read_action_list_value(node_of(v, copy));
}

ReadResult<std::vector<SceneEnterAction>> read_enter_actions_field(const InputValue& v) {
    if (v.path() == ReadPath::Buffered) return read_scene_enter_action_list(v);
    Json copy;
    return read_scene_enter_action_list_value(node_of(v, copy));
}

// The key names of this table also decide what is left out of `extra`, so a new field is claimed
// from `extra` without touching the reader.
constexpr auto kAuthoringResourceLayout =
    record<AuthoringResource>(
        "AuthoringResource", field<kind::Text>("id", &AuthoringResource::id),
        field<kind::Text>("title", &AuthoringResource::title), field<kind::Text>("name", &AuthoringResource::name),
        field<kind::With<&read_audience_field>>("audience", &AuthoringResource::audience),
        field<kind::With<&read_actions_field>>("actions", &AuthoringResource::actions),
        field<kind::With<&read_enter_actions_field>>("enter_actions", &AuthoringResource::enter_actions),
        field<kind::Text>("source", &AuthoringResource::source), field<kind::Text>("body", &AuthoringResource::body),
        field<kind::F64>("order", &AuthoringResource::order))
        .without_array_form();

}  // namespace

ReadResult<AuthoringResource> read_authoring_resource(const InputValue& v) {
    auto resource = read_record(v, kAuthoringResourceLayout);
    // `extra` is built only after the record has been accepted, so a failed read does not pay for
    // the copy.
    if (!resource) return resource;
    // Everything the nine keys did not claim stays with the entry, unchanged.
    resource->extra = v.without_keys(kAuthoringResourceLayout.keys.names()).to_json();
    return resource;
}

ReadResult<AuthoringResource> read_authoring_resource_value(const Json& value) {
    return read_authoring_resource(InputValue::direct(value));
}

std::optional<std::size_t> identify_authoring_resource_field(std::string_view key) {
    return kAuthoringResourceLayout.keys.find(key);
}

}  // namespace corvalen::protocol
