/*
 * Takes account data out of commands, records and session snapshots, in place except for
 * redact_command, which returns a copy. redact_snapshot builds an index from participant and
 * identity ids to cleaned display names and passes it to redact_record for the entries of its
 * sections. redact_record strips account members, settles the speaker's name and then calls itself
 * on the records nested inside. Checkpoints and nested snapshots go through redact_snapshot again,
 * each with an index of its own.
 */
#include "corvalen/domain/redaction.h"

#include <algorithm>
#include <span>
#include <utility>

#include "corvalen/domain/blocking.h"
#include "corvalen/domain/chat_receipts.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_view.h"

#include "session/packed_history.h"

namespace corvalen::domain {
namespace {

// kAccountKeys starts with the e-mail keys.
constexpr std::size_t kEmailKeyCount = 8;
// This span and the next split kAccountKeys by position, without copying it. The count has to
// match the order there: an e-mail key that fell into the second span would survive
// strip_nested_account_fields whenever its value is a text.
constexpr std::span<const std::string_view> kEmailKeys(kAccountKeys.data(), kEmailKeyCount);
constexpr std::span<const std::string_view> kAccountRecordKeys(kAccountKeys.data() + kEmailKeyCount,
                                                               kAccountKeys.size() - kEmailKeyCount);

// The only members a speaker object keeps; redact_speaker drops the others.
constexpr std::array<std::string_view, 5> kSpeakerKeys = {"id", "name", "character_id", "participant_id",
                                                          "portrait_asset_id"};
// In order of preference: the members whose text may name the speaker.
constexpr std::array<std::string_view, 4> kSpeakerSources = {"participant_id", "actor", "owner", "identity_id"};
// Records redacted as records of their own, in this order.
constexpr std::array<std::string_view, 4> kNestedRecords = {"ack", "result", "dice_job", "message"};
constexpr std::array<std::string_view, 2> kParticipantMembers = {"participant", "member"};
// Nested snapshots, each redacted with its own participants' names.
constexpr std::array<std::string_view, 3> kNestedSnapshots = {"snapshot", "session", "state"};
constexpr std::string_view kSystemKind = "system";

bool listed_key(std::string_view key, std::span<const std::string_view> keys) {
    return std::ranges::find(keys, key) != keys.end();
}

// Whether an account-record member holds a text (a held world document's
// marker read as what it stands for).
bool account_text(const Json& object, std::string_view key, const Json& member) {
    // An ordinary member answers for itself. Only a binary one is looked up again by its key, and
    // it counts as no text when that finds nothing.
    if (!member.is_binary()) return member.is_string();
    const Json* found = find_member(object, key);
    return found != nullptr && found->is_string();
}

// An empty character_id counts as none. Where this holds, speaker_name is the character's and the
// functions below leave it as it stands.
bool has_character_speaker(const Json& record) {
    auto id = as_text(member_or_null(record, "character_id"));
    return id && !id->empty();
}

// Never adds the member. One that is present but not a text is replaced too, by what
// sanitise_display_name returns for no name.
void sanitise_name_member(Json& object, std::string_view key) {
    Json* name = find_member(object, key);
    if (name != nullptr) *name = sanitise_display_name(as_text(*name));
}

void retain_keys(Json& object, std::span<const std::string_view> keys) {
    for (auto it = object.begin(); it != object.end();) {
        bool listed = false;
        for (std::string_view key : keys) listed = listed || it.key() == key;
        // erase returns the iterator after the removed member, so the loop moves on exactly once
        // in either case.
        it = listed ? std::next(it) : object.erase(it);
    }
}

// Replaces speaker_name with the display name in the index, taken from the first source that has a
// match. If participant_id is unknown but actor is listed as "Ann", the name becomes "Ann"; with
// no match it stays. A record without speaker_name does not gain one.
void resolve_speaker_name(Json& record, const ParticipantNameIndex& index) {
    if (!record.contains("speaker_name") || has_character_speaker(record)) return;
    if (as_text(member_or_null(record, "kind")) == kSystemKind) return;
    for (std::string_view source : kSpeakerSources) {
        const auto key = as_text(member_or_null(record, source));
        if (!key) continue;
        if (auto found = index.find(*key); found != index.end()) {
            record["speaker_name"] = found->second;
            return;
        }
    }
}

// Needs speaker_name already settled, since that text is copied over the speaker's own name. The
// list of kept members applies to character speakers as well; only their name is left alone.
void redact_speaker(Json& record) {
    Json* speaker = find_member(record, "speaker");
    if (speaker == nullptr || !speaker->is_object()) return;
    retain_keys(*speaker, kSpeakerKeys);
    if (has_character_speaker(record) || !speaker->contains("name")) return;
    if (auto name = as_text(member_or_null(record, "speaker_name"))) {
        (*speaker)["name"] = std::string(*name);
    } else {
        sanitise_name_member(*speaker, "name");
    }
}

void for_each_value(Json& section, auto&& redact) {
    if (!section.is_object()) return;
    for (auto& [key, value] : section.items()) redact(value);
}

}  // namespace

// Works on the top level only and drops each account key whatever its value, then cleans the names
// that remain.
void strip_account_fields(Json& value) {
    if (!value.is_object()) return;
    // Runs on every command admitted: a walk of the (few) members, no key
    // text built per account key.
    auto& members = value.get_ref<Json::object_t&>();
    std::erase_if(members, [](const auto& member) { return listed_key(member.first, kAccountKeys); });
    sanitise_name_member(value, "display_name");
    sanitise_name_member(value, "sender_name");
    if (!has_character_speaker(value)) sanitise_name_member(value, "speaker_name");
}

// Walks arrays and objects to any depth. E-mail keys always go; the other account keys go only
// when their value is not a text, so one holding an object is removed and one holding a string
// stays.
void strip_nested_account_fields(Json& value) {
    if (value.is_array()) {
        for (Json& element : value) strip_nested_account_fields(element);
        return;
    }
    if (!value.is_object()) return;
    auto& members = value.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
        const bool account = listed_key(it->first, kEmailKeys) ||
                             (listed_key(it->first, kAccountRecordKeys) && !account_text(value, it->first, it->second));
        if (account) {
            it = members.erase(it);
            continue;
        }
        strip_nested_account_fields(it->second);
        ++it;
    }
}

Json redact_command(const Json& command) {
    Json copy = command;
    strip_account_fields(copy);
    if (!copy.is_object()) return copy;
    if (const auto type = as_text(member_or_null(copy, "type"))) {
        // The payloads of these two types also lose account members that hold a text, which the
        // nested walk further down would keep.
        if (type == "member.set_role" || type == "participant.update") {
            strip_account_fields(copy["payload"]);
        } else if (type == "preferences.update") {
            if (Json* payload = find_member(copy, "payload")) strip_chat_preferences(*payload);
        }
    }
    if (Json* payload = find_member(copy, "payload")) strip_nested_account_fields(*payload);
    return copy;
}

void redact_operation_result(Json& record) {
    // With an empty index no speaker is looked up, so names are only cleaned. The nested walk at
    // the end reaches members that redact_record does not visit.
    redact_record(record, ParticipantNameIndex{});
    if (Json* result = find_member(record, "result")) strip_chat_preferences(*result);
    strip_nested_account_fields(record);
}

// Enters a participant under both its id and its identity_id, because the speaker sources may hold
// either. The names are cleaned here, so callers can use them directly. When two participants
// share a key, the later one wins.
ParticipantNameIndex participant_name_index(const Json& state) {
    ParticipantNameIndex index;
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return index;
    for (const auto& [key, participant] : participants.items()) {
        const std::string name = sanitise_display_name(as_text(member_or_null(participant, "display_name")));
        if (auto id = as_text(member_or_null(participant, "id"))) index.insert_or_assign(std::string(*id), name);
        if (auto identity = as_text(member_or_null(participant, "identity_id"))) {
            index.insert_or_assign(std::string(*identity), name);
        }
    }
    return index;
}

// Returns the first match that is neither removed nor banned. A match without an id gives a Json
// null, which is not the same as nullopt for no match.
std::optional<Json> participant_id_for_identity(const Json& state, const Json& identity) {
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return std::nullopt;
    for (const auto& [key, participant] : participants.items()) {
        if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) continue;
        if (json_equal(member_or_null(participant, "identity_id"), identity)) return member_or_null(participant, "id");
    }
    return std::nullopt;
}

// The order matters: names are cleaned first, then speaker_name is resolved, and only then does
// redact_speaker copy it.
void redact_record(Json& record, const ParticipantNameIndex& index) {
    strip_account_fields(record);
    if (!record.is_object()) return;
    resolve_speaker_name(record, index);
    redact_speaker(record);
    if (Json* command = find_member(record, "command"); command != nullptr && command->is_object()) {
        *command = redact_command(*command);
    }
    for (std::string_view key : kNestedRecords) {
        if (Json* nested = find_member(record, key)) redact_record(*nested, index);
    }
    for (std::string_view key : kParticipantMembers) {
        if (Json* participant = find_member(record, key); participant != nullptr && participant->is_object()) {
            *participant = participant_view(*participant);
        }
    }
}

void redact_snapshot(Json& snapshot) {
    // Taken first, while the participants still have their stored names and identities; further
    // down each is replaced by its participant_view.
    const ParticipantNameIndex index = participant_name_index(snapshot);
    redact_record(snapshot, index);
    if (!snapshot.is_object()) return;
    // The receipt index names every chat operation by sender and time; it is
    // the runtime's own and is rebuilt from `operations` where it is missing.
    snapshot.erase(std::string(kChatReceiptIndexKey));
    const auto as_record = [&](Json& value) { redact_record(value, index); };
    // Operations and acks get the nested walk as well, since redact_record follows only the
    // members it knows by name.
    const auto as_operation = [&](Json& value) {
        redact_record(value, index);
        strip_nested_account_fields(value);
    };

    if (Json* participants = find_member(snapshot, "participants")) {
        for_each_value(*participants, [](Json& participant) { participant = participant_view(participant); });
    }
    if (Json* messages = find_member(snapshot, "messages"); messages != nullptr && messages->is_array()) {
        for (Json& message : *messages) as_record(message);
    }
    // The sealed records, audit and chat lines are taken in whole, to be redacted with
    // the rest; the host seals them again as the play goes on. Runs that do
    // not read back stay, and the session's check refuses them.
    session_detail::unseal_operation_records(snapshot);
    session_detail::unseal_messages(snapshot);
    if (find_member(snapshot, session_detail::kSealedAudit) != nullptr) {
        if (auto whole = session_detail::whole_audit(snapshot)) {
            // The whole audit replaces the member, and the sealed form is erased so that the lines
            // are not carried twice.
            snapshot["audit"] = std::move(*whole);
            snapshot.erase(std::string(session_detail::kSealedAudit));
        }
    }
    if (Json* audit = find_member(snapshot, "audit"); audit != nullptr && audit->is_array()) {
        for (Json& entry : *audit) {
            as_record(entry);
            // "data" is not among the nested records that redact_record follows, so it is handed
            // over separately.
            if (Json* data = find_member(entry, "data")) as_record(*data);
        }
    }
    if (Json* jobs = find_member(snapshot, "dice_jobs")) for_each_value(*jobs, as_record);
    if (Json* operations = find_member(snapshot, "operations")) for_each_value(*operations, as_operation);
    if (Json* acks = find_member(snapshot, "acks")) for_each_value(*acks, as_operation);
    if (Json* preferences = find_member(snapshot, "preferences")) strip_nested_account_fields(*preferences);
    // A checkpoint is a full snapshot with its own participants. If someone was "Ann" then and is
    // "Bea" now, records inside the checkpoint resolve to "Ann".
    if (Json* checkpoints = find_member(snapshot, "checkpoints")) {
        for_each_value(*checkpoints, [](Json& checkpoint) { redact_snapshot(checkpoint); });
    }
    for (std::string_view key : kNestedSnapshots) {
        if (Json* nested = find_member(snapshot, key); nested != nullptr && nested->is_object()) redact_snapshot(*nested);
    }
}

}  // namespace corvalen::domain
