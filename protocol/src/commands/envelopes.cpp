/*
 * Reads and writes the session and draft envelopes and the preconditions they carry. Reading takes
 * two passes: the first picks out the members the envelope owns and collects the others as
 * borrowed entries, and the second gives those entries to the command or draft operation reader.
 * An error in an owned member is therefore reported before one in the request part. Writing puts
 * the envelope's fields into an object and lets the request writer add `type` and `payload` to it.
 */
#include "corvalen/protocol/envelopes.h"

#include <utility>
#include <variant>

#include "corvalen/protocol/edit_writers.h"
#include "corvalen/protocol/payload_writers.h"
#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {
namespace {

// The order of the fields is part of the behaviour: identify_precondition_field returns positions
// in it, so entity_type is 0 and revision is 2.
constexpr auto kPreconditionLayout =
    record<Precondition>("Precondition", field<kind::Text>("entity_type", &Precondition::entity_type),
                         field<kind::Text>("entity_id", &Precondition::entity_id),
                         field<kind::U64>("revision", &Precondition::revision));

// The positions drive the switch in read_envelope_members, so reordering either table means
// changing the cases or the draft mapping there.
constexpr auto kSessionCommandKeys = make_name_table("operation_id", "expected_epoch", "preconditions");
constexpr auto kDraftCommandKeys = make_name_table("operation_id", "preconditions");

// The envelope's own preconditions: null is none, an array a list, anything
// else "a sequence".
ReadResult<std::optional<std::vector<Precondition>>> read_optional_preconditions(const Json& value) {
    if (value.is_null()) return std::optional<std::vector<Precondition>>{};
    auto list = read_precondition_list(InputValue::direct(value));
    if (!list) return std::unexpected(std::move(list.error()));
    return std::optional<std::vector<Precondition>>(std::move(*list));
}

// Returns the error, or nullopt on success, so that calls with different value types can share one
// error check. `out` is assigned only on success.
template <class T, class Read>
std::optional<ReadError> read_into(T& out, const Json& value, Read read) {
    auto r = read(InputValue::direct(value));
    if (!r) return std::move(r.error());
    out = std::move(*r);
    return std::nullopt;
}

// The members shared by both envelopes, read in the object's key order; the
// members the envelope does not own are collected for the request part.
struct EnvelopeMembers {
    std::optional<std::string> operation_id;
    std::optional<std::uint64_t> expected_epoch;
    std::optional<std::vector<Precondition>> preconditions;
    // Points at values inside the object that was read, so that object has to outlive these
    // entries.
    std::vector<Entry> rest;
};

// Says who handles `expected_epoch`. Owned makes it a required envelope member; HandedOn leaves it
// among the rest, for the draft operation reader to deal with.
enum class Epoch : std::uint8_t { Owned, HandedOn };

// `object` must be a JSON object, since get_ref throws on another type. Members are handled in
// iteration order and the first bad one ends the read; missing members are looked for only after
// the loop, so a bad value wins over a missing field.
ReadResult<EnvelopeMembers> read_envelope_members(const Json& object, Epoch epoch) {
    EnvelopeMembers m;
    const auto& members = object.get_ref<const Json::object_t&>();
    for (const auto& [key, value] : members) {
        std::optional<std::size_t> field;
        if (epoch == Epoch::Owned) {
            field = kSessionCommandKeys.find(key);
        } else if (auto f = kDraftCommandKeys.find(key)) {
            // Draft fields 0 and 1 are the session fields 0 and 2.
            field = *f == 0 ? 0 : 2;
        }
        // Not an error at this point: `type`, `payload` and unknown keys alike go to the reader of
        // the request part.
        if (!field) {
            m.rest.push_back(Entry{key, &value});
            continue;
        }
        std::optional<ReadError> error;
        switch (*field) {
            case 0: {
                std::string id;
                error = read_into(id, value, &kind::Text::read);
                // Stored even when the read failed, which does no harm because the error check
                // after the switch then discards `m`.
                m.operation_id = std::move(id);
                break;
            }
            case 1: {
                std::uint64_t e = 0;
                error = read_into(e, value, &kind::U64::read);
                m.expected_epoch = e;
                break;
            }
            // Field 2, the preconditions. Null leaves the optional empty, just as an absent member
            // does.
            default: {
                auto p = read_optional_preconditions(value);
                if (!p) {
                    error = std::move(p.error());
                } else {
                    m.preconditions = std::move(*p);
                }
                break;
            }
        }
        if (error) return std::unexpected(std::move(*error));
    }
    // With both required members missing, operation_id is the one reported.
    if (!m.operation_id) return std::unexpected(missing_field("operation_id"));
    if (epoch == Epoch::Owned && !m.expected_epoch) return std::unexpected(missing_field("expected_epoch"));
    return m;
}

Json write_preconditions(const std::vector<Precondition>& list) {
    Json out = Json::array();
    for (const auto& p : list) out.push_back(write_precondition(p));
    return out;
}

}  // namespace

ReadResult<Precondition> read_precondition(const InputValue& v) { return read_record(v, kPreconditionLayout); }
ReadResult<Precondition> read_precondition_value(const Json& object) {
    return read_precondition(InputValue::direct(object));
}
ReadResult<Precondition> read_precondition_seq(const Json& array) {
    return read_precondition(InputValue::direct(array));
}
ReadResult<std::vector<Precondition>> read_precondition_list(const InputValue& v) {
    return read_record_list(v, &read_precondition);
}

std::optional<std::size_t> identify_session_command_field(std::string_view key) {
    return kSessionCommandKeys.find(key);
}
std::optional<std::size_t> identify_draft_command_field(std::string_view key) { return kDraftCommandKeys.find(key); }
std::optional<std::size_t> identify_precondition_field(std::string_view key) {
    return kPreconditionLayout.keys.find(key);
}

// The entries in `m` still point into `object` while the command is read. read_command skips keys
// it does not know, so an extra envelope member is not an error.
ReadResult<SessionCommand> read_session_command_value(const Json& object) {
    auto m = read_envelope_members(object, Epoch::Owned);
    if (!m) return std::unexpected(std::move(m.error()));
    auto command = read_command(m->rest);
    if (!command) return std::unexpected(std::move(command.error()));
    return SessionCommand{std::move(*m->operation_id), *m->expected_epoch, std::move(m->preconditions),
                          std::move(*command)};
}

ReadResult<DraftCommand> read_draft_command_value(const Json& object) {
    auto m = read_envelope_members(object, Epoch::HandedOn);
    if (!m) return std::unexpected(std::move(m.error()));
    // The leftover members are presented as one buffered value, so the operation is read by the
    // buffered path's rules although the envelope itself was read directly.
    auto operation = read_draft_operation(InputValue::entries(m->rest, ReadPath::Buffered));
    if (!operation) return std::unexpected(std::move(operation.error()));
    return DraftCommand{std::move(*m->operation_id), std::move(m->preconditions), std::move(*operation)};
}

Json write_precondition(const Precondition& p) {
    Json o = Json::object();
    o["entity_type"] = p.entity_type;
    o["entity_id"] = p.entity_id;
    o["revision"] = p.revision;
    return o;
}

Json write_session_command(const SessionCommand& command) {
    Json o = Json::object();
    o["operation_id"] = command.operation_id;
    o["expected_epoch"] = command.expected_epoch;
    // An empty optional leaves the key out, while an empty list is written as []. A null that was
    // read in is therefore written back as an absent member.
    if (command.preconditions) o["preconditions"] = write_preconditions(*command.preconditions);
    write_command(command.command, o);
    return o;
}

// The branches run over the payload's type at compile time, and the static_assert stops the build
// if a new payload type has no branch of its own.
void write_draft_operation(const DraftOperation& operation, Json& envelope) {
    envelope["type"] = std::string(draft_operation_tag(operation.type));
    envelope["payload"] = std::visit(
        [](const auto& p) -> Json {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, EditBatch>) return write_edit_batch(p);
            else if constexpr (std::is_same_v<P, Empty>) return write_empty(p);
            else if constexpr (std::is_same_v<P, LeaseAcquire>) return write_lease_acquire(p);
            else {
                static_assert(std::is_same_v<P, LeaseToken>, "every draft payload has a writer");
                return write_lease_token(p);
            }
        },
        operation.payload);
}

// Writes no `expected_epoch`, in line with the draft key table.
Json write_draft_command(const DraftCommand& command) {
    Json o = Json::object();
    o["operation_id"] = command.operation_id;
    if (command.preconditions) o["preconditions"] = write_preconditions(*command.preconditions);
    write_draft_operation(command.operation, o);
    return o;
}

}  // namespace corvalen::protocol
