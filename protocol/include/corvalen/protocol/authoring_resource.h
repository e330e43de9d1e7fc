#pragma once
// AuthoringResource: the one record behind the entries of a world's scenes
// (`scene_presets`), gimmicks (`automations`), scripts (`lua_scripts`),
// `handouts` and `cutins`. It types the nine keys these kinds share and keeps
// every other key of the entry, unchanged, in `extra`, so entries of
// different kinds differ only in what `extra` holds. An upsert replaces a
// whole entry: there is no partial merge.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/action.h"
#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

struct AuthoringResource {
    std::optional<std::string> id;  // authors make it equal to the entry's map key
    std::optional<std::string> title;
    std::optional<std::string> name;
    std::optional<Audience> audience;
    std::optional<std::vector<Action>> actions;                // a gimmick's actions, in order
    std::optional<std::vector<SceneEnterAction>> enter_actions;  // what a scene presents when entered
    std::optional<std::string> source;                         // a script's Lua source
    std::optional<std::string> body;                           // a handout's Markdown
    // Lists show entries by ascending order, ties by id.
    std::optional<double> order;
    // Every other key of the entry with its JSON value (null included); always
    // a JSON object.
    Json extra = Json::object();

    friend bool operator==(const AuthoringResource&, const AuthoringResource&) = default;
};

// An entry of a world document, straight from its JSON value: tags of
// actions, scene-enter actions and audiences must be strings.
ReadResult<AuthoringResource> read_authoring_resource_value(const Json& value);
// An entry carried by an edit operation, on the path of `v` (normally
// buffered, where tags may also be given by their index).
ReadResult<AuthoringResource> read_authoring_resource(const InputValue& v);

// Key identification: the index of one of the nine typed keys, or nullopt for
// a key that goes to `extra`. Exact and case-sensitive; allocates nothing.
std::optional<std::size_t> identify_authoring_resource_field(std::string_view key);

}  // namespace corvalen::protocol
