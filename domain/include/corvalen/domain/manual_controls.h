#pragma once
// Which gimmicks a game master may start by hand, and the controls the
// projection lists for them. Pure reads of the session state.

#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The trigger type of a gimmick started by hand.
inline constexpr std::string_view kManualTrigger = "manual.triggered";

// A gimmick that may run by hand, and the scene it runs in.
struct RunnableScene {
    std::string id;
    std::string scene_id;
    friend bool operator==(const RunnableScene&, const RunnableScene&) = default;
};

// The runnable scene when the viewer is a GM, the gimmick's trigger is
// manual, the gimmick is visible to it as "automation", and its text
// `scene_id` names a scene preset visible to it as "scene"; none otherwise.
// `enabled` plays no part.
std::optional<RunnableScene> manual_control_entry(const Json& state, const Json& gimmick, const Json& viewer,
                                                  std::string_view id);

// manual_control_entry with the gimmick's own `id` ("" when no text).
bool can_run_manual_automation(const Json& state, const Json& gimmick, const Json& viewer);

// Gimmick key -> {"confirm_before_run", "enabled", "id", "order" (a float),
// "revision", "scene_id", "title"} for every gimmick of the document the
// viewer may run by hand.
Json manual_controls_view(const Json& state, const Json& viewer);

}  // namespace corvalen::domain
