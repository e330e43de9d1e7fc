// The account window and web sync commands against the fake web service,
// with real projects: log in, list, push, settle, clone, pull, status,
// unlink, progress and cancel.
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/sync_link.h"
#include "corvalen/desktop/web_account.h"
#include "corvalen/desktop/web_sync.h"
#include "corvalen/local_authoring/project_operations.h"
#include "desktop_fixture.h"
#include "support/fake_service.h"

namespace corvalen::desktop::testing {
namespace {

namespace fs = std::filesystem;
using authoring::testing::FakeWebService;

// The view right after a first login: no edit scope chosen yet, so no worlds are counted and none
// may be created. It is compared as text, so the member order counts too.
const std::string kAccountView =
    R"({"kind":"account","scope":"unset","display_name":"作者","world_count":0,"allow_create":false})";

// The path is matched by its beginning, so "/storage/" finds any upload below it. The result
// covers what the service has recorded so far, which is why tests that expect no further request
// call service.reset() first.
std::vector<Json> requests_to(FakeWebService& service, std::string_view method, std::string_view prefix) {
    std::vector<Json> out;
    for (const auto& r : service.requests()) {
        if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    }
    return out;
}

// Polls up to 1000 times with 10 ms between tries, so it gives up after about ten seconds. The
// condition is evaluated once more for the result, so it must be cheap to repeat and must stay
// true once it has become true.
template <class Done>
bool eventually(Done&& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Joins the desktop fixture to a fake web service with one account record and one slot for the
// running sync. The helpers call the commands directly, while table_call goes through the command
// table as the page does; both ways meet the same account and slot.
class WebSync : public DesktopFixture {
protected:
    WebSync() {
        // Commands started through the table find their account and slot among the managed states.
        // Without these two lines they would not share the objects that the direct calls use.
        states.manage(account);
        states.manage(active);
        // TMPDIR already points at this folder when the constructor body runs, so it has to exist
        // before a command makes a temporary file.
        fs::create_directories(tmp.path() / "systmp");
    }
    // Checked here and not in the constructor because a fatal check needs a function that returns
    // void. When it fails, the test body is skipped.
    void SetUp() override { ASSERT_TRUE(service.running()); }

    fs::path login_file() const { return tmp.path() / "config" / "corvalen" / "authoring.json"; }

    // The action is taken by value because the command may change it: a login wipes the password.
    // Callers of this helper therefore do not see the wiping.
    std::expected<std::string, std::string> account_action(Json action, std::string_view window = "main") {
        return web_account_command(window, action, state.activity, account);
    }
    Json account_ok(Json action) {
        auto view = account_action(std::move(action));
        EXPECT_TRUE(view.has_value()) << view.error();
        return view ? Json::parse(*view) : Json();
    }
    // Opens the window before logging in, because the account record checks actions against the
    // view it last gave. A failed check here ends this helper, not the test that called it.
    void log_in() {
        auto view = account_action(Json{{"type", "open"}});
        ASSERT_TRUE(view.has_value()) << view.error();
        auto logged =
            account_action(Json{{"type", "login"}, {"email", "author@example.test"}, {"password", "correct horse"}});
        ASSERT_EQ(logged, kAccountView);
    }
    std::expected<Json, std::string> sync(Json action) {
        return web_sync_command("main", std::move(action), state, account, active, &dialogs);
    }
    // Hands sync a copy so that the action can still be printed when it fails. A failure is
    // recorded and a null value returned, and the test goes on.
    Json sync_ok(Json action) {
        auto result = sync(action);
        EXPECT_TRUE(result.has_value()) << to_compact_json(action) << ": " << result.error();
        return result ? *result : Json();
    }
    // The overview is built while the lock is held, so it shows one consistent state. A project
    // must be open.
    Json open_overview() {
        auto lock = lock_desktop_state(state);
        return local_authoring::project_overview((*lock)->open->root, (*lock)->open->state);
    }
    fs::path open_root() {
        auto lock = lock_desktop_state(state);
        return (*lock)->open->root;
    }
    // Saves the open project's active draft as a version; its id.
    std::string save_version(const std::string& name) {
        // The project must have a draft or at least one version; with neither there is nothing to
        // save from.
        Json overview = open_overview();
        if (overview["drafts"].empty()) {
            // A cloned project has its version only: start a draft from it.
            ok(desktop_request, "desktop_request",
               {{"method", "POST"},
                {"path", "/api/worlds/" + overview["id"].get<std::string>() + "/drafts"},
                {"body", {{"name", "下書き"}, {"operation_id", "op-draft"}, {"version_id", overview["versions"][0]["id"]}}}});
            // The draft was made after the first overview was read, so its id and revision are
            // only in a new one.
            overview = open_overview();
        }
        // The save names the draft's revision, so both values come from the overview just read and
        // not from an earlier one.
        const Json draft = overview["drafts"][0];
        const Json saved = ok(desktop_request, "desktop_request",
                              {{"method", "POST"},
                               {"path", "/api/worlds/" + overview["id"].get<std::string>() + "/versions"},
                               {"body", {{"draft_id", draft["id"]}, {"draft_revision", draft["draft_revision"]}, {"name", name}}}});
        return saved["id"].get<std::string>();
    }
    // Reads the link without taking its lock. No link, a folder that cannot be opened and a record
    // that cannot be read all give none, so a test that expects a link fails in each of these
    // cases.
    std::optional<authoring::Link> link_of(const fs::path& root) {
        auto handle = authoring::open_web_link(root, authoring::LinkLock::No);
        if (!handle) return std::nullopt;
        auto link = authoring::read_web_link(*handle);
        return link ? *link : std::nullopt;
    }
    // Runs a command by its name in the editor's table, as the main window. A name that is not in
    // the table is answered with a rejection, so a missing row shows up as a failed expectation.
    shell::IpcAnswer table_call(std::string_view name) {
        for (const auto& spec : editor_commands()) {
            if (spec.name == name) {
                shell::IpcCall c;
                c.command = std::string(name);
                c.window_label = "main";
                return spec.body(context, c);
            }
        }
        return shell::IpcAnswer::reject("no row");
    }

    // Sends the temporary files of a transfer into a folder of the test's own, where leftovers can
    // be looked for.
    authoring::testing::ScopedEnv tmpdir{"TMPDIR", (tmp.path() / "systmp").string()};
    authoring::testing::ScopedEnv no_extra{"CORVALEN_CA_CERTS", std::nullopt};
    // Must stay above the account: members are initialised in the order of their declaration, and
    // the account is built from the service's endpoint.
    FakeWebService service;
    WebAccount account = make_web_account(login_file(), service.endpoint());
    Active active;
};

// ---- the account window ------------------------------------------------------------

TEST_F(WebSync, AccountWindowLogsInEditsTheScopeAndLogsOut) {
    EXPECT_EQ(account_action(Json{{"type", "open"}}), R"({"kind":"login","expired":false})");
    // The login view is showing, and logging out does not belong to it.
    EXPECT_EQ(account_action(Json{{"type", "logout"}}), std::unexpected(std::string("Web連携を開き直してください。")));
    const std::string shape = "メールアドレスとパスワードを確認してください。";
    // An address without an at sign, an empty password, a password of 1025 characters, and an
    // address of 251 + 5 = 256 characters.
    for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
             {"no-at-sign", "x"}, {"a@b", ""}, {"a@b", std::string(1025, 'p')}, {std::string(251, 'a') + "@b.cd", "x"}}) {
        EXPECT_EQ(account_action(Json{{"type", "login"}, {"email", email}, {"password", password}}),
                  std::unexpected(shape));
    }
    // None of the four reached the service: the shape is judged before anything is sent. The wrong
    // password below is the first login request.
    EXPECT_TRUE(requests_to(service, "POST", "/api/auth/login").empty());
    EXPECT_EQ(account_action(Json{{"type", "login"}, {"email", "author@example.test"}, {"password", "wrong"}}),
              std::unexpected(std::string("メールアドレスまたはパスワードが違います。")));
    // A refused login stores nothing, so no file appears until a login succeeds.
    EXPECT_FALSE(fs::exists(login_file()));

    // The address has an ideographic space and a plain space in front and a line break behind. The
    // service must receive it without them, as the recorded request shows below.
    Json login{{"type", "login"}, {"email", "\u3000 author@example.test\n"}, {"password", "correct horse"}};
    // Called without the helper, because the helper would keep the wiped copy to itself.
    EXPECT_EQ(web_account_command("main", login, state.activity, account), kAccountView);
    // The call's own copy of the password is gone.
    EXPECT_EQ(login["password"], "");
    EXPECT_TRUE(fs::exists(login_file()));
    EXPECT_EQ(Json::parse(requests_to(service, "POST", "/api/auth/login").back()["body"].get<std::string>())["email"],
              "author@example.test");

    EXPECT_EQ(account_action(Json{{"type", "settings"}}), R"({"kind":"settings","mode":"overwrite"})");
    EXPECT_EQ(account_action(Json{{"type", "set_edit_mode"}, {"mode", "copy"}}), R"({"kind":"settings","mode":"copy"})");

    // The second world may not be edited. The edit view below therefore offers the first one
    // alone, and a save that names the second is refused.
    service.set_state(Json{{"worlds", Json::parse(R"([{"id":"w1","name":"一","can_edit":true},{"id":"w2","name":"二","can_edit":false}])")}});
    EXPECT_EQ(account_action(Json{{"type", "edit"}}),
              R"({"kind":"scope","scope":"unset","display_name":"作者","worlds":[{"id":"w1","name":"一"}],"selected":[],"allow_create":false})");
    // While the scope is being edited, opening again is refused, so the unsaved selection is not
    // dropped unnoticed.
    EXPECT_EQ(account_action(Json{{"type", "open"}}), std::unexpected(std::string("先に編集範囲を保存するか、閉じてください。")));
    EXPECT_EQ(account_action(Json{{"type", "save"}, {"scope", "selected"}, {"worlds", {"w2"}}, {"allow_create", false}}),
              std::unexpected(std::string("編集可能なワールドを選んでください。")));
    // The owned scope covers worlds by their owner, so a list of worlds beside it is a
    // contradiction and is refused.
    EXPECT_EQ(account_action(Json{{"type", "save"}, {"scope", "owned"}, {"worlds", {"w1"}}, {"allow_create", true}}),
              std::unexpected(std::string("所有ワールドの指定が不正です。")));
    // The two refused saves did not end the editing, so a correct one still goes through without a
    // new edit.
    EXPECT_EQ(account_action(Json{{"type", "save"}, {"scope", "selected"}, {"worlds", {"w1"}}, {"allow_create", false}}),
              R"({"kind":"account","scope":"selected","display_name":"作者","world_count":1,"allow_create":false})");
    // A successful save does end it: the next edit needs a fresh open first.
    EXPECT_EQ(account_action(Json{{"type", "edit"}}), std::unexpected(std::string("Web連携を開き直してください。")));
    EXPECT_EQ(account_action(Json{{"type", "open"}}),
              R"({"kind":"account","scope":"selected","display_name":"作者","world_count":1,"allow_create":false})");

    // The window's label decides before the action does. The same open was accepted from the main
    // window just above.
    EXPECT_EQ(account_action(Json{{"type", "open"}}, "capture"), std::unexpected(std::string("プロジェクト画面から操作してください。")));
    EXPECT_EQ(account_action(Json{{"type", "logout"}}), R"({"kind":"closed","remote_logout_failed":false})");
    EXPECT_FALSE(fs::exists(login_file()));
    // Cancelling with no login left gives the same closed view and no error.
    EXPECT_EQ(account_action(Json{{"type", "cancel"}}), R"({"kind":"closed","remote_logout_failed":false})");
}

TEST_F(WebSync, AccountActionsThatAreNotRead) {
    // A type in the wrong case, a login without its password, a login with an unknown member, a
    // mode in the wrong case, a bare string and an object without a type. Names are matched
    // exactly, and a login takes no member it does not know.
    const Json cases[] = {
        Json{{"type", "Open"}}, Json{{"type", "login"}, {"email", "a@b"}}, Json{{"type", "login"}, {"email", "a@b"}, {"password", "p"}, {"x", 1}},
        Json{{"type", "set_edit_mode"}, {"mode", "Copy"}}, Json("open"), Json{{"kind", "open"}},
    };
    for (const auto& action : cases) {
        auto view = account_action(action);
        EXPECT_FALSE(view.has_value()) << action.dump();
    }
    // The answer repeats the unknown name and lists the accepted ones in a fixed order, so adding
    // an action changes this text.
    EXPECT_EQ(account_action(Json{{"type", "Open"}}),
              std::unexpected(std::string("unknown variant `Open`, expected one of `open`, `settings`, `set_edit_mode`, "
                                          "`login`, `edit`, `save`, `cancel`, `logout`")));
    // A unit variant ignores other members.
    EXPECT_TRUE(account_action(Json{{"type", "cancel"}, {"x", 1}}).has_value());
}

TEST_F(WebSync, AGuestLoginIsLoggedOutAgainAndNotStored) {
    // The password is right, so the service itself accepts the login. The refusal comes from the
    // account being a guest, which is known only after a session exists.
    service.set_state(Json{{"users", Json{{"guest@example.test",
                                           Json{{"password", "pw"}, {"user", Json{{"id", "g1"}, {"display_name", "客"}, {"guest", true}}}}}}}});
    ASSERT_TRUE(account_action(Json{{"type", "open"}}).has_value());
    EXPECT_EQ(account_action(Json{{"type", "login"}, {"email", "guest@example.test"}, {"password", "pw"}}),
              std::unexpected(std::string("登録済みのアカウントでログインしてください。")));
    // That session is ended on the service too. Without this request it would live on there with
    // no stored login left to end it.
    EXPECT_EQ(requests_to(service, "POST", "/api/auth/logout").size(), 1u);
    EXPECT_FALSE(fs::exists(login_file()));
}

TEST_F(WebSync, ExpiredOfflineAndBusy) {
    log_in();
    // The service forgot the session.
    auto stored = authoring::load_login_config(login_file()).value();
    // The file stays readable and keeps its endpoint; only the session in it is unknown to the
    // service. This is what separates an expired login from a missing one.
    stored.cookie = "tessil_session_http=gone";
    ASSERT_TRUE(authoring::save_login_config(stored, login_file()).has_value());
    EXPECT_EQ(account_action(Json{{"type", "open"}}), R"({"kind":"login","expired":true})");
    // A sync has no login view to show, so the same condition comes back as an error with a code
    // in front.
    EXPECT_EQ(sync(Json{{"type", "worlds"}}), std::unexpected(std::string("login_required: Web版にログインしてください。")));

    // Another server's login is never used.
    WebAccount other = make_web_account(login_file(), "http://127.0.0.1:1");
    Json open{{"type", "open"}};
    EXPECT_EQ(web_account_command("main", open, state.activity, other),
              std::unexpected(std::string("CLIで別のサーバーに接続しています。CLIでログアウトしてからやり直してください。")));
    // Now the stored login belongs to the endpoint that this account uses, so the check for
    // another server passes and the call goes on to the network. The test counts on nothing
    // listening at port 1.
    stored.endpoint = "http://127.0.0.1:1";
    ASSERT_TRUE(authoring::save_login_config(stored, login_file()).has_value());
    EXPECT_EQ(web_account_command("main", open, state.activity, other), R"({"kind":"offline"})");
    Json edit{{"type", "edit"}};
    // With the service out of reach, open answers with a view of its own, while edit needs the
    // list of worlds and so fails.
    EXPECT_EQ(web_account_command("main", edit, state.activity, other),
              std::unexpected(std::string("Web版に接続できませんでした。通信環境を確認してください。")));

    // While one caller holds the record, the other is refused at once.
    std::mutex held;
    // Locked before the thread starts. The holder takes the account's mutex first and then blocks
    // on this one, so it keeps the account until the unlock below.
    held.lock();
    std::thread holder([&] {
        std::lock_guard lock(account.shared->mutex);
        std::lock_guard wait(held);
    });
    // Waits until the holder really has the mutex. Without this the calls below could get there
    // first and succeed. A probe that does get the lock gives it back when the lambda returns.
    ASSERT_TRUE(eventually([&] {
        std::unique_lock probe(account.shared->mutex, std::try_to_lock);
        return !probe.owns_lock();
    }));
    // The holder is released only after both calls, so a command that waited for the mutex instead
    // of refusing would hang here.
    EXPECT_EQ(account_action(Json{{"type", "open"}}), std::unexpected(std::string(kWebBusy)));
    EXPECT_EQ(sync(Json{{"type", "worlds"}}), std::unexpected(std::string(kWebBusy)));
    held.unlock();
    holder.join();

    // A relative location would depend on the working directory, so it is refused before any login
    // is looked up.
    WebAccount relative = make_web_account("corvalen/authoring.json", service.endpoint());
    EXPECT_EQ(web_account_command("main", open, state.activity, relative),
              std::unexpected(std::string("認証設定の保存先を確認できませんでした。")));
}

// ---- reading the sync action ----------------------------------------------------------

TEST_F(WebSync, SyncActionReading) {
    struct Case {
        Json action;
        bool read;
    };
    // The rules behind the table: type names are exact, a member of the wrong type or an unknown
    // one is refused, a required world id must be present, and null in an optional member counts
    // as absent. The status case is accepted with a world id because it takes no members and
    // ignores them.
    const Case cases[] = {
        {Json::parse(R"({"type":"status","world_id":"w"})"), true},
        {Json::parse(R"({"type":"versions","world_id":"w","extra":1})"), false},
        {Json::parse(R"({"type":"versions"})"), false},
        {Json::parse(R"({"type":"versions","world_id":3})"), false},
        {Json::parse(R"({"type":"push","create":"true"})"), false},
        {Json::parse(R"({"type":"Pull"})"), false},
        {Json("pull"), false},
        {Json::parse(R"({"type":"push"})"), true},
        {Json::parse(R"({"type":"push","version_id":null,"world_id":null,"create":false,"expected_latest_version_id":null})"), true},
        {Json::parse(R"({"type":"clone","world_id":"w","version_id":null})"), true},
        {Json::parse(R"({"type":"clone"})"), false},
        {Json::parse(R"({"type":"pull","version_id":5})"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_sync::read_action(c.action).has_value(), c.read) << c.action.dump();
    }
    // A push without the member does not create a web world; that has to be asked for.
    const auto push = web_sync::read_action(Json::parse(R"({"type":"push"})"));
    EXPECT_EQ(std::get<web_sync::Push>(*push).create, false);
    // The command answers a fixed text for an action it cannot read and does not say which member
    // was wrong.
    EXPECT_EQ(sync(Json::parse(R"({"type":"versions","world_id":"w","extra":1})")),
              std::unexpected(std::string("Web連携の操作を確認してください。")));
    // "project_id" of another type is dropped: the run then needs one.
    new_project();
    EXPECT_EQ(sync(Json::parse(R"({"type":"pull","project_id":7})")),
              std::unexpected(std::string("プロジェクトを選択してください。")));
    // The action is unreadable as well, yet the answer is about the window: the caller is checked
    // before the action is read.
    EXPECT_EQ(web_sync_command("other", Json("junk"), state, account, active, &dialogs),
              std::unexpected(std::string("プロジェクト画面から操作してください。")));
}

// An action read from the page's text: a member given twice is refused as
// an unknown one is, before anything runs; the unit variants ignore their
// other members, repeated or not.
TEST_F(WebSync, RepeatedActionMembersAreRefusedBeforeAnythingRuns) {
    // The row's own body is called, so the action passes through the same reading of the page's
    // text as in the application.
    const auto row = std::ranges::find(editor_commands(), std::string_view("desktop_web_sync"), &shell::CommandSpec::name);
    ASSERT_NE(row, editor_commands().end());
    // Written as text because a Json value holds a member once, so the repetition would be lost
    // before the command saw it. The last case shows that project_id is checked even for a variant
    // that ignores other members.
    const std::string_view refused_texts[] = {
        R"({"action":{"type":"versions","world_id":"a","world_id":"b"}})",
        R"({"action":{"type":"push","create":false,"create":true}})",
        R"({"action":{"type":"clone","world_id":"a","version_id":null,"version_id":"v"}})",
        R"({"action":{"type":"status","type":"versions","world_id":"a"}})",
        R"({"action":{"type":"status","project_id":"a","project_id":"b"}})",
    };
    for (const auto text : refused_texts) {
        const auto a = call_text(row->body, "desktop_web_sync", text);
        EXPECT_FALSE(a.ok) << text;
        EXPECT_EQ(a.value, Json("Web連携の操作を確認してください。")) << text;
    }
    EXPECT_TRUE(service.requests().empty());
    // Read, and run: with no project open the run itself asks for one.
    const std::string_view read_texts[] = {
        R"({"action":{"type":"status","note":1,"note":2}})",
        R"({"action":{"type":"worlds","note":{"a":1,"a":2}}})",
    };
    for (const auto text : read_texts) {
        // Compares against the reading error alone. What the run answers afterwards does not
        // matter here.
        EXPECT_NE(call_text(row->body, "desktop_web_sync", text).value, Json("Web連携の操作を確認してください。"))
            << text;
    }
}

// ---- the whole road ------------------------------------------------------------------

TEST_F(WebSync, PushCloneAndPullThroughTheService) {
    const Json project = new_project();
    const std::string project_id = project["id"].get<std::string>();
    // Kept for later: cloning makes the clone the open project, and the first one has to be found
    // again.
    const fs::path root = open_root();

    // Without a login: the status of an unlinked project still answers.
    Json status = sync_ok(Json{{"type", "status"}, {"project_id", project_id}});
    // An unlinked project has a status too: no world, no pairs and nothing pending.
    EXPECT_EQ(status["world"], nullptr);
    EXPECT_EQ(status["pairs"], Json::array());
    EXPECT_EQ(status["pending_version_id"], nullptr);
    EXPECT_TRUE(status.contains("local_drafts"));
    EXPECT_EQ(sync(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}}),
              std::unexpected(std::string("login_required: Web版にログインしてください。")));
    // The id that the page sends must be that of the open project, so an action meant for a
    // project closed in the meantime does not hit another one.
    EXPECT_EQ(sync(Json{{"type", "status"}, {"project_id", "another"}}),
              std::unexpected(std::string("選択中のプロジェクトが変わりました。開き直してください。")));
    log_in();
    // A sync sends saved versions and not drafts. The new project has a draft but no version, so
    // there is nothing to send yet.
    EXPECT_EQ(sync(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}}),
              std::unexpected(std::string("送信するバージョンをPCで保存してください。")));
    EXPECT_EQ(sync(Json{{"type", "pull"}, {"project_id", project_id}}),
              std::unexpected(std::string("先にWeb版のワールドと連携してください。")));

    // The first push makes the web world.
    const std::string first = save_version("第一版");
    // The project has no link yet, so the push has to ask for a new web world. Later pushes leave
    // the member out because the link names the world.
    Json pushed = sync_ok(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}});
    const std::string world_id = pushed["world"]["id"].get<std::string>();
    // Each transferred version is remembered as a pair of its local and web side with the
    // direction it took. Later runs use the pairs to tell what has been transferred.
    EXPECT_EQ(pushed["pairs"][0]["local_id"], first);
    EXPECT_EQ(pushed["pairs"][0]["direction"], "upload");
    EXPECT_EQ(link_of(root)->world_id, std::optional<std::string>(world_id));
    // The web world takes its name from the first version pushed.
    EXPECT_EQ(sync_ok(Json{{"type", "worlds"}}), Json::parse(R"([{"id":")" + world_id + R"(","name":"第一版"}])"));
    const Json versions = sync_ok(Json{{"type", "versions"}, {"world_id", world_id}});
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["name"], "第一版");

    // Pushing it again sends nothing.
    service.reset();
    sync_ok(Json{{"type", "push"}, {"project_id", project_id}});
    // The version already has its pair, so the push ends before an upload is asked for.
    EXPECT_TRUE(requests_to(service, "POST", "/api/archive-uploads").empty());

    // A second version whose import answer is lost is settled later
    // without a second upload.
    const std::string second = save_version("第二版");
    // The service does the import and then closes the connection. The program cannot tell this
    // from an import that failed, so it must not report either outcome.
    service.set_fault("POST /api/worlds/" + world_id + "/imports/zip/sync", Json{{"kind", "close_after_work"}});
    EXPECT_EQ(sync(Json{{"type", "push"}, {"project_id", project_id}}),
              std::unexpected(std::string(
                  "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。")));
    status = sync_ok(Json{{"type", "status"}, {"project_id", project_id}});
    // The link keeps the version and its target world as pending. This record is what lets a later
    // push ask for the result instead of sending the ZIP again.
    EXPECT_EQ(status["pending_version_id"], second);
    EXPECT_EQ(status["pending_target_world_id"], world_id);
    service.reset();
    // Now the push finds the import done: the pending entry is cleared and the web world has two
    // versions, with no request to the storage location.
    status = sync_ok(Json{{"type", "push"}, {"project_id", project_id}});
    EXPECT_EQ(status["pending_version_id"], nullptr);
    EXPECT_EQ(status["versions"].size(), 2u);
    EXPECT_TRUE(requests_to(service, "POST", "/storage/").empty());

    // Clone the newest web version into a new project folder.
    const fs::path parent = tmp.path() / "clones";
    fs::create_directories(parent);
    // The answer for the folder dialog has to be ready before the command runs, because the clone
    // asks for its destination.
    dialogs.path(parent);
    const Json cloned = sync_ok(Json{{"type", "clone"}, {"world_id", world_id}});
    ASSERT_TRUE(cloned.is_object());
    const fs::path clone_root = cloned["path"].get<std::string>();
    EXPECT_EQ(clone_root.parent_path(), parent);
    // The clone is opened at once, so the helpers below now act on it and no longer on the first
    // project.
    EXPECT_EQ(open_root(), clone_root);
    const auto clone_link = link_of(clone_root);
    ASSERT_TRUE(clone_link);
    EXPECT_EQ(clone_link->world_id, std::optional<std::string>(world_id));
    // One pair and one version, although the web world has two: a clone brings the newest version
    // without the earlier ones.
    ASSERT_EQ(clone_link->pairs.size(), 1u);
    EXPECT_EQ(clone_link->pairs[0].direction, authoring::PairDirection::Download);
    EXPECT_EQ(open_overview()["versions"].size(), 1u);
    // Neither the chosen folder nor the system's temporary one may keep a working file.
    for (const auto& name : {parent, tmp.path() / "systmp"}) {
        for (const auto& e : fs::directory_iterator(name)) EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
    }

    // The clone adds a version to the web world...
    const std::string clone_id = cloned["id"].get<std::string>();
    // The clone came without a draft, so this takes the branch of save_version that starts one
    // from the cloned version.
    save_version("複製の版");
    status = sync_ok(Json{{"type", "push"}, {"project_id", clone_id}});
    // Two versions from the first project and one from the clone.
    EXPECT_EQ(status["versions"].size(), 3u);

    // ...which the first project pulls.
    dialogs.path(root);
    // Makes the first project the open one again. Its own link still knows two pairs and nothing
    // of the clone's version.
    ok(desktop_open_project, "desktop_open_project");
    // Its newest version went to the web already: nothing is sent.
    service.reset();
    status = sync_ok(Json{{"type", "push"}, {"project_id", project_id}});
    // The web world has moved on since, but with nothing new to send this is not a conflict.
    EXPECT_FALSE(status.contains("conflict"));
    EXPECT_TRUE(requests_to(service, "POST", "/api/archive-uploads").empty());
    status = sync_ok(Json{{"type", "pull"}, {"project_id", project_id}});
    // The two versions that were here plus the one pulled. Its pair is added behind the two
    // uploads, so it is the third, at index 2.
    EXPECT_EQ(status["local_versions"].size(), 3u);
    EXPECT_EQ(status["pairs"].size(), 3u);
    EXPECT_EQ(status["pairs"][2]["direction"], "download");
    EXPECT_EQ(open_overview()["versions"].size(), 3u);
    // Pulled already: nothing is fetched again.
    service.reset();
    sync_ok(Json{{"type", "pull"}, {"project_id", project_id}});
    // A fetch begins with an export request, so none of them means that the pull stopped at the
    // comparison.
    EXPECT_TRUE(requests_to(service, "POST", "/api/exports").empty());

    // Unlink needs no login and forgets the link only.
    ASSERT_EQ(account_action(Json{{"type", "open"}}).has_value(), true);
    // The open just above is needed, because logging out is accepted from the account view.
    ASSERT_EQ(account_action(Json{{"type", "logout"}}).has_value(), true);
    status = sync_ok(Json{{"type", "unlink"}, {"project_id", project_id}});
    EXPECT_EQ(status["world"], nullptr);
    // After unlinking, the answer is shorter than that of a status run, which does list the local
    // drafts.
    EXPECT_FALSE(status.contains("local_drafts"));
    EXPECT_FALSE(fs::exists(root / ".corvalen" / "web-link.json"));
    // The lock file stays behind; only the record of the link is removed.
    EXPECT_TRUE(fs::exists(root / ".corvalen" / "web-link.lock"));
}

TEST_F(WebSync, CloneDestinationsAndTheDialog) {
    log_in();
    const Json detail = Json::parse(R"({"id":"w1","name":"W","can_edit":true,"can_export":true,"versions":[]})");
    service.set_state(Json{{"details", Json{{"w1", detail}}}});
    dialogs.cancel();
    // Closing the dialog is no error: the result is null and no project is made.
    EXPECT_EQ(sync_ok(Json{{"type", "clone"}, {"world_id", "w1"}}), nullptr);
    EXPECT_EQ(dialogs.asked.back().title, "ワールドの保存先フォルダを選択");
    const fs::path parent = tmp.path() / "clones";
    fs::create_directories(parent);
    dialogs.path(parent);
    // The world exists but has no saved version, so there is nothing to clone.
    EXPECT_EQ(sync(Json{{"type", "clone"}, {"world_id", "w1"}}),
              std::unexpected(std::string("Web版でバージョンを保存してから取り込んでください。")));
    EXPECT_TRUE(fs::is_empty(parent));

    // Failures at each later step leave nothing in the chosen folder.
    const fs::path not_a_zip = tmp.path() / "not-a-zip.zip";
    // 5000 bytes that are no archive, served as the export of v1. The steps below thus fail at the
    // latest when the ZIP is read.
    write_file(not_a_zip, std::string(5000, 'x'));
    Json with_version = detail;
    with_version["versions"] = Json::parse(R"([{"id":"v1","name":"一","created_at":1}])");
    service.set_state(Json{{"details", Json{{"w1", with_version}}}, {"archives", Json{{"v1", not_a_zip.string()}}}});
    struct Step {
        Json state;
        Json fault;
        std::string route;
    };
    // In order: the export job fails after waiting, the download breaks off after 10 of 9000
    // bytes, and the download arrives whole but cannot be read.
    const Step steps[] = {
        {Json{{"job_plan", {"queued", "failed"}}}, nullptr, ""},
        {Json{{"job_plan", {"complete"}}}, Json{{"kind", "close_mid_body"}, {"length", 9000}, {"send", 10}}, "download"},
        {Json{{"job_plan", {"complete"}}}, nullptr, ""},  // the ZIP does not read
    };
    for (const auto& step : steps) {
        service.reset();
        service.set_state(step.state);
        if (!step.fault.is_null()) {
            // The fault is tied to a job's number, which the service hands out. An export made
            // here shows the current number, and the clone gets the next: after job-3, the fault
            // is set on job-4. No other export may come between the two.
            auto job = authoring::send_api_request(
                authoring::build_web_client(authoring::load_login_config(login_file()).value()).value(), "POST",
                "/api/exports", Json{{"resource_id", "w1"}, {"version_id", "v1"}});
            const int next = std::stoi(job.value()["id"].get<std::string>().substr(4)) + 1;
            service.set_fault("GET /api/jobs/job-" + std::to_string(next) + "/download", step.fault);
        }
        dialogs.path(parent);
        const auto failed = sync(Json{{"type", "clone"}, {"world_id", "w1"}});
        EXPECT_FALSE(failed.has_value()) << step.state.dump();
        EXPECT_TRUE(fs::is_empty(parent)) << step.state.dump();
    }
    // None of the failed clones became the open project.
    EXPECT_FALSE(has_open_project());

    // A run that ends by an exception answers the fixed text, and its slot
    // is free again.
    dialogs.path(parent, [] { throw std::runtime_error("a fault in the dialog"); });
    EXPECT_EQ(sync(Json{{"type", "clone"}, {"world_id", "w1"}}), std::unexpected(std::string(kWebTaskFailed)));
    // The text null means that the slot is empty. If it stayed taken, later transfers would be
    // refused as busy.
    EXPECT_EQ(write_sync_progress(active), "null");
}

TEST_F(WebSync, ProgressAndCancelOfAPushInFlight) {
    const Json project = new_project();
    const std::string project_id = project["id"].get<std::string>();
    log_in();
    save_version("版");
    EXPECT_EQ(table_call("desktop_sync_progress").json_text(), "null");
    // Keeps the push in flight: the storage location holds the request until release() is called,
    // so the checks below have a running transfer to look at.
    service.set_fault("POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 1}});
    // Written by the pushing thread and read only after its join, so it needs no lock.
    std::expected<Json, std::string> result;
    std::thread pusher([&] { result = sync(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}}); });
    // The first messages of a run concern other steps. Waiting for this one makes sure that the
    // upload itself has begun.
    ASSERT_TRUE(eventually([&] {
        const Json p = Json::parse(table_call("desktop_sync_progress").json_text());
        return p.is_object() && p["message"] == "Webに送信しています";
    }));
    // The record keeps its own member order on the wire.
    const std::string progress = table_call("desktop_sync_progress").json_text();
    // Sizes differ from run to run, so the numbers are taken from the text and put back into the
    // expected one. What this compares is the order and form of the members, which comparing Json
    // values would not show.
    const std::string total = std::to_string(Json::parse(progress)["total"].get<std::uint64_t>());
    EXPECT_EQ(progress, R"({"message":"Webに送信しています","bytes":)" +
                            std::to_string(Json::parse(progress)["bytes"].get<std::uint64_t>()) + R"(,"total":)" + total +
                            R"(,"cancellable":true})");
    // Another run that changes files is refused; a status still runs.
    EXPECT_EQ(sync(Json{{"type", "pull"}, {"project_id", project_id}}), std::unexpected(std::string(kWebBusy)));
    // The version is already noted as pending while its upload still runs, so the note is there
    // even if the program ends midway.
    EXPECT_EQ(sync(Json{{"type", "status"}, {"project_id", project_id}})->at("pending_version_id").is_string(), true);
    EXPECT_TRUE(table_call("desktop_cancel_sync").ok);
    // Lets the held request end so that the service and the pushing thread can finish. The cancel
    // was asked for before this, so the push must end as cancelled and not as sent.
    service.release();
    pusher.join();
    EXPECT_EQ(result, std::unexpected(std::string("cancelled: 送受信をキャンセルしました。")));
    EXPECT_EQ(table_call("desktop_sync_progress").json_text(), "null");
    // A cancelled first attempt stored nothing: the record is gone.
    EXPECT_FALSE(fs::exists(open_root() / ".corvalen" / "web-link.json"));
    // Nothing of the cancelled attempt stands in the way: the same push with create succeeds.
    EXPECT_TRUE(sync(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}}).has_value());
}

// Every file under `root` (relative path) with its bytes. Opening a project
// commits its state anew, so the project file is kept without its commit
// count and time.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders are left out, so an empty one that appears or vanishes goes unnoticed.
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string name = fs::relative(entry.path(), root).string();
        // Both sides of a comparison pass through this same rewriting, so the file's original
        // spacing does not matter, while a change in any other member still shows.
        if (name == ".corvalen/project.json") {
            Json state = Json::parse(bytes);
            state.erase("generation");
            state["world"].erase("updated_at");
            bytes = to_compact_json(state);
        }
        out[name] = std::move(bytes);
    }
    return out;
}

// A storage location that takes the connection and then neither reads nor
// answers would hold the push until the transfer's time limit.
TEST_F(WebSync, CancelEndsAPushWhoseStorageStopsReading) {
    const Json project = new_project();
    const std::string project_id = project["id"].get<std::string>();
    log_in();
    save_version("初版");
    // This push goes through, so the link exists before the one that is cancelled. The cancel must
    // then keep the record, unlike after a first attempt, where it is removed.
    ASSERT_TRUE(sync(Json{{"type", "push"}, {"project_id", project_id}, {"create", true}}).has_value());
    save_version("二版");
    // Taken after the second version is saved, so what differs later can come only from the
    // cancelled push.
    const auto before = files_under(open_root());
    ASSERT_TRUE(before.contains(".corvalen/web-link.json"));
    service.set_fault("POST /storage/upload", Json{{"kind", "hold_body"}, {"at", 1}});

    auto pushed = std::async(std::launch::async, [&] { return sync(Json{{"type", "push"}, {"project_id", project_id}}); });
    // Lets the service go on every way out, also when a fatal check returns early. The future of
    // std::async waits for its task when destroyed, and the task waits for the service. Declared
    // after the future, this object is destroyed before it and so breaks that wait. After get()
    // the future is no longer valid and there is nothing to wait for.
    struct LetGo {
        FakeWebService& service;
        std::future<std::expected<Json, std::string>>& pushed;
        ~LetGo() {
            service.release();
            if (pushed.valid()) pushed.wait();
        }
    } let_go{service, pushed};
    // The whole form is handed over; the storage location reads none of it.
    ASSERT_TRUE(eventually([&] {
        const Json p = Json::parse(table_call("desktop_sync_progress").json_text());
        return p.is_object() && p["message"] == "Webに送信しています" && p["bytes"] == p["total"];
    }));
    // Handing over the last bytes and waiting for the answer are separate steps. The pause gives
    // the push time to reach the waiting, where the cancel has to work too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(table_call("desktop_cancel_sync").ok);
    // The service has not been released here, so the push can end in time only through the cancel.
    // Five seconds is the limit for that.
    ASSERT_EQ(pushed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pushed.get(), std::unexpected(std::string("cancelled: 送受信をキャンセルしました。")));
    EXPECT_EQ(table_call("desktop_sync_progress").json_text(), "null");
    // The ZIP's temporary folder is gone; the project and its link are as
    // they were.
    EXPECT_TRUE(fs::is_empty(tmp.path() / "systmp"));
    const auto after = files_under(open_root());
    // First no file may be new, then none may be missing or changed; either loop alone would
    // overlook the other case.
    for (const auto& [name, bytes] : after) EXPECT_TRUE(before.contains(name)) << name;
    for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(after.contains(name) && after.at(name) == bytes) << name;
    }
}

TEST(SyncRunSlot, OneRunAtATimeAndTheSlotAlwaysEmptiesAgain) {
    Active active;
    auto first = begin_sync_run(active, authoring::new_sync_progress());
    ASSERT_TRUE(first.has_value());
    // The state of a run that has just begun: the total is null until the size is known.
    EXPECT_EQ(write_sync_progress(active), R"({"message":"Web版に接続しています","bytes":0,"total":null,"cancellable":true})");
    // The first guard is still alive, so a second run is refused.
    EXPECT_EQ(begin_sync_run(active, authoring::new_sync_progress()).error(), std::string(kWebBusy));
    try {
        // Moves the guard into this block so that the exception destroys it while unwinding. Left
        // in the outer variable, it would hold the slot until the end of the test.
        auto guard = std::move(*first);
        throw std::runtime_error("a fault inside the run");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(write_sync_progress(active), "null");
    EXPECT_TRUE(begin_sync_run(active, authoring::new_sync_progress()).has_value());
}

TEST(SyncErrorText, Forms) {
    using authoring::make_error;
    // The cancelled code wins over status 401, so a user's cancel is not shown as a lost login.
    EXPECT_EQ(format_sync_error(make_error("cancelled", "送受信をキャンセルしました。", 401)), "cancelled: 送受信をキャンセルしました。");
    // With any other code, as here, 401 means that the login is missing, and the fixed text
    // replaces the error's own message.
    EXPECT_EQ(format_sync_error(make_error("whatever", "x", 401)), "login_required: Web版にログインしてください。");
    EXPECT_EQ(format_sync_error(make_error("login_required", "y")), "login_required: Web版にログインしてください。");
    // This code stays in front of its message, while the plain io_error below gives the message
    // alone.
    EXPECT_EQ(format_sync_error(make_error("account_mismatch", "m")), "account_mismatch: m");
    EXPECT_EQ(format_sync_error(make_error("io_error", "読み書き")), "読み書き");
}

}  // namespace
}  // namespace corvalen::desktop::testing
