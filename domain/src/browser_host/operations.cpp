// Session commands of the local author.

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/operation_admission.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/protocol/documents.h"

namespace corvalen::domain {
namespace {

// Applies one session command to the host's state and returns its acknowledgement. Participant id
// and operation id, joined by a colon, form the key under which an operation is stored, so a
// resend is recognised before anything else is checked. A new command is parsed, a lease request
// must also match the live connection, and only then does admission get the writable state. Ready
// and teleport commands have presence details added to their acknowledgement. A snapshot of the
// physics inputs from before admission decides at the end whether the physics revision rises.
std::string operation_key(std::string_view participant_id, const Json& command) {
    const auto operation = as_text(member_or_null(command, "operation_id")).value_or("");
    std::string key(participant_id);
    key += ':';
    key += operation;
    return key;
}

// The author's connection must still be the one the lease is asked for.
std::expected<void, DomainError> check_lease_connection(const Json& participant, const Json& command) {
    if (!is_true(member_or_null(participant, "connected"))) {
        return std::unexpected(domain_error("NOT_CONNECTED", "接続してから物体を操作してください"));
    }
    // The ids are compared only when the participant has a connection id as text. A command that
    // then leaves its own out reads as null and is refused.
    const Json& connection = member_or_null(participant, "connection_id");
    if (connection.is_string() &&
        !json_equal(member_or_null(member_or_null(command, "payload"), "connection_id"), connection)) {
        return std::unexpected(domain_error("CONNECTION_REPLACED", "接続が切り替わりました。操作をやり直してください"));
    }
    return {};
}

// A participant that becomes ready, or arrives after a teleport, starts a
// new presence generation; the acknowledgement (and its stored copy, for
// resends) tells the browser where the body is and which generation to
// send samples under.
void record_readiness(Json& state, const std::string& participant_id, const std::string& key,
                      std::string_view type, Json& ack) {
    Json& participant = writable_object_member(writable_object_member(state, "participants"), participant_id);
    // A repeated participant.ready keeps the generation it already has, while
    // participant.teleport_ready replaces it each time.
    if (type == "participant.teleport_ready" || member_or_null(participant, "presence_generation").is_null()) {
        participant["presence_generation"] = new_prefixed_id("presence");
    }
    // A result of another kind cannot carry the fields; it is replaced.
    Json& result = writable_object_member(ack, "result");
    for (std::string_view member : {"body_position", "presence_generation", "body_rotation"}) {
        result[std::string(member)] = member_or_null(participant, member);
    }
    // Stored last, once the result is complete, so that a resend gets the same fields as the first
    // answer.
    writable_object_member(writable_object_member(state, "operations"), key)["ack"] = ack;
}

}  // namespace

std::expected<Json, DomainError> host_apply_operation(BrowserHost& host, std::string_view identity,
                                                      const Json& command, std::int64_t now) {
    mark_host_changed(host);
    auto found = find_participant(*host.state, identity);
    if (!found) return std::unexpected(found.error());
    auto id = required_string_field(**found, "id");
    if (!id) return std::unexpected(id.error());
    // Copied, because the text found lies inside the host's state, which writable_host_state may
    // swap for a new value.
    const std::string participant_id(*id);
    const std::string key = operation_key(participant_id, command);
    // A known key skips the parsing, the lease check and the bookkeeping below, so a resend is not
    // refused because the connection has changed since.
    if (find_member(member_or_null(*host.state, "operations"), key) != nullptr) {
        return admit_operation(writable_host_state(host), identity, command, now);
    }
    if (auto parsed = protocol::session_command_from_value(command); !parsed) {
        return std::unexpected(domain_error("INVALID_COMMAND", parsed.error()));
    }
    const auto type = as_text(member_or_null(command, "type"));
    if (type == "lease.acquire") {
        if (auto checked = check_lease_connection(**found, command); !checked) return std::unexpected(checked.error());
    }
    // Must come before the state is handed to admission, or both snapshots would show the same
    // values.
    const Json before = snapshot_physics_inputs(*host.state);
    Json& state = writable_host_state(host);
    // Named so that it lives until the function returns; an unnamed object would end on this line.
    const DocumentIndexScope indexed(host.document_index);
    auto ack = admit_operation_with_areas(state, identity, command, now, AreaCheck::Skip);
    if (!ack) return ack;
    if (type == "participant.teleport_ready" || type == "participant.ready") {
        record_readiness(state, participant_id, key, *type, *ack);
    }
    // Runs after record_readiness because presence_generation is among the compared fields: a new
    // generation alone raises the revision.
    bump_physics_revision_if_changed(state, before);
    state["last_persisted_at"] = now;
    // Comes after the readiness step, since samples belong to a presence generation and that step
    // may just have started a new one.
    retain_valid_presence_samples(host);
    return ack;
}

}  // namespace corvalen::domain
