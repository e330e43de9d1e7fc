#pragma once
// The IPC layer of the application shell, without any toolkit: a call from
// a page (command name, JSON arguments, optional raw body with headers, the
// label of the calling window) is checked against the permission table,
// matched against a command table and run inline or on a worker thread;
// exactly one answer goes back through its responder.
//
// A command table is plain data, one row per command with one body
// function, so an application (the editor, the capture window) brings its
// own table and a body is plugged in by changing one row.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvalen/desktop/shell/dialogs.h"
#include "corvalen/desktop/shell/managed_state.h"
#include "corvalen/protocol/json_repeats.h"

namespace corvalen::desktop::shell {

// The raw binary body of a call and its request headers (names in lower
// case).
struct RawRequest {
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::string, std::less<>> headers;
};

struct IpcAnswer {
    bool ok = true;
    Json value;
    // A record written in its declared member order, sent as this JSON text
    // instead of `value` (whose objects list members in key order).
    std::optional<std::string> text;
    static IpcAnswer resolve(Json value) { return {true, std::move(value), std::nullopt}; }
    static IpcAnswer reject(Json value) { return {false, std::move(value), std::nullopt}; }
    static IpcAnswer resolve_text(std::string json_text) { return {true, nullptr, std::move(json_text)}; }
    // The JSON text that goes back to the page.
    std::string json_text() const;
};

// Where the messages of a call's channel arguments go: the page that made
// the call, in the order they are sent. Usable from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Whether the message could be handed to the page.
    virtual bool send(std::uint64_t channel, std::string json_text) = 0;
};

// One channel argument: the page passed a function, which receives every
// message sent here (a JSON text each).
struct Channel {
    std::shared_ptr<EventSink> sink;
    std::uint64_t id = 0;
    bool send(std::string json_text) const { return sink != nullptr && sink->send(id, std::move(json_text)); }
};

// The page side stands a function argument in for {kChannelKey: id}.
inline constexpr std::string_view kChannelKey = "__CORVALEN_CHANNEL__";

// One step of the way from a call's arguments down to a value: a member's
// key or an element's position in an array.
using ArgPathStep = JsonPathStep;

// A member that the text of a call's arguments gave more than once: the
// way down to the object holding it, then its key. The parsed arguments
// keep only its last value, so this is all a command learns of the repeat.
using RepeatedMember = JsonRepeatedMember;

struct IpcCall {
    std::string command;
    Json args = Json::object();
    // Every member given more than once in the arguments' text, in text order.
    std::vector<RepeatedMember> repeated;
    std::optional<RawRequest> raw;
    std::string window_label;  // decided by the shell from the calling view
    std::shared_ptr<EventSink> events;  // null when the caller takes no messages
};

// One-shot and usable from any thread: the first answer is sent, later
// ones are dropped. Dropped unanswered, it rejects so the page never waits
// forever.
class Responder {
public:
    using Send = std::function<void(IpcAnswer)>;
    explicit Responder(Send send);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) = delete;
    ~Responder();
    void answer(IpcAnswer answer);

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

// Runs blocking work off the GTK thread.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

// What a command body is given besides its call.
struct CommandContext {
    const ManagedStates* states = nullptr;
    DialogFacility* dialogs = nullptr;  // null in an application without dialogs
};

enum class CommandRuns { Inline, Task };
using CommandBody = IpcAnswer (*)(const CommandContext& context, IpcCall& call);

struct CommandSpec {
    std::string_view name;
    CommandRuns runs;
    CommandBody body;
};

// Which window labels may invoke which command.
class PermissionTable {
public:
    void grant(std::string_view command, std::string_view label);
    bool knows(std::string_view command) const;
    bool allows(std::string_view command, std::string_view label) const;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> grants_;
};

// "Command {} not allowed by ACL" / "Command {} not found".
std::string acl_refusal_text(std::string_view command);
std::string not_found_text(std::string_view command);
// The answer of a body that ended by an exception instead of a value.
inline constexpr std::string_view kTaskFailedText = "処理が途中で異常終了しました。";

// Checks the permission, then the table; an inline body answers before
// this returns, a task body is handed to `runner` and answers later.
void dispatch_ipc(std::span<const CommandSpec> table, const PermissionTable& permissions,
                  const CommandContext& context, IpcCall call, Responder responder, TaskRunner& runner);

// Reads the JSON text of a call's arguments into `call.args` with the rules
// of parse_json_value (its error on failure), noting every repeated member
// in `call.repeated` in the same pass: the one reader of the page's
// argument texts.
std::expected<void, JsonError> read_call_arguments(IpcCall& call, std::string_view text);

// --- reading arguments -------------------------------------------------------
// Each reader fails with "invalid args `{key}` for command `{command}`:
// {description}", the description being "command {command} missing
// required key {key}" for a missing required key and otherwise a
// description of the mismatch ("invalid type: integer `5`, expected a
// string").
class ArgReader {
public:
    explicit ArgReader(const IpcCall& call) : call_(call) {}
    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // Required, any JSON value (null included).
    std::expected<Json, std::string> value(std::string_view key) const;
    // Missing and null give null.
    Json optional_value(std::string_view key) const;
    std::expected<std::optional<std::vector<std::uint8_t>>, std::string> optional_bytes(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    // Missing and null give none; otherwise a boolean.
    std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
    // Missing and null give none; otherwise a non-negative integer.
    std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(std::string_view key) const;
    // A record: required, must be an object.
    std::expected<Json, std::string> record(std::string_view key) const;
    // Required, handed to its own reader (a typed record in object or array
    // form); the reader's failure is this argument's mismatch text.
    template <class Read>
    auto decoded(std::string_view key, Read&& read) const -> decltype(read(std::declval<const Json&>())) {
        auto v = value(key);
        if (!v) return std::unexpected(std::move(v.error()));
        auto r = read(*v);
        if (!r) return std::unexpected(invalid(key, r.error()));
        return r;
    }
    // As `decoded`, for a record whose members may each be given once: a
    // member repeated anywhere inside the argument fails first, with
    // "duplicate field `{name}`" as the mismatch text.
    template <class Read>
    auto decoded_record(std::string_view key, Read&& read) const -> decltype(read(std::declval<const Json&>())) {
        if (const auto repeat = first_repeat_in(key)) {
            return std::unexpected(invalid(key, "duplicate field `" + repeat->key + "`"));
        }
        return decoded(key, std::forward<Read>(read));
    }
    // The first member repeated inside the argument `key`, at any depth, its
    // path taken from the argument down; none when there is none.
    std::optional<RepeatedMember> first_repeat_in(std::string_view key) const;
    // The names of the argument `key`'s own members given more than once.
    std::vector<std::string> repeated_members_of(std::string_view key) const;
    // A channel argument: required, the stand-in of a page function.
    std::expected<Channel, std::string> channel(std::string_view key) const;

private:
    std::string invalid(std::string_view key, std::string_view description) const;
    const Json* member(std::string_view key) const;
    const IpcCall& call_;
};

// "integer `5`", "string \"a\"", "map", ... as in the mismatch texts.
std::string json_kind_description(const Json& value);

// A missing managed state: "state not managed for field `{}` on command
// `{}`. You must call `.manage()` before using this command".
std::string state_not_managed_text(std::string_view field, std::string_view command);

}  // namespace corvalen::desktop::shell
