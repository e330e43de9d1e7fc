#pragma once
// Automation actions: what an automation, a scene or a timeline step makes
// happen. An Action is one of 28 alternatives tagged inside its own object by
// "type" (or by the first element of its array form), each carrying one
// payload record. Actions nest: "timeline.start" holds steps, and each step
// holds an action. A SceneEnterAction, run when a scene is entered, has one
// alternative, "presentation.show".
//
// Reading:
//  - read_action takes an InputValue; on the buffered path (a timeline step,
//    an authoring resource inside an edit) a tag may also be given by its
//    index, on the direct path (read_action_value: a world document's
//    resources) only by its text. The payload is always read buffered.
//  - Nesting is bounded (kMaxActionNesting), so a value built in code cannot
//    drive the readers deeper than any parsed text could.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/protocol/action_payloads.h"
#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/object_edits.h"
#include "corvalen/protocol/payloads_audio.h"
#include "corvalen/protocol/payloads_chat.h"
#include "corvalen/protocol/payloads_scene.h"
#include "corvalen/protocol/presentation.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {

// ---- Tags ----

enum class ActionType : std::uint8_t {
    ObjectSetTransform,
    ObjectAnimateTransform,
    ObjectSetVisible,
    ObjectSetCollision,
    ObjectSetPhysics,
    ObjectSetMaterial,
    ObjectSpawn,
    ObjectDespawn,
    ObjectAttach,
    ObjectDetach,
    ItemReclaim,
    PlayerTeleport,
    StateSet,
    StateIncrement,
    AudioPlay,
    AudioStop,
    AudioSetVolume,
    SceneActivate,
    EffectPlay,
    EffectStop,
    AnimationPlay,
    AnimationStop,
    PresentationShow,
    PresentationHide,
    DiceRequest,
    EventEmit,
    TimelineStart,
    TimelineStop,
};

inline constexpr auto kActionTags = make_name_table(
    "object.set_transform", "object.animate_transform", "object.set_visible", "object.set_collision",
    "object.set_physics", "object.set_material", "object.spawn", "object.despawn", "object.attach", "object.detach",
    "item.reclaim", "player.teleport", "state.set", "state.increment", "audio.play", "audio.stop", "audio.set_volume",
    "scene.activate", "effect.play", "effect.stop", "animation.play", "animation.stop", "presentation.show",
    "presentation.hide", "dice.request", "event.emit", "timeline.start", "timeline.stop");

enum class SceneEnterActionType : std::uint8_t { PresentationShow };

inline constexpr auto kSceneEnterActionTags = make_name_table("presentation.show");

constexpr std::string_view action_tag(ActionType type) { return kActionTags[static_cast<std::size_t>(type)]; }

// ---- Records ----

struct TimelineStep;

// "timeline.start". Nothing here bounds the steps, their times or order, or
// forbids a step from starting another timeline: the timeline rules do.
struct TimelineStart {
    std::vector<TimelineStep> steps;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> scene_id;
    std::optional<Audience> audience;
    friend bool operator==(const TimelineStart&, const TimelineStart&);
};

// The payload records; tags that share a record (state.set and
// state.increment, ...) are told apart by Action::type alone.
using ActionPayload =
    std::variant<ObjectTransform, ObjectVisibility, ObjectCollision, ObjectPhysics, ObjectMaterial, ObjectSpawn,
                 ObjectTarget, ObjectParent, ActionTeleport, StateSet, AudioPlay, AudioStop, AudioVolume,
                 SceneActivate, Performance, IdRef, Presentation, ChatSend, EventEmit, TimelineStart>;

struct Action {
    ActionType type = ActionType::ObjectSetTransform;
    ActionPayload payload;  // always the record of `type`'s row
    friend bool operator==(const Action&, const Action&) = default;
};

struct TimelineStep {
    std::uint64_t at_ms = 0;
    Action action;
    std::optional<bool> sync_with_previous_effect;  // none, false and true stay apart
    friend bool operator==(const TimelineStep&, const TimelineStep&) = default;
};

// The one scene-enter action. Its Presentation lives in its own allocation;
// copies are deep, and a read value always holds one.
struct SceneEnterAction {
    SceneEnterActionType type = SceneEnterActionType::PresentationShow;
    std::unique_ptr<Presentation> presentation;

    SceneEnterAction() = default;
    explicit SceneEnterAction(Presentation p) : presentation(std::make_unique<Presentation>(std::move(p))) {}
    SceneEnterAction(const SceneEnterAction& other);
    SceneEnterAction& operator=(const SceneEnterAction& other);
    SceneEnterAction(SceneEnterAction&&) noexcept = default;
    SceneEnterAction& operator=(SceneEnterAction&&) noexcept = default;
    ~SceneEnterAction() = default;
    friend bool operator==(const SceneEnterAction& a, const SceneEnterAction& b);
};

// ---- Limits ----

// Each level of action nesting takes at least three JSON levels (the action,
// its steps list, the step), so no parsed text nests actions deeper than
// this; the readers refuse deeper values built in code with
// "recursion limit exceeded" instead of recursing without bound.
inline constexpr std::size_t kMaxActionNesting = (kMaxJsonDepth + 2) / 3;

// ---- Readers ----

ReadResult<Action> read_action(const InputValue& v);
ReadResult<Action> read_action_value(const Json& value);
ReadResult<SceneEnterAction> read_scene_enter_action(const InputValue& v);
ReadResult<SceneEnterAction> read_scene_enter_action_value(const Json& value);

ReadResult<TimelineStart> read_timeline_start(const InputValue& v);
ReadResult<TimelineStep> read_timeline_step(const InputValue& v);

// Lists (each element by its reader; the first fault is the whole error).
// The _value forms read straight from a JSON value (the direct path).
ReadResult<std::vector<Action>> read_action_list(const InputValue& v);
ReadResult<std::vector<Action>> read_action_list_value(const Json& value);
ReadResult<std::vector<SceneEnterAction>> read_scene_enter_action_list(const InputValue& v);
ReadResult<std::vector<SceneEnterAction>> read_scene_enter_action_list_value(const Json& value);
ReadResult<std::vector<TimelineStep>> read_timeline_step_list(const InputValue& v);

// ---- Tag readers ----

// A tag value: a text, or on the buffered path its index; anything else is
// "invalid type: ..., expected variant identifier".
ReadResult<ActionType> read_action_tag(const InputValue& tag);
// Straight from a JSON value: a text only (an integer is a type error).
ReadResult<ActionType> read_action_tag_value(const Json& tag);
ReadResult<ActionType> identify_action_tag(std::string_view text);
// Raw bytes: an unknown tag is shown with U+FFFD for each ill-formed sequence.
ReadResult<ActionType> identify_action_tag_bytes(std::string_view bytes);
ReadResult<ActionType> identify_action_index(std::uint64_t index);

ReadResult<SceneEnterActionType> read_scene_enter_action_tag(const InputValue& tag);
ReadResult<SceneEnterActionType> identify_scene_enter_action_tag_bytes(std::string_view bytes);

// ---- Key identification ----

std::optional<std::size_t> identify_timeline_start_field(std::string_view key);
std::optional<std::size_t> identify_timeline_step_field(std::string_view key);

}  // namespace corvalen::protocol
