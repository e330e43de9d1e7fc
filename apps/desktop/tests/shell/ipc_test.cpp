/*
 * Exercises the path of an IPC call from argument text to its single answer. Dispatch looks at the
 * command table and the window's grants, then runs the body on the spot or hands it to a task
 * runner, and the answer comes back through a Responder. Here the runner is a queue emptied by
 * hand, which makes the moment of each answer visible. Further tests fix the exact error texts of
 * the argument reader, the record of repeated JSON keys, and the real window settings, command
 * table and grants.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/gui_context.h"
#include "corvalen/desktop/shell/ipc.h"

namespace corvalen::desktop::shell {
namespace {

// Runs spawned tasks when asked, so a test sees that task bodies do not run
// on the dispatching call.
class QueueRunner final : public TaskRunner {
public:
    void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run_all() {
        // The list is moved out first, so a task that spawns another does not disturb this loop;
        // the new one waits for the next run.
        auto pending = std::move(tasks);
        for (auto& t : pending) t();
    }
    std::vector<std::function<void()>> tasks;
};

// Answers with the caller's label, so a test can tell that the call reached the body unchanged.
IpcAnswer echo_label(const CommandContext&, IpcCall& call) { return IpcAnswer::resolve(call.window_label); }
IpcAnswer throws(const CommandContext&, IpcCall&) { throw std::runtime_error("boom"); }

// The two other_window names used in dispatch are left out of this table on purpose, to separate
// being granted from being present.
constexpr CommandSpec kTable[] = {
    {"inline_cmd", CommandRuns::Inline, echo_label},
    {"task_cmd", CommandRuns::Task, echo_label},
    {"throwing", CommandRuns::Task, throws},
};

// Must outlive its queued tasks, since the Responder writes to answer by reference. As runner is
// declared last it is destroyed first, so a Responder dropped with an unrun task still finds
// answer alive.
struct Dispatched {
    std::optional<IpcAnswer> answer;
    QueueRunner runner;
};

void dispatch(Dispatched& d, std::string command, std::string label) {
    PermissionTable permissions;
    for (auto name : {"inline_cmd", "task_cmd", "throwing", "other_window_cmd"}) permissions.grant(name, "main");
    permissions.grant("other_window_cmd", "capture");
    // Granted to another window only, and absent from the table.
    permissions.grant("other_window_only", "capture");
    IpcCall call;
    call.command = std::move(command);
    call.window_label = std::move(label);
    dispatch_ipc(kTable, permissions, CommandContext{}, std::move(call),
                 Responder([&d](IpcAnswer a) { d.answer = std::move(a); }), d.runner);
}

TEST(IpcDispatch, InlineAnswersAtOnceTaskAnswersFromItsWorker) {
    Dispatched inline_call;
    dispatch(inline_call, "inline_cmd", "main");
    ASSERT_TRUE(inline_call.answer);
    EXPECT_TRUE(inline_call.answer->ok);
    EXPECT_EQ(inline_call.answer->value, "main");

    Dispatched task;
    dispatch(task, "task_cmd", "main");
    // Nothing may be answered until the queue is run.
    EXPECT_FALSE(task.answer);
    ASSERT_EQ(task.runner.tasks.size(), 1u);
    task.runner.run_all();
    ASSERT_TRUE(task.answer);
    EXPECT_EQ(task.answer->value, "main");
}

TEST(IpcDispatch, RefusalsNameTheCommand) {
    struct Case {
        std::string command;
        std::string label;
        std::string text;
    };
    // A name granted to no window and missing from the table is "not found", while one granted
    // only elsewhere is "not allowed", even if the table lacks it, as with other_window_only.
    // Names match exactly: a capital letter or a trailing space makes a different command.
    const Case cases[] = {
        {"nope", "main", "Command nope not found"},
        {"Task_cmd", "main", "Command Task_cmd not found"},
        {"task_cmd ", "main", "Command task_cmd  not found"},
        {"task_cmd", "capture", "Command task_cmd not allowed by ACL"},
        {"task_cmd", "", "Command task_cmd not allowed by ACL"},
        {"other_window_only", "main", "Command other_window_only not allowed by ACL"},
        // Granted, but this application has no such command.
        {"other_window_cmd", "main", "Command other_window_cmd not found"},
    };
    for (const auto& c : cases) {
        Dispatched d;
        dispatch(d, c.command, c.label);
        ASSERT_TRUE(d.answer) << c.command;
        EXPECT_FALSE(d.answer->ok);
        EXPECT_EQ(d.answer->value, c.text);
        // A refusal is answered during the dispatching call and queues no work.
        EXPECT_TRUE(d.runner.tasks.empty());
    }
}

TEST(IpcDispatch, ThrowingBodyStillAnswersOnce) {
    Dispatched d;
    dispatch(d, "throwing", "main");
    d.runner.run_all();
    ASSERT_TRUE(d.answer);
    EXPECT_FALSE(d.answer->ok);
    // The caller gets the fixed text; the exception's own "boom" is not passed on.
    EXPECT_EQ(d.answer->value, std::string(kTaskFailedText));
}

TEST(IpcResponder, FirstAnswerWinsAndADroppedOneRejects) {
    // Declared outside the inner scopes because a Responder may still send from its destructor.
    std::vector<IpcAnswer> sent;
    {
        Responder r([&](IpcAnswer a) { sent.push_back(std::move(a)); });
        r.answer(IpcAnswer::resolve(1));
        r.answer(IpcAnswer::resolve(2));
    }
    // Counted after the scope has closed, so this also shows that destroying an answered Responder
    // sends nothing more.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 1);
    { Responder r([&](IpcAnswer a) { sent.push_back(std::move(a)); }); }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].ok);
}

TEST(IpcArguments, MismatchTexts) {
    IpcCall call;
    call.command = "desktop_request";
    call.args = Json{{"s", "x"},     {"n", 5},          {"neg", -2},   {"f", 1.5},  {"b", true},
                     {"a", {1, 2}},  {"o", {{"k", 1}}}, {"z", nullptr}, {"bytes_bad", {1, 256}},
                     {"bytes_str", {1, "x"}}, {"bytes_ok", {0, 255}}};
    const ArgReader args(call);
    // Nested braces can also build an array, and then the lookups by key below would fail for the
    // wrong reason.
    ASSERT_TRUE(call.args.is_object()) << to_compact_json(call.args);
    EXPECT_EQ(args.text("s").value(), "x");
    // An absent key has its own wording; the checks after it name the JSON type found and, for
    // numbers, booleans and strings, the value too.
    EXPECT_EQ(args.text("missing").error(),
              "invalid args `missing` for command `desktop_request`: command desktop_request missing required key missing");
    EXPECT_EQ(args.text("n").error(),
              "invalid args `n` for command `desktop_request`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(args.text("neg").error(),
              "invalid args `neg` for command `desktop_request`: invalid type: integer `-2`, expected a string");
    EXPECT_EQ(args.text("f").error(),
              "invalid args `f` for command `desktop_request`: invalid type: floating point `1.5`, expected a string");
    EXPECT_EQ(args.text("b").error(),
              "invalid args `b` for command `desktop_request`: invalid type: boolean `true`, expected a string");
    EXPECT_EQ(args.text("a").error(),
              "invalid args `a` for command `desktop_request`: invalid type: sequence, expected a string");
    EXPECT_EQ(args.text("z").error(),
              "invalid args `z` for command `desktop_request`: invalid type: null, expected a string");
    // For the optional readers null and absent both mean no value, but a present value of the
    // wrong type is still an error.
    EXPECT_EQ(args.optional_text("z").value(), std::nullopt);
    EXPECT_EQ(args.optional_text("missing").value(), std::nullopt);
    EXPECT_EQ(args.optional_text("o").error(),
              "invalid args `o` for command `desktop_request`: invalid type: map, expected a string");
    EXPECT_EQ(args.optional_value("missing"), nullptr);
    // A required raw value may be null, as only the key has to be there.
    EXPECT_TRUE(args.value("z").has_value());
    EXPECT_EQ(args.optional_bytes("bytes_ok").value(), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(args.optional_bytes("z").value(), std::nullopt);
    // Elements must fit 0 to 255. A number outside that is an invalid value, while an element that
    // is no number is an invalid type.
    EXPECT_EQ(args.optional_bytes("bytes_bad").error(),
              "invalid args `bytes_bad` for command `desktop_request`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(args.optional_bytes("bytes_str").error(),
              "invalid args `bytes_str` for command `desktop_request`: invalid type: string \"x\", expected u8");
    EXPECT_EQ(args.optional_bytes("s").error(),
              "invalid args `s` for command `desktop_request`: invalid type: string \"x\", expected a sequence");
    EXPECT_EQ(args.boolean("b").value(), true);
    EXPECT_EQ(args.optional_unsigned("n").value(), std::optional<std::uint64_t>(5));
    EXPECT_EQ(args.optional_unsigned("z").value(), std::nullopt);
    EXPECT_EQ(args.optional_unsigned("missing").value(), std::nullopt);
    // A negative integer is reported as a wrong type, not as out of range.
    EXPECT_EQ(args.optional_unsigned("neg").error(),
              "invalid args `neg` for command `desktop_request`: invalid type: integer `-2`, expected a non-negative "
              "integer");
    EXPECT_EQ(args.optional_unsigned("f").error(),
              "invalid args `f` for command `desktop_request`: invalid type: floating point `1.5`, expected a "
              "non-negative integer");
    EXPECT_EQ(args.optional_unsigned("s").error(),
              "invalid args `s` for command `desktop_request`: invalid type: string \"x\", expected a non-negative "
              "integer");
    EXPECT_EQ(args.optional_boolean("b").value(), std::optional<bool>(true));
    EXPECT_EQ(args.optional_boolean("z").value(), std::nullopt);
    EXPECT_EQ(args.optional_boolean("missing").value(), std::nullopt);
    EXPECT_EQ(args.optional_boolean("n").error(),
              "invalid args `n` for command `desktop_request`: invalid type: integer `5`, expected a boolean");
}

// The argument text's repeats, each where it stands: the way down through
// keys and array positions, then the key; the value keeps the last one.
TEST(IpcArguments, RepeatedMembersAreNotedWhereTheyStand) {
    using Path = std::vector<ArgPathStep>;
    struct Case {
        std::string_view text;
        std::vector<RepeatedMember> repeated;
    };
    // A key seen n times is noted n - 1 times, so three "z" give two entries. A repeat is noted
    // before the repeats inside its value: in the "o" case the second "a" comes first, then the
    // "q" within it. Array steps count from zero, so the object with two "y" is at position 2.
    // Braces inside a string are plain text and add nothing.
    const Case cases[] = {
        {R"({"a":1,"b":{"c":[1,{"d":2}]}})", {}},
        {R"({"a":1,"a":2})", {{Path{}, "a"}}},
        {R"({"action":{"type":"x","world_id":"a","world_id":"b"}})", {{Path{"action"}, "world_id"}}},
        {R"({"e":[0,{"x":1},{"y":1,"y":2}],"e2":{"k":{"z":1,"z":2,"z":3}}})",
         {{Path{"e", std::size_t{2}}, "y"}, {Path{"e2", "k"}, "z"}, {Path{"e2", "k"}, "z"}}},
        {R"({"o":{"a":{"q":1},"a":{"q":1,"q":2}}})", {{Path{"o"}, "a"}, {Path{"o", "a"}, "q"}}},
        {R"({"s":"{\"a\":1,\"a\":2}"})", {}},
    };
    for (const auto& c : cases) {
        IpcCall call;
        call.command = "desktop_record_diagnostic";
        ASSERT_TRUE(read_call_arguments(call, c.text)) << c.text;
        EXPECT_EQ(call.repeated, c.repeated) << c.text;
    }
    IpcCall call;
    call.command = "desktop_web_sync";
    // "w" repeats directly in action and again one level down in v, to tell the two readers below
    // apart from the full record.
    ASSERT_TRUE(read_call_arguments(call, R"({"action":{"w":"a","w":"b","v":{"w":1,"w":2}},"x":{"w":1,"w":2}})"));
    EXPECT_EQ(call.args["action"]["w"], "b");
    const ArgReader reader(call);
    // Lists only repeats that stand directly in the argument, so the one inside v adds no second
    // "w".
    EXPECT_EQ(reader.repeated_members_of("action"), std::vector<std::string>{"w"});
    // The path is counted from the argument itself, so it is empty here although the full record
    // has "action" as its first step.
    EXPECT_EQ(reader.first_repeat_in("action"), (RepeatedMember{Path{}, "w"}));
    EXPECT_EQ(reader.first_repeat_in("x"), (RepeatedMember{Path{}, "w"}));
    EXPECT_EQ(reader.first_repeat_in("none"), std::nullopt);
    // Text the common reader refuses is refused with its error.
    EXPECT_EQ(read_call_arguments(call, "{\"a\":").error().kind, JsonErrorKind::EofInValue);
}

TEST(IpcStates, MissingStateText) {
    EXPECT_EQ(state_not_managed_text("state", "desktop_status"),
              "state not managed for field `state` on command `desktop_status`. You must call `.manage()` before "
              "using this command");
}

TEST(GuiContext, WindowPolicyAndGrants) {
    const auto window = main_window_spec();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "desktop.html");
    EXPECT_EQ(window.title, "コルバレン — ワールド制作");
    EXPECT_EQ((std::pair{window.width, window.height}), (std::pair{1440, 960}));
    EXPECT_EQ((std::pair{window.min_width, window.min_height}), (std::pair{960, 640}));
    // Pins the length of the policy, so adding or dropping a source fails here until the number is
    // changed as well.
    EXPECT_EQ(kContentSecurityPolicy.size(), 435u);
    EXPECT_EQ(kApplicationIdentifier, "com.tallowmarsh.corvalen.authoring");

    const auto grants = command_permissions();
    for (const auto& row : editor_commands()) {
        EXPECT_TRUE(grants.allows(row.name, "main")) << row.name;
        // Compares two booleans: capture must have desktop_request and must have no other editor
        // command.
        EXPECT_EQ(grants.allows(row.name, "capture"), row.name == "desktop_request") << row.name;
        EXPECT_FALSE(grants.allows(row.name, "other")) << row.name;
    }
    EXPECT_EQ(editor_commands().size(), 21u);
    // These two belong to the capture window alone. Since every row of editor_commands is granted
    // to main, they cannot be rows of that table.
    for (auto name : {"desktop_capture_request", "desktop_capture_complete"}) {
        EXPECT_TRUE(grants.allows(name, "capture"));
        EXPECT_FALSE(grants.allows(name, "main"));
    }
    std::vector<std::string_view> inline_rows;
    for (const auto& row : editor_commands()) {
        if (row.runs == CommandRuns::Inline) inline_rows.push_back(row.name);
    }
    // Inline bodies run on the dispatching call and hold it up until they return, so the list is
    // fixed here, in table order; a new inline row has to be added to it.
    EXPECT_EQ(inline_rows, (std::vector<std::string_view>{"desktop_update_status", "desktop_sync_progress",
                                                          "desktop_cancel_sync"}));
}

}  // namespace
}  // namespace corvalen::desktop::shell
