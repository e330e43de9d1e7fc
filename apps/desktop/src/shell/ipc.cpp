/*
 * Carries a call to a native command and its answer back. read_call_arguments parses the text into
 * the call; dispatch_ipc checks the calling window's permission, then runs the command's body at
 * once or through the runner. ArgReader gives typed access to the arguments, and its failures are
 * finished texts that name the argument and the command. The result leaves through a Responder,
 * which sends at most one answer and sends a rejection if it is destroyed with none given.
 */
#include "corvalen/desktop/shell/ipc.h"

#include <algorithm>
#include <mutex>

namespace corvalen::desktop::shell {

// The mutex guards the handover of send; an empty send means the answer has already gone out.
struct Responder::Slot {
    std::mutex mutex;
    Send send;
};

Responder::Responder(Send send) : slot_(std::make_shared<Slot>()) { slot_->send = std::move(send); }
Responder::Responder(Responder&& other) noexcept = default;

// A moved-from Responder has no slot and stays silent. One that has answered has an empty send, so
// this rejection reaches the caller only when nothing else did.
Responder::~Responder() {
    if (slot_) answer(IpcAnswer::reject(std::string(kTaskFailedText)));
}

void Responder::answer(IpcAnswer answer) {
    if (!slot_) return;
    Send send;
    {
        // Taking send out under the lock lets just one of several racing calls find it set. It is
        // called after the lock is released, so a send that comes back into answer does not
        // deadlock.
        std::lock_guard lock(slot_->mutex);
        send = std::move(slot_->send);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        slot_->send = nullptr;
    }
    if (send) send(std::move(answer));
}

// Ready-made text goes out as it stands; value is serialized only when there is none.
std::string IpcAnswer::json_text() const { return text ? *text : to_compact_json(value); }

void PermissionTable::grant(std::string_view command, std::string_view label) {
    // The first grant creates the command's entry, and from then on knows is true for it whatever
    // window asks. Granting the same label again changes nothing.
    auto& labels = grants_[std::string(command)];
    if (std::ranges::find(labels, label) == labels.end()) labels.emplace_back(label);
}

bool PermissionTable::knows(std::string_view command) const { return grants_.find(command) != grants_.end(); }

bool PermissionTable::allows(std::string_view command, std::string_view label) const {
    const auto it = grants_.find(command);
    return it != grants_.end() && std::ranges::find(it->second, label) != it->second.end();
}

std::string acl_refusal_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

namespace {

IpcAnswer run_body(const CommandSpec& spec, const CommandContext& context, IpcCall& call) {
    // The catch covers exceptions of every type, so neither an inline call nor a spawned task lets
    // one out of the body.
    try {
        return spec.body(context, call);
    } catch (...) {
        // A body that throws must still answer, and must not take the
        // process down with it.
        return IpcAnswer::reject(std::string(kTaskFailedText));
    }
}

}  // namespace

void dispatch_ipc(std::span<const CommandSpec> table, const PermissionTable& permissions,
                  const CommandContext& context, IpcCall call, Responder responder, TaskRunner& runner) {
    const auto spec = std::ranges::find(table, std::string_view(call.command), &CommandSpec::name);
    // A command granted to some other window is refused by the ACL text, whether or not the table
    // has it.
    if (permissions.knows(call.command) && !permissions.allows(call.command, call.window_label)) {
        responder.answer(IpcAnswer::reject(acl_refusal_text(call.command)));
        return;
    }
    // Past the check above, a missing grant means that no window has one. Such a command is
    // reported as not found even when the table holds it, so a new command needs both a table row
    // and a grant.
    if (spec == table.end() || !permissions.allows(call.command, call.window_label)) {
        responder.answer(IpcAnswer::reject(not_found_text(call.command)));
        return;
    }
    if (spec->runs == CommandRuns::Inline) {
        responder.answer(run_body(*spec, context, call));
        return;
    }
    // The call and the responder are shared so that the closure can be copied, which std::function
    // demands and a move-only Responder would prevent. If the runner discards the closure without
    // running it, the last reference destroys the Responder and the caller gets the rejection.
    auto shared_responder = std::make_shared<Responder>(std::move(responder));
    auto shared_call = std::make_shared<IpcCall>(std::move(call));
    // spec and context are captured by value because the task may run after this function has
    // returned.
    runner.spawn([spec = *spec, context, shared_call, shared_responder] {
        shared_responder->answer(run_body(spec, context, *shared_call));
    });
}

// --- arguments -------------------------------------------------------------

std::expected<void, JsonError> read_call_arguments(IpcCall& call, std::string_view text) {
    std::vector<RepeatedMember> repeated;
    auto args = parse_json_value_noting_repeats(text, repeated);
    // On a parse error the call keeps its previous arguments and repeats, since both are assigned
    // only after success.
    if (!args) return std::unexpected(std::move(args.error()));
    call.args = std::move(*args);
    call.repeated = std::move(repeated);
    return {};
}

std::optional<RepeatedMember> ArgReader::first_repeat_in(std::string_view key) const {
    for (const auto& repeat : call_.repeated) {
        // An empty path is a repeat among the top-level arguments themselves, which belongs to no
        // single argument.
        if (repeat.object_path.empty()) continue;
        const auto* first = std::get_if<std::string>(&repeat.object_path.front());
        if (first == nullptr || *first != key) continue;
        // The leading step is dropped to make the path relative to the argument: path ["plan",
        // "a"] with key "x", asked for "plan", comes back as ["a"] with "x".
        return RepeatedMember{{repeat.object_path.begin() + 1, repeat.object_path.end()}, repeat.key};
    }
    return std::nullopt;
}

std::vector<std::string> ArgReader::repeated_members_of(std::string_view key) const {
    std::vector<std::string> names;
    for (const auto& repeat : call_.repeated) {
        // One step means that the repeat sits directly in the argument's own object; deeper ones
        // are left to first_repeat_in.
        if (repeat.object_path.size() != 1) continue;
        const auto* first = std::get_if<std::string>(&repeat.object_path.front());
        if (first != nullptr && *first == key) names.push_back(repeat.key);
    }
    return names;
}

std::string json_kind_description(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Unsigned numbers have their own case because those above the int64 range would print as
        // negative if read as signed.
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text;
            append_json_float(text, value.get<double>());
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: {
            std::string text;
            append_json_string(text, value.get_ref<const std::string&>());
            return "string " + text;
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown value";
    }
}

namespace {
std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}
}  // namespace

// Arguments that are not an object make each key look missing instead of failing here. The pointer
// refers into call_.args and holds only while those are left alone.
const Json* ArgReader::member(std::string_view key) const {
    if (!call_.args.is_object()) return nullptr;
    const auto it = call_.args.find(key);
    return it == call_.args.end() ? nullptr : &*it;
}

std::string ArgReader::invalid(std::string_view key, std::string_view description) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + std::string(description);
}

// Required, so null is an error too: it gives "invalid type: null, expected a string". A missing
// "title" for command "save" gives "invalid args `title` for command `save`: command save missing
// required key title".
std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr) {
        return std::unexpected(invalid(key, missing_key(call_.command, key)));
    }
    if (!v->is_string()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a string"));
    }
    return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_text(std::string_view key) const {
    const Json* v = member(key);
    // Absent and null both mean not given; a value of the wrong type is still an error.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a string"));
    }
    return std::optional<std::string>(v->get<std::string>());
}

// Only absence fails here; an explicit null is passed on as a value.
std::expected<Json, std::string> ArgReader::value(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr) {
        return std::unexpected(invalid(key, missing_key(call_.command, key)));
    }
    return *v;
}

Json ArgReader::optional_value(std::string_view key) const {
    const Json* v = member(key);
    return v == nullptr ? Json(nullptr) : *v;
}

std::expected<std::optional<std::uint64_t>, std::string> ArgReader::optional_unsigned(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
    // is_number_integer also holds for unsigned values, so the sign is tested only on signed ones:
    // 7 passes, while -1 and 7.0 are refused.
    if (!v->is_number_integer() || (!v->is_number_unsigned() && v->get<std::int64_t>() < 0)) {
        return std::unexpected(
            invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a non-negative integer"));
    }
    return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

std::expected<bool, std::string> ArgReader::boolean(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr) {
        return std::unexpected(invalid(key, missing_key(call_.command, key)));
    }
    // Nothing is converted: 0, 1 and "true" are refused.
    if (!v->is_boolean()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a boolean"));
    }
    return v->get<bool>();
}

std::expected<std::optional<bool>, std::string> ArgReader::optional_boolean(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr || v->is_null()) return std::optional<bool>();
    if (!v->is_boolean()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a boolean"));
    }
    return std::optional<bool>(v->get<bool>());
}

std::expected<Json, std::string> ArgReader::record(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr) {
        return std::unexpected(invalid(key, missing_key(call_.command, key)));
    }
    if (!v->is_object()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a map"));
    }
    return *v;
}

std::expected<Channel, std::string> ArgReader::channel(std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr) return std::unexpected(invalid(key, missing_key(call_.command, key)));
    // Exactly one member is accepted, so an object with the channel key and anything beside it is
    // refused. The other cases yield end(), which the next test turns into the error.
    const auto id = v->is_object() && v->size() == 1 ? v->find(kChannelKey) : v->end();
    // Read from the page's text, an id is unsigned; built in process, any
    // non-negative integer.
    if (id == v->end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0)) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a channel"));
    }
    return Channel{call_.events, id->get<std::uint64_t>()};
}

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> ArgReader::optional_bytes(
    std::string_view key) const {
    const Json* v = member(key);
    if (v == nullptr || v->is_null()) return std::optional<std::vector<std::uint8_t>>();
    if (!v->is_array()) {
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(*v) + ", expected a sequence"));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v->size());
    for (const auto& element : *v) {
        // An unsigned element too large for int64 turns negative in get and fails the lower bound,
        // so it cannot slip through as a byte.
        if (element.is_number_integer() && element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255) {
            bytes.push_back(std::uint8_t(element.get<std::int64_t>()));
            continue;
        }
        // An integer outside the range is an invalid value, anything else an invalid type: 256
        // gives "invalid value: integer `256`, expected u8", and 1.5 gives "invalid type: floating
        // point `1.5`, expected u8".
        if (element.is_number_integer() || element.is_number_unsigned()) {
            return std::unexpected(
                invalid(key, "invalid value: " + json_kind_description(element) + ", expected u8"));
        }
        return std::unexpected(invalid(key, "invalid type: " + json_kind_description(element) + ", expected u8"));
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// The scripted dialogs write these names to their log as "kind", so changing one changes that
// output.
std::string_view dialog_kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::SaveFile: return "save";
        case DialogKind::OpenFile: return "open";
        case DialogKind::PickFolder: return "folder";
    }
    return "open";
}

}  // namespace corvalen::desktop::shell
