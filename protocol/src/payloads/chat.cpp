/*
 * Reads the payloads for managing channels and for sending, editing and referring to chat
 * messages. Each payload has a constexpr layout from which both its reader and its key lookup
 * work, so the accepted keys are written down once. The readers only convert: they do not look up
 * the channels, characters or messages that the ids refer to.
 */
#include "corvalen/protocol/payloads_chat.h"

namespace corvalen::protocol {
namespace {

constexpr auto kChannelCreateLayout =
    record<ChannelCreate>("ChannelCreate", field<kind::Text>("name", &ChannelCreate::name),
                          field<kind::With<&read_audience>>("audience", &ChannelCreate::audience));

// name, archived and audience are separate fields beside channel_id, so one payload can carry
// several changes to the same channel.
constexpr auto kChannelUpdateLayout = record<ChannelUpdate>(
    "ChannelUpdate", field<kind::Text>("channel_id", &ChannelUpdate::channel_id),
    field<kind::Text>("name", &ChannelUpdate::name), field<kind::Boolean>("archived", &ChannelUpdate::archived),
    field<kind::With<&read_audience>>("audience", &ChannelUpdate::audience));

constexpr auto kChannelRefLayout =
    record<ChannelRef>("ChannelRef", field<kind::Text>("channel_id", &ChannelRef::channel_id));

// text and command are both plain text fields with no rule between them in this layout; a rule
// about how they combine has to be applied to the finished struct. The same holds for kind, which
// is read as text and not against an enum.
constexpr auto kChatSendLayout = record<ChatSend>(
    "ChatSend", field<kind::Text>("text", &ChatSend::text), field<kind::Text>("command", &ChatSend::command),
    field<kind::Text>("system_id", &ChatSend::system_id), field<kind::Text>("channel_id", &ChatSend::channel_id),
    field<kind::Text>("character_id", &ChatSend::character_id),
    field<kind::Text>("expression_id", &ChatSend::expression_id), field<kind::Text>("label", &ChatSend::label),
    field<kind::Text>("kind", &ChatSend::kind), field<kind::Boolean>("secret", &ChatSend::secret));

constexpr auto kChatEditLayout = record<ChatEdit>("ChatEdit", field<kind::Text>("message_id", &ChatEdit::message_id),
                                                  field<kind::Text>("text", &ChatEdit::text));

constexpr auto kMessageRefLayout =
    record<MessageRef>("MessageRef", field<kind::Text>("message_id", &MessageRef::message_id));

}  // namespace

// A read failure travels back unchanged from read_record.
ReadResult<ChannelCreate> read_channel_create(const InputValue& v) { return read_record(v, kChannelCreateLayout); }
ReadResult<ChannelUpdate> read_channel_update(const InputValue& v) { return read_record(v, kChannelUpdateLayout); }
ReadResult<ChannelRef> read_channel_ref(const InputValue& v) { return read_record(v, kChannelRefLayout); }
ReadResult<ChatSend> read_chat_send(const InputValue& v) { return read_record(v, kChatSendLayout); }
ReadResult<ChatEdit> read_chat_edit(const InputValue& v) { return read_record(v, kChatEditLayout); }
ReadResult<MessageRef> read_message_ref(const InputValue& v) { return read_record(v, kMessageRefLayout); }

// Gives the key's zero-based place in the layout, or nullopt for an unlisted key. For ChatSend,
// "text" is 0 and "secret" is 8, so reordering the layout changes these results.
std::optional<std::size_t> identify_channel_create_field(std::string_view key) {
    return kChannelCreateLayout.keys.find(key);
}
std::optional<std::size_t> identify_channel_update_field(std::string_view key) {
    return kChannelUpdateLayout.keys.find(key);
}
std::optional<std::size_t> identify_channel_ref_field(std::string_view key) {
    return kChannelRefLayout.keys.find(key);
}
std::optional<std::size_t> identify_chat_send_field(std::string_view key) { return kChatSendLayout.keys.find(key); }
std::optional<std::size_t> identify_chat_edit_field(std::string_view key) { return kChatEditLayout.keys.find(key); }
std::optional<std::size_t> identify_message_ref_field(std::string_view key) {
    return kMessageRefLayout.keys.find(key);
}

}  // namespace corvalen::protocol
