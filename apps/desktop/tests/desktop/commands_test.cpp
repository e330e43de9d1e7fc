/*
 * Runs the desktop commands and compares their answers, mostly whole error texts, so a change of
 * wording or of the order of checks shows up here. Each test starts from a fresh temporary
 * application folder and state; `ok` and `refused` call one command, and dialog answers are queued
 * before the command that asks for them. Much of what is pinned is order: arguments are read
 * before the install guard, the guard comes before a dialog, and `desktop_request` wants an open
 * project before it looks at the route. Several tests begin with `new_project`, which both opens a
 * project and enters it in the list file.
 */
#include <sys/stat.h>

#include "corvalen/desktop/world_list.h"
#include "desktop_fixture.h"

namespace corvalen::desktop::testing {
namespace {

// Compared as a whole with the refusal, so the wording here and in the commands has to change
// together.
constexpr std::string_view kInstalling = "アプリのインストール・更新中です。完了してから起動してください。";
constexpr std::string_view kNoProject = "制作フォルダを開いてください。";

using Commands = DesktopFixture;

// `at` throws when the key is absent, and `get` throws when the value is not a string, so a
// malformed answer ends the test instead of yielding an empty string.
std::string member(const Json& value, const char* key) { return value.at(key).get<std::string>(); }

// --- status and the project list ----------------------------------------------

TEST_F(Commands, StatusOfAFreshStart) {
    const Json status = ok(desktop_status, "desktop_status");
    EXPECT_EQ(to_compact_json(status), R"({"project":null,"recent_projects":[],"web_configured":false})");
    // Asking for the status only reads: the absent list counts as empty and no file is created for
    // it.
    EXPECT_FALSE(std::filesystem::exists(list_path()));
}

TEST_F(Commands, StatusReportsAvailabilityAndTheConfigurationFile) {
    const Json project = new_project();
    const auto gone = tmp.path() / "gone";
    std::filesystem::create_directories(gone);
    // The new entry goes in front of the one `new_project` registered, which is why the checks
    // below find it at index 0 and the project at index 1.
    ASSERT_TRUE(upsert_world_list_entry(list_path(), {"w_x", "消えた", gone.string()}));
    // Removed only after it was registered, so the entry stays listed but is reported with
    // `available` false.
    std::filesystem::remove(gone);
    write_file(tmp.path() / "config" / "corvalen" / "authoring.json", "{}");

    const Json status = ok(desktop_status, "desktop_status");
    EXPECT_EQ(status["project"]["path"], project["path"]);
    ASSERT_EQ(status["recent_projects"].size(), 2u);
    EXPECT_EQ(to_compact_json(status["recent_projects"][0]),
              R"({"available":false,"id":"w_x","name":"消えた","path":")" + gone.string() + "\"}");
    EXPECT_EQ(status["recent_projects"][1]["available"], true);
    EXPECT_EQ(status["web_configured"], true);

    // A folder bearing the configuration file's name does not count as a configuration: the same
    // path flips `web_configured` back to false.
    std::filesystem::remove(tmp.path() / "config" / "corvalen" / "authoring.json");
    std::filesystem::create_directories(tmp.path() / "config" / "corvalen" / "authoring.json");
    EXPECT_EQ(ok(desktop_status, "desktop_status")["web_configured"], false);
}

TEST_F(Commands, StatusFailsWhenTheListCannotBeRead) {
    // The object itself is complete; the text after it is what makes the list unreadable. The
    // status is refused with the position instead of showing an empty list.
    write_file(list_path(), "{\"recent_projects\":[]} x");
    const std::string text = refused(desktop_status, "desktop_status");
    EXPECT_NE(text.find("at line 1"), std::string::npos) << text;
}

TEST_F(Commands, EveryProjectCommandWaitsForAnInstallingUpdate) {
    // The lock must stay in scope for the whole test; the commands are refused because it is held.
    auto install = lock_for_install(state.activity);
    ASSERT_TRUE(install);
    struct Case {
        shell::CommandBody body;
        const char* command;
        Json args;
    };
    // Several rows carry arguments that are poor in themselves, such as an unlisted folder or a
    // file name without an extension. They still have to meet the installing text first, which
    // shows that the guard runs ahead of the command's own work.
    const Case cases[] = {
        {desktop_status, "desktop_status", Json::object()},
        {desktop_new_project, "desktop_new_project", {{"name", "x"}}},
        {desktop_open_project, "desktop_open_project", Json::object()},
        {desktop_forget_project, "desktop_forget_project", {{"projectPath", "/x"}}},
        {desktop_request, "desktop_request", {{"method", "GET"}, {"path", "/api/assets"}}},
        {desktop_upload, "desktop_upload", Json::object()},
        {desktop_save_json, "desktop_save_json", {{"fileName", "bad"}, {"value", 1}}},
        {desktop_import_zip, "desktop_import_zip", Json::object()},
        {desktop_export_zip, "desktop_export_zip", {{"worldId", "w"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.body, c.command, c.args), kInstalling) << c.command;
    // New, open, import and the others were refused before putting a question to the user.
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(Commands, ArgumentErrorsComeBeforeTheGuard) {
    auto install = lock_for_install(state.activity);
    ASSERT_TRUE(install);
    // 256 is one above the largest u8, 255. The install lock is held here too, yet the argument
    // text comes back, so arguments are decoded before the guard is consulted.
    EXPECT_EQ(refused(desktop_request, "desktop_request", {{"method", "GET"}, {"path", "/a"}, {"bytes", {256}}}),
              "invalid args `bytes` for command `desktop_request`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(refused(desktop_forget_project, "desktop_forget_project"),
              "invalid args `projectPath` for command `desktop_forget_project`: command desktop_forget_project "
              "missing required key projectPath");
}

TEST_F(Commands, MissingStateIsNamed) {
    // The context has dialogs but an empty set of states, so looking up the state fails before the
    // command body can use it.
    shell::ManagedStates none;
    shell::CommandContext bare{&none, &dialogs};
    shell::IpcCall c;
    c.command = "desktop_status";
    EXPECT_EQ(desktop_status(bare, c).value,
              "state not managed for field `state` on command `desktop_status`. You must call `.manage()` before "
              "using this command");
}

TEST_F(Commands, PoisonedStateRefusesEveryLaterCommand) {
    try {
        // The lock is destroyed while the exception unwinds, and that marks the state as poisoned.
        // Catching the exception afterwards does not clear the mark, so later commands get the
        // poisoned text.
        auto lock = lock_desktop_state(state);
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(refused(desktop_status, "desktop_status"), kDesktopStatePoisoned);
    EXPECT_EQ(refused(desktop_request, "desktop_request", {{"method", "GET"}, {"path", "/api/assets"}}),
              kDesktopStatePoisoned);
}

// --- new, open, forget -------------------------------------------------------------

TEST_F(Commands, NewProjectPicksAFolderAndOpensTheProject) {
    // A cancelled folder dialog is a success with a null answer, not an error, and leaves no list
    // file behind.
    dialogs.cancel();
    EXPECT_EQ(ok(desktop_new_project, "desktop_new_project", {{"name", "x"}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(list_path()));

    const Json project = new_project("a/b");
    EXPECT_EQ(project["name"], "a/b");
    // The slash cannot be part of a folder name, so "a/b" gives a folder starting with "ab-",
    // while the project's own name above keeps the slash.
    const std::string folder = std::filesystem::path(member(project, "path")).filename().string();
    EXPECT_TRUE(folder.starts_with("ab-")) << folder;
    EXPECT_TRUE(has_open_project());
    // The cancelled dialog counts as the first request, so the one that picked the folder is at
    // index 1.
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[1].title, "ワールドの保存先フォルダを選択");
    EXPECT_EQ(dialogs.asked[1].kind, shell::DialogKind::PickFolder);
    const auto listed = read_world_list(list_path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, member(project, "path"));
    EXPECT_EQ((*listed)[0].id, member(project, "id"));
    // The list is readable and writable by its owner only, whatever the umask of the test run
    // would otherwise allow.
    struct stat st{};
    ASSERT_EQ(::stat(list_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An empty name is turned down by the store and not by the command, so the folder dialog has
// already been shown once when the refusal arrives.
TEST_F(Commands, NewProjectReportsTheStoreAfterTheDialog) {
    dialogs.path(tmp.path());
    const std::string text = refused(desktop_new_project, "desktop_new_project", {{"name", ""}});
    EXPECT_TRUE(text.starts_with("invalid_request: ")) << text;
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_FALSE(has_open_project());
}

TEST_F(Commands, DialogErrorTextIsTheAnswer) {
    // An error from the dialog facility is passed on word for word, unlike a cancel, which answers
    // null.
    dialogs.answers.push_back({std::unexpected(std::string(shell::kDialogNotLocalPath)), {}});
    EXPECT_EQ(refused(desktop_new_project, "desktop_new_project", {{"name", "x"}}), shell::kDialogNotLocalPath);
}

TEST_F(Commands, OpenByPathUsesTheRegisteredEntry) {
    const Json project = new_project();
    const std::filesystem::path folder = member(project, "path");
    // Forgetting the open project also closes it, but its folder stays on disk; the test goes on
    // to open that same folder again.
    ok(desktop_forget_project, "desktop_forget_project", {{"projectPath", folder.string()}});
    EXPECT_FALSE(has_open_project());
    ASSERT_TRUE(upsert_world_list_entry(list_path(), {"id", "n", folder.string()}));

    // For a folder `w` this spells `w/../w/`. It must match the listed entry after normalising,
    // and the answer carries the plain path.
    const std::string wobbly = (folder.parent_path() / folder.filename() / ".." / folder.filename()).string() + "/";
    const Json opened = ok(desktop_open_project, "desktop_open_project", {{"projectPath", wobbly}});
    EXPECT_EQ(opened["path"], folder.string());
    EXPECT_TRUE(has_open_project());
    // The single request came from `new_project`; opening by path asks nothing.
    EXPECT_TRUE(dialogs.asked.size() == 1u);

    const std::string not_listed = "プロジェクト一覧にないフォルダです。フォルダを選び直してください。";
    // An empty path is a path that is not listed. It does not fall back to the folder dialog as
    // null or an absent argument does.
    EXPECT_EQ(refused(desktop_open_project, "desktop_open_project", {{"projectPath", ""}}), not_listed);
    EXPECT_EQ(refused(desktop_open_project, "desktop_open_project", {{"projectPath", "/elsewhere"}}), not_listed);
}

TEST_F(Commands, OpenWithoutPathAsksAndRegistersAnyProject) {
    const Json project = new_project();
    ok(desktop_forget_project, "desktop_forget_project", {{"projectPath", member(project, "path")}});
    dialogs.cancel();
    // A null `projectPath` is treated like a missing one: the dialog is shown, and cancelling it
    // answers null.
    EXPECT_EQ(ok(desktop_open_project, "desktop_open_project", {{"projectPath", nullptr}}), nullptr);
    EXPECT_EQ(dialogs.asked.back().title, "ワールドの制作フォルダを開く");
    dialogs.path(member(project, "path"));
    EXPECT_EQ(ok(desktop_open_project, "desktop_open_project")["path"], project["path"]);
    // The list was emptied by the forget above, so the one entry shows that a picked project is
    // registered again without having been listed.
    EXPECT_EQ(read_world_list(list_path())->size(), 1u);

    // The temporary root is not a project. The failed open must not close the project opened just
    // before.
    dialogs.path(tmp.path());
    const std::string text = refused(desktop_open_project, "desktop_open_project");
    EXPECT_NE(text.find(": "), std::string::npos);
    EXPECT_TRUE(has_open_project());
}

TEST_F(Commands, ForgetRules) {
    EXPECT_EQ(refused(desktop_forget_project, "desktop_forget_project", {{"projectPath", "relative"}}),
              "一覧から外す制作フォルダの指定が不正です。");
    EXPECT_EQ(refused(desktop_forget_project, "desktop_forget_project", {{"projectPath", ""}}),
              "一覧から外す制作フォルダの指定が不正です。");
    // Forgetting an absolute path that is not listed succeeds quietly and does not create the
    // list. A relative or empty path is an error instead.
    EXPECT_EQ(ok(desktop_forget_project, "desktop_forget_project", {{"projectPath", "/not/listed"}}), nullptr);
    EXPECT_FALSE(std::filesystem::exists(list_path()));
}

// --- request and upload ---------------------------------------------------------------

TEST_F(Commands, RequestNeedsAnOpenProjectThenPassesThrough) {
    // Both the method and the path are nonsense, yet the missing project is what gets reported:
    // the request is not examined until a project is open.
    EXPECT_EQ(refused(desktop_request, "desktop_request", {{"method", "BOGUS"}, {"path", "nonsense"}}), kNoProject);
    const Json project = new_project();
    const Json world =
        ok(desktop_request, "desktop_request", {{"method", "GET"}, {"path", "/api/worlds/" + member(project, "id")}});
    EXPECT_EQ(world["id"], project["id"]);
    EXPECT_EQ(refused(desktop_request, "desktop_request", {{"method", "GET"}, {"path", "/api/nothing"}}),
              "unknown_route: 指定したローカルAPIはありません。");
}

// 800 samples are a tenth of a second at 8 kHz and make a file of 1644 bytes.
std::string wav_bytes() { return wav_of(800); }

// Passes the target path in a header and the content as the raw body, because an upload has no
// JSON arguments.
shell::RawRequest raw_upload(std::string path, std::string bytes) {
    shell::RawRequest raw;
    raw.bytes.assign(bytes.begin(), bytes.end());
    raw.headers["x-corvalen-upload-path"] = std::move(path);
    return raw;
}

TEST_F(Commands, UploadHeaderAndBodyRules) {
    const std::string no_path = "素材の保存先を取得できません。";
    const std::string bad_body = "素材が大きすぎるか、内容を読み込めません。";
    // The header is examined before the body.
    EXPECT_EQ(refused(desktop_upload, "desktop_upload"), no_path);
    // This request breaks both rules, having no path header and a body one byte too long. The path
    // text wins, which proves the order.
    shell::RawRequest huge;
    huge.bytes.resize(kMaxUploadBodyBytes + 1);
    EXPECT_EQ(refused(desktop_upload, "desktop_upload", Json::object(), std::move(huge)), no_path);

    const std::string route = "/api/assets/asset_1/upload";
    // The flag says whether the path is accepted. `route` is 26 bytes, so with the "?" the third
    // path gets limit - 27 letters and ends exactly at the limit; the fourth has one letter more
    // and is refused. The others show that non-ASCII and control characters, empty or extra
    // segments and routes other than an asset upload are turned down.
    const std::pair<std::string, bool> paths[] = {
        {route, true},
        {route + "?part=1", true},
        {"/api/assets/asset_1/upload" + std::string(kMaxUploadPathBytes - route.size() - 1, 'q').insert(0, "?"),
         true},
        {"/api/assets/asset_1/upload" + std::string(kMaxUploadPathBytes - route.size(), 'q').insert(0, "?"), false},
        {"/api/assets/素材/upload", false},
        {"/api/assets/a\x01/upload", false},
        {"/api/worlds/w/drafts/d/save", false},
        {"/api/assets/upload-intents", false},
        {"/api/assets/a/b/upload", false},
        {"/api/assets//upload", false},
        {"assets/asset_1/upload", false},
    };
    for (const auto& [path, passes] : paths) {
        const std::string text =
            refused(desktop_upload, "desktop_upload", Json::object(), raw_upload(path, std::string(3, 'x')));
        if (passes) {
            // No project is open in this test, so this text means that the path and the body both
            // passed and only the later project check stopped the upload.
            EXPECT_EQ(text, kNoProject) << path.size();
        } else {
            EXPECT_EQ(text, no_path) << path;
        }
    }
    // Guards the arithmetic of the table: without it a wrong length could pass unnoticed as a
    // merely short path.
    EXPECT_EQ(paths[2].first.size(), kMaxUploadPathBytes);

    // The body limit is inclusive: exactly the limit passes on to the project check, one byte more
    // is refused as a body.
    auto at_limit = raw_upload(route, "");
    at_limit.bytes.resize(kMaxUploadBodyBytes);
    EXPECT_EQ(refused(desktop_upload, "desktop_upload", Json::object(), std::move(at_limit)), kNoProject);
    auto over = raw_upload(route, "");
    over.bytes.resize(kMaxUploadBodyBytes + 1);
    EXPECT_EQ(refused(desktop_upload, "desktop_upload", Json::object(), std::move(over)), bad_body);
    // JSON arguments only: no raw body at all.
    shell::IpcCall c;
    c.command = "desktop_upload";
    EXPECT_EQ(desktop_upload(context, c).value, no_path);
}

// The three calls depend on each other: the intent yields the id, the upload sends the bytes for
// that id, and only then can completing it report "ready".
TEST_F(Commands, UploadStoresTheBytesOfAnAsset) {
    new_project();
    const std::string wav = wav_bytes();
    const Json intent = ok(desktop_request, "desktop_request",
                           {{"method", "POST"},
                            {"path", "/api/assets/upload-intents"},
                            {"body", {{"name", "beep"}, {"kind", "audio"}, {"mime_type", "audio/wav"}, {"size", wav.size()}}}});
    const std::string id = member(intent, "id");
    ok(desktop_upload, "desktop_upload", Json::object(), raw_upload("/api/assets/" + id + "/upload", wav));
    const Json done = ok(desktop_request, "desktop_request", {{"method", "POST"}, {"path", "/api/assets/" + id + "/complete"}});
    EXPECT_EQ(done["status"], "ready");
}

// --- the rows of the other subsystems ---------------------------------------------

TEST_F(Commands, TableRowsReadTheirArgumentsFirst) {
    const auto table = editor_commands();
    // The result of the search is dereferenced unchecked, so a name passed here must exist in the
    // table.
    auto row = [&](std::string_view name) {
        return std::ranges::find(table, name, &shell::CommandSpec::name)->body;
    };
    EXPECT_EQ(refused(row("desktop_web_sync"), "desktop_web_sync"),
              "invalid args `action` for command `desktop_web_sync`: command desktop_web_sync missing required key action");
    // `expectedVersion` is supplied so that reading gets past it and stops at the next argument.
    // No update is started, because the arguments are read first.
    EXPECT_EQ(refused(row("desktop_update_install"), "desktop_update_install", {{"expectedVersion", "1"}}),
              "invalid args `safeToRestart` for command `desktop_update_install`: command desktop_update_install "
              "missing required key safeToRestart");
    // The web rows need the account and run-slot states the GUI manages.
    EXPECT_EQ(refused(row("desktop_sync_progress"), "desktop_sync_progress"),
              "state not managed for field `active` on command `desktop_sync_progress`. You must call `.manage()` "
              "before using this command");
}

}  // namespace
}  // namespace corvalen::desktop::testing
