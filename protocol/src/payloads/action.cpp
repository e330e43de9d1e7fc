/*
 * Turns JSON actions into typed Action values and reports failures as std::unexpected.
 * read_action() looks up the tag in kActionLayout, whose arm reads the payload and stores it
 * beside its type. A timeline payload holds steps that hold actions, so reading can come back to
 * read_action(); a counter per thread bounds that depth. Scene enter actions have a smaller union
 * of their own, and further functions resolve a tag or a field key without reading a payload.
 */
#include "corvalen/protocol/action.h"

#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {
namespace {

// How deep the action readers are nested on this thread. Reading is a pure
// function of its input; the counter only bounds the recursion of one call
// and is back at its entry value when the call returns.
thread_local std::size_t action_nesting = 0;

// Counts one level of action reading for as long as it lives. entered_ records whether this guard
// raised the counter, so that a refused guard does not take away a level that belongs to an outer
// one.
class NestingGuard {
public:
    // The limit is tested before counting, so the counter never goes above it. If the limit were
    // 3, guards would enter at counts 0, 1 and 2, and a fourth nested one would be refused with
    // the count still at 3.
    NestingGuard() : entered_(action_nesting < kMaxActionNesting) {
        if (entered_) ++action_nesting;
    }
    ~NestingGuard() {
        if (entered_) --action_nesting;
    }
    // A copy would lower the counter a second time for a single increase, and at zero the unsigned
    // counter would wrap to a huge value.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_;
};

// One reader per tag: the payload record's reader, and the tag kept beside it.
template <ActionType Type, auto Read>
ReadResult<Action> read_arm(const InputValue& payload) {
    auto record = Read(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    // The tag has to be kept because the record alone does not identify the action: ObjectDespawn,
    // ObjectDetach and ItemReclaim all use read_object_target, and StateSet and StateIncrement
    // share read_state_set.
    return Action{Type, ActionPayload(std::move(*record))};
}

using AT = ActionType;

// The arms must stand in the order of kActionTags, which must also be the order of ActionType,
// since the tag functions below cast a table index straight to the enum. ObjectSetVisible is the
// third arm, so its tag index and enum value must both be 2. A new action means changing all three
// together.
constexpr TaggedUnionLayout<Action, 28> kActionLayout{
    "Action",
    "type",
    kActionTags,
    {
        &read_arm<AT::ObjectSetTransform, &read_object_transform>,
        &read_arm<AT::ObjectAnimateTransform, &read_object_transform>,
        &read_arm<AT::ObjectSetVisible, &read_object_visibility>,
        &read_arm<AT::ObjectSetCollision, &read_object_collision>,
        &read_arm<AT::ObjectSetPhysics, &read_object_physics>,
        &read_arm<AT::ObjectSetMaterial, &read_object_material>,
        &read_arm<AT::ObjectSpawn, &read_object_spawn>,
        &read_arm<AT::ObjectDespawn, &read_object_target>,
        &read_arm<AT::ObjectAttach, &read_object_parent>,
        &read_arm<AT::ObjectDetach, &read_object_target>,
        &read_arm<AT::ItemReclaim, &read_object_target>,
        &read_arm<AT::PlayerTeleport, &read_action_teleport>,
        &read_arm<AT::StateSet, &read_state_set>,
        &read_arm<AT::StateIncrement, &read_state_set>,
        &read_arm<AT::AudioPlay, &read_audio_play>,
        &read_arm<AT::AudioStop, &read_audio_stop>,
        &read_arm<AT::AudioSetVolume, &read_audio_volume>,
        &read_arm<AT::SceneActivate, &read_scene_activate>,
        &read_arm<AT::EffectPlay, &read_performance>,
        &read_arm<AT::EffectStop, &read_id_ref>,
        &read_arm<AT::AnimationPlay, &read_performance>,
        &read_arm<AT::AnimationStop, &read_id_ref>,
        &read_arm<AT::PresentationShow, &read_presentation>,
        &read_arm<AT::PresentationHide, &read_id_ref>,
        &read_arm<AT::DiceRequest, &read_chat_send>,
        &read_arm<AT::EventEmit, &read_event_emit>,
        &read_arm<AT::TimelineStart, &read_timeline_start>,
        &read_arm<AT::TimelineStop, &read_id_ref>,
    },
};

// This union has a single tag, so no type needs passing along as in read_arm.
ReadResult<SceneEnterAction> read_scene_enter_presentation(const InputValue& payload) {
    auto presentation = read_presentation(payload);
    if (!presentation) return std::unexpected(std::move(presentation.error()));
    return SceneEnterAction(std::move(*presentation));
}

constexpr TaggedUnionLayout<SceneEnterAction, 1> kSceneEnterActionLayout{
    "SceneEnterAction",
    "type",
    kSceneEnterActionTags,
    {&read_scene_enter_presentation},
};

// This closes the recursion: the action of a step is read by read_action(), which may meet another
// timeline. Going through that function, and not directly to the union reader, is what makes each
// nested level count.
constexpr auto kTimelineStepLayout = record<TimelineStep>(
    "TimelineStep", field<kind::U64>("at_ms", &TimelineStep::at_ms),
    field<kind::With<&read_action>>("action", &TimelineStep::action),
    field<kind::Boolean>("sync_with_previous_effect", &TimelineStep::sync_with_previous_effect));

constexpr auto kTimelineStartLayout = record<TimelineStart>(
    "TimelineStart", field<kind::RecordList<&read_timeline_step>>("steps", &TimelineStart::steps),
    field<kind::Text>("id", &TimelineStart::id), field<kind::Text>("name", &TimelineStart::name),
    field<kind::Text>("scene_id", &TimelineStart::scene_id),
    field<kind::With<&read_audience>>("audience", &TimelineStart::audience));

// The cast does not check the range, so the index must come from a tag table in the same order as
// the enumerators of E. Errors pass through unchanged.
template <class E, std::size_t N>
ReadResult<E> as_enum(ReadResult<std::size_t> index) {
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

}  // namespace

bool operator==(const TimelineStart& a, const TimelineStart& b) {
    return a.steps == b.steps && a.id == b.id && a.name == b.name && a.scene_id == b.scene_id &&
           a.audience == b.audience;
}

// Makes a deep copy, because the presentation is held by a unique_ptr and each action needs its
// own. An action without one is copied as null.
SceneEnterAction::SceneEnterAction(const SceneEnterAction& other)
    : type(other.type),
      presentation(other.presentation ? std::make_unique<Presentation>(*other.presentation) : nullptr) {}

SceneEnterAction& SceneEnterAction::operator=(const SceneEnterAction& other) {
    // The copy is made in full before this object changes, so an exception while allocating leaves
    // the old value intact. The temporary then goes to the move assignment, not back to this
    // operator.
    if (this != &other) *this = SceneEnterAction(other);
    return *this;
}

bool operator==(const SceneEnterAction& a, const SceneEnterAction& b) {
    if (a.type != b.type) return false;
    // Reached with at least one null pointer, this is true only when both are null. It must come
    // before the line below, which dereferences both.
    if (!a.presentation || !b.presentation) return a.presentation == b.presentation;
    return *a.presentation == *b.presentation;
}

// ---- Readers ----

ReadResult<Action> read_action(const InputValue& v) {
    // The guard must be a named local: it has to live until the read has returned, so that actions
    // nested in the payload see the raised count.
    const NestingGuard guard;
    if (!guard.entered()) return std::unexpected(recursion_limit_exceeded());
    return read_tagged_union(v, kActionLayout);
}

ReadResult<Action> read_action_value(const Json& value) { return read_action(InputValue::direct(value)); }

ReadResult<SceneEnterAction> read_scene_enter_action(const InputValue& v) {
    return read_tagged_union(v, kSceneEnterActionLayout);
}

ReadResult<SceneEnterAction> read_scene_enter_action_value(const Json& value) {
    return read_scene_enter_action(InputValue::direct(value));
}

ReadResult<TimelineStart> read_timeline_start(const InputValue& v) { return read_record(v, kTimelineStartLayout); }
ReadResult<TimelineStep> read_timeline_step(const InputValue& v) { return read_record(v, kTimelineStepLayout); }

// Depth is counted, not length. Each element enters and leaves the guard in turn, so a hundred
// actions side by side use one level.
ReadResult<std::vector<Action>> read_action_list(const InputValue& v) { return read_record_list(v, &read_action); }
ReadResult<std::vector<Action>> read_action_list_value(const Json& value) {
    return read_record_list(InputValue::direct(value), &read_action);
}
ReadResult<std::vector<SceneEnterAction>> read_scene_enter_action_list(const InputValue& v) {
    return read_record_list(v, &read_scene_enter_action);
}
ReadResult<std::vector<SceneEnterAction>> read_scene_enter_action_list_value(const Json& value) {
    return read_record_list(InputValue::direct(value), &read_scene_enter_action);
}
ReadResult<std::vector<TimelineStep>> read_timeline_step_list(const InputValue& v) {
    return read_record_list(v, &read_timeline_step);
}

// ---- Tags ----

ReadResult<ActionType> read_action_tag(const InputValue& tag) {
    return as_enum<ActionType, 28>(read_variant_identifier(tag, kActionTags));
}

ReadResult<ActionType> read_action_tag_value(const Json& tag) {
    return read_action_tag(InputValue::direct(tag));
}

ReadResult<ActionType> identify_action_tag(std::string_view text) {
    return as_enum<ActionType, 28>(identify_tag(kActionTags, text));
}

// The lookup uses the raw bytes; the lossy conversion is only for the error text, which then stays
// valid UTF-8 even when the input is not.
ReadResult<ActionType> identify_action_tag_bytes(std::string_view bytes) {
    if (auto i = kActionTags.find(bytes)) return static_cast<ActionType>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), kActionTags.names()));
}

// With 28 tags, 0 to 27 are accepted and 28 is the first index to give an error, which states the
// permitted range.
ReadResult<ActionType> identify_action_index(std::uint64_t index) {
    if (index < kActionTags.size()) return static_cast<ActionType>(index);
    const Json found(index);
    return std::unexpected(invalid_value(InputValue::buffered(found), expect_variant_index(kActionTags.size())));
}

ReadResult<SceneEnterActionType> read_scene_enter_action_tag(const InputValue& tag) {
    return as_enum<SceneEnterActionType, 1>(read_variant_identifier(tag, kSceneEnterActionTags));
}

// The same byte lookup for the union with one tag; whatever does not match that tag is an unknown
// variant.
ReadResult<SceneEnterActionType> identify_scene_enter_action_tag_bytes(std::string_view bytes) {
    if (auto i = kSceneEnterActionTags.find(bytes)) return static_cast<SceneEnterActionType>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), kSceneEnterActionTags.names()));
}

// Searches the key table of the layout that the reader uses, so both know the same field names. An
// unknown key gives an empty optional, not an error.
std::optional<std::size_t> identify_timeline_start_field(std::string_view key) {
    return kTimelineStartLayout.keys.find(key);
}
std::optional<std::size_t> identify_timeline_step_field(std::string_view key) {
    return kTimelineStepLayout.keys.find(key);
}

}  // namespace corvalen::protocol
