/*
 * Reads the payloads of session messages, such as grabs, item moves, chat reveals and participant
 * changes, each through a constexpr layout and read_record. Most layouts tolerate unknown keys,
 * but three refuse them, and their key lookups return an error where the others return an empty
 * optional. Session settings take a detour through a private record, because one of their fields
 * must tell a missing key from a null.
 */
#include "corvalen/protocol/session_payloads.h"

#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

using TextList = kind::List<kind::Text>;

// The transform is read by the same function as a document object's, so both accept the same
// shapes. The token and generation have the same kinds as the two fields of a LeaseToken, but sit
// flat in this payload.
constexpr auto kObjectGrabMoveLayout =
    record<ObjectGrabMove>("ObjectGrabMove", field<kind::Text>("object_id", &ObjectGrabMove::object_id),
                           field<kind::Text>("token", &ObjectGrabMove::token),
                           field<kind::U64>("generation", &ObjectGrabMove::generation),
                           field<kind::With<&read_transform>>("transform", &ObjectGrabMove::transform));

constexpr auto kInteractionUseLayout =
    record<InteractionUse>("InteractionUse", field<kind::Text>("object_id", &InteractionUse::object_id));

constexpr auto kInteractionPlaceLayout = record<InteractionPlace>(
    "InteractionPlace", field<kind::Text>("object_id", &InteractionPlace::object_id),
    field<kind::Text>("token", &InteractionPlace::token),
    field<kind::U64>("generation", &InteractionPlace::generation),
    field<kind::Vec3>("velocity", &InteractionPlace::velocity),
    field<kind::Text>("socket_id", &InteractionPlace::socket_id));

constexpr auto kItemStoreLayout = record<ItemStore>("ItemStore", field<kind::Text>("object_id", &ItemStore::object_id));

constexpr auto kItemRetrieveLayout =
    record<ItemRetrieve>("ItemRetrieve", field<kind::Text>("object_id", &ItemRetrieve::object_id),
                         field<kind::Vec3>("position", &ItemRetrieve::position));

// Refusing unknown keys turns a misspelt "confirmed" into an error, where it would otherwise be
// dropped and the run would look unconfirmed.
constexpr auto kAutomationRunLayout =
    record<AutomationRun>("AutomationRun", field<kind::Text>("automation_id", &AutomationRun::automation_id),
                          field<kind::Boolean>("confirmed", &AutomationRun::confirmed))
        .refusing_unknown_keys();

constexpr auto kChatRevealLayout =
    record<ChatReveal>("ChatReveal", field<kind::Text>("channel_id", &ChatReveal::channel_id),
                       field<TextList>("message_ids", &ChatReveal::message_ids));

// A record with no fields still goes through read_record, so the shape of the value is checked. It
// does not refuse unknown keys, unlike the strict layouts here.
constexpr auto kEmptyLayout = record<Empty>("Empty");

constexpr auto kParticipantRefLayout =
    record<ParticipantRef>("ParticipantRef", field<kind::Text>("participant_id", &ParticipantRef::participant_id));

constexpr auto kReadyLayout = record<Ready>("Ready", field<TextList>("loaded_asset_ids", &Ready::loaded_asset_ids));

constexpr auto kTeleportReadyLayout =
    record<TeleportReady>("TeleportReady", field<kind::Text>("event_id", &TeleportReady::event_id),
                          field<TextList>("loaded_asset_ids", &TeleportReady::loaded_asset_ids));

constexpr auto kBlockLayout = record<Block>("Block", field<kind::Text>("participant_id", &Block::participant_id),
                                            field<kind::Boolean>("blocked", &Block::blocked));

// Strict like AutomationRun, so a key outside these three fails the update instead of being
// dropped without notice.
constexpr auto kParticipantUpdateLayout =
    record<ParticipantUpdate>("ParticipantUpdate",
                              field<kind::Text>("participant_id", &ParticipantUpdate::participant_id),
                              field<kind::Text>("display_name", &ParticipantUpdate::display_name),
                              field<kind::Enum<Role>>("role", &ParticipantUpdate::role))
        .refusing_unknown_keys();

// `show_nameplates` may be left out but not given as null, which an optional
// member would swallow: it is read into a member that is not optional and
// takes its default (no value) only when the key or element is missing.
struct PresentBoolean {
    // No value means the key was left out; false means it was sent as false. The two must not be
    // merged.
    std::optional<bool> value;
};
// Supplies what the layout expects of a kind, a value_type and a static read, so that it can stand
// where kind::Boolean would.
struct PresentBooleanKind {
    using value_type = PresentBoolean;
    static ReadResult<PresentBoolean> read(const InputValue& v) {
        // A null is passed on to kind::Boolean, which fails on it, and that error is what makes an
        // explicit null invalid.
        auto b = kind::Boolean::read(v);
        if (!b) return std::unexpected(std::move(b.error()));
        return PresentBoolean{*b};
    }
};
struct SessionSettingsFields {
    std::optional<std::string> dice_system;
    std::optional<VoiceMode> voice_mode;
    PresentBoolean show_nameplates;
};

// dice_system and voice_mode are ordinary optional members, so null and a missing key both leave
// them without a value. show_nameplates needs Presence::Defaulted because its member type is not
// optional, and without the mark a missing key would be an error.
constexpr auto kSessionSettingsLayout =
    record<SessionSettingsFields>(
        "SessionSettings", field<kind::Text>("dice_system", &SessionSettingsFields::dice_system),
        field<kind::Enum<VoiceMode>>("voice_mode", &SessionSettingsFields::voice_mode),
        field<PresentBooleanKind>("show_nameplates", &SessionSettingsFields::show_nameplates, Presence::Defaulted))
        .refusing_unknown_keys();

// Lookup for layouts that refuse unknown keys. The error names the offending key and lists the
// accepted ones, and callers get a ready error instead of having to decide what an empty result
// means.
template <class Layout>
ReadResult<std::size_t> identify_strict(const Layout& layout, std::string_view key) {
    if (auto i = layout.keys.find(key)) return *i;
    return std::unexpected(unknown_field(key, layout.keys.names()));
}

}  // namespace

ReadResult<ObjectGrabMove> read_object_grab_move(const InputValue& v) { return read_record(v, kObjectGrabMoveLayout); }
ReadResult<InteractionUse> read_interaction_use(const InputValue& v) { return read_record(v, kInteractionUseLayout); }
ReadResult<InteractionPlace> read_interaction_place(const InputValue& v) {
    return read_record(v, kInteractionPlaceLayout);
}
ReadResult<ItemStore> read_item_store(const InputValue& v) { return read_record(v, kItemStoreLayout); }
ReadResult<ItemRetrieve> read_item_retrieve(const InputValue& v) { return read_record(v, kItemRetrieveLayout); }
ReadResult<AutomationRun> read_automation_run(const InputValue& v) { return read_record(v, kAutomationRunLayout); }
ReadResult<ChatReveal> read_chat_reveal(const InputValue& v) { return read_record(v, kChatRevealLayout); }
// Also reads the payloads of the undo and redo draft operations.
ReadResult<Empty> read_empty(const InputValue& v) { return read_record(v, kEmptyLayout); }
ReadResult<ParticipantRef> read_participant_ref(const InputValue& v) { return read_record(v, kParticipantRefLayout); }
ReadResult<Ready> read_ready(const InputValue& v) { return read_record(v, kReadyLayout); }
ReadResult<TeleportReady> read_teleport_ready(const InputValue& v) { return read_record(v, kTeleportReadyLayout); }
ReadResult<Block> read_block(const InputValue& v) { return read_record(v, kBlockLayout); }
ReadResult<ParticipantUpdate> read_participant_update(const InputValue& v) {
    return read_record(v, kParticipantUpdateLayout);
}
// `{}` gives show_nameplates no value, a value of false gives false, and null fails in read_record
// and returns through the error branch.
ReadResult<SessionSettings> read_session_settings(const InputValue& v) {
    auto fields = read_record(v, kSessionSettingsLayout);
    if (!fields) return std::unexpected(std::move(fields.error()));
    // The members are filled by position, so their order here must match their declaration in
    // SessionSettings. The optional inside PresentBoolean is taken out, and callers see a plain
    // optional.
    return SessionSettings{std::move(fields->dice_system), fields->voice_mode, fields->show_nameplates.value};
}

// The lookups from here to identify_block_field belong to layouts that tolerate unknown keys, so a
// miss is an empty optional and not an error.
std::optional<std::size_t> identify_object_grab_move_field(std::string_view key) {
    return kObjectGrabMoveLayout.keys.find(key);
}
std::optional<std::size_t> identify_interaction_use_field(std::string_view key) {
    return kInteractionUseLayout.keys.find(key);
}
std::optional<std::size_t> identify_interaction_place_field(std::string_view key) {
    return kInteractionPlaceLayout.keys.find(key);
}
std::optional<std::size_t> identify_item_store_field(std::string_view key) { return kItemStoreLayout.keys.find(key); }
std::optional<std::size_t> identify_item_retrieve_field(std::string_view key) {
    return kItemRetrieveLayout.keys.find(key);
}
std::optional<std::size_t> identify_chat_reveal_field(std::string_view key) {
    return kChatRevealLayout.keys.find(key);
}
std::optional<std::size_t> identify_participant_ref_field(std::string_view key) {
    return kParticipantRefLayout.keys.find(key);
}
std::optional<std::size_t> identify_ready_field(std::string_view key) { return kReadyLayout.keys.find(key); }
std::optional<std::size_t> identify_teleport_ready_field(std::string_view key) {
    return kTeleportReadyLayout.keys.find(key);
}
std::optional<std::size_t> identify_block_field(std::string_view key) { return kBlockLayout.keys.find(key); }
// The last three lookups belong to the layouts marked refusing_unknown_keys. If that mark is added
// to or removed from a layout, its lookup should move between the two forms, or it will disagree
// with read_record about unknown keys.
ReadResult<std::size_t> identify_automation_run_field(std::string_view key) {
    return identify_strict(kAutomationRunLayout, key);
}
ReadResult<std::size_t> identify_participant_update_field(std::string_view key) {
    return identify_strict(kParticipantUpdateLayout, key);
}
ReadResult<std::size_t> identify_session_settings_field(std::string_view key) {
    return identify_strict(kSessionSettingsLayout, key);
}

}  // namespace corvalen::protocol
