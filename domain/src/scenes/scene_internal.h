#pragma once
// Helpers the scene sources share.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "lib/saturating.h"

namespace corvalen::domain::scene_detail {

using detail::saturating_add;
using detail::saturating_sub;

// The two layers an object's record comes from, looked up once for many
// walks: the spawned record, else the authored one (overrides not laid
// over: scene membership reads the records themselves).
struct ObjectLayers {
    explicit ObjectLayers(const Json& state);
    const Json* find(std::string_view id) const;
    // session_object_in_scene over these layers.
    bool in_scene(std::string_view object_id, std::optional<std::string_view> scene) const;

    const Json& spawned;
    const Json& authored;
};

}  // namespace corvalen::domain::scene_detail
