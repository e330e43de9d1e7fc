/*
 * Drives the desktop commands that ask through a dialog (JSON save, ZIP export and ZIP import),
 * and then the setup function, against real files under the fixture's temporary folder. A test
 * queues its dialog answers with dialogs.path or dialogs.cancel before it runs a command, and the
 * order must match the order in which the command asks. The commands go through call, ok or
 * refused, and dialogs.asked records the dialogs that were shown, so a test can also prove that
 * none was. Several tests then list the folder to show that no temporary file stayed behind.
 */
#include <sys/stat.h>

#include "corvalen/desktop/gui_app.h"
#include "corvalen/desktop/world_list.h"
#include "desktop_fixture.h"

namespace corvalen::desktop::testing {
namespace {

using DialogCommands = DesktopFixture;

// Sorted because directory_iterator gives no fixed order, so callers can compare with a literal
// list. It looks one level deep and counts folders as well as files, so a leftover of either kind
// breaks the comparison.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// --- save as JSON ---------------------------------------------------------------------

TEST_F(DialogCommands, SaveFileNameRules) {
    const std::string bad = "保存するファイル名が不正です。";
    const std::string ends = ".json";
    // The limit counts the whole name in bytes, ending included: filling up to
    // kMaxSaveFileNameBytes minus 5 and adding ".json" lands exactly on it, and one more "a" is
    // refused. The last row passes its length of 8 because a plain literal would stop at the NUL
    // and become "a", which fails for lacking the ending instead.
    const std::pair<std::string, bool> cases[] = {
        {"a.json", true},
        {".json", true},
        {"部品.json", true},
        {std::string(kMaxSaveFileNameBytes - ends.size(), 'a') + ends, true},
        {std::string(kMaxSaveFileNameBytes - ends.size() + 1, 'a') + ends, false},
        {"", false},
        {"a.JSON", false},
        {"a.json.txt", false},
        {"json", false},
        {"a/b.json", false},
        {"a\\b.json", false},
        {std::string("a\0b.json", 8), false},
    };
    for (const auto& [name, passes] : cases) {
        // Cleared for each case so that the count below belongs to this name alone.
        dialogs.asked.clear();
        dialogs.cancel();
        auto a = call(desktop_save_json, "desktop_save_json", {{"fileName", name}, {"value", 1}});
        if (passes) {
            // A cancelled dialog is a success with a null value, not an error, so a good name can
            // be tested without writing a file.
            EXPECT_TRUE(a.ok && a.value.is_null()) << name;
            EXPECT_EQ(dialogs.asked.size(), 1u) << name;
        } else {
            EXPECT_EQ(a.value, bad) << name;
            EXPECT_TRUE(dialogs.asked.empty()) << name;
            // A refused name never reaches the dialog, so its queued cancel is still there and
            // would otherwise be carried into the next case.
            dialogs.answers.clear();
        }
    }
}

TEST_F(DialogCommands, SaveWritesPrettyJsonReplacingTheFileWithOwnerOnlyMode) {
    const auto target = tmp.path() / "out" / "part.json";
    write_file(target, "old");
    dialogs.path(target);
    // The keys are given out of order (b, a, n and k, e) so that the expected text shows them
    // sorted at both levels.
    const Json value = Json::parse(R"({"b":[],"a":{"k":"値","e":{}},"n":[1,2.5]})");
    const Json result = ok(desktop_save_json, "desktop_save_json", {{"fileName", "部品.json"}, {"value", value}});
    const std::string text = read_file(target);
    // Two-space indent, empty containers kept on one line, non-ASCII text unescaped and no newline
    // at the end.
    EXPECT_EQ(text, "{\n  \"a\": {\n    \"e\": {},\n    \"k\": \"値\"\n  },\n  \"b\": [],\n  \"n\": [\n    1,\n    2.5\n  ]\n}");
    // "bytes" is the UTF-8 size, not the character count: this text has 82 characters but 84
    // bytes, as 値 takes three.
    EXPECT_EQ(to_compact_json(result),
              "{\"bytes\":" + std::to_string(text.size()) + ",\"path\":\"" + target.string() + "\"}");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"part.json"});
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, "部品を書き出す");
    // The requested name is only the dialog's proposal. The file is written to the path the dialog
    // returned, here part.json.
    EXPECT_EQ(dialogs.asked[0].proposed_name, "部品.json");
    ASSERT_EQ(dialogs.asked[0].filters.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].filters[0].name, "JSON");
    EXPECT_EQ(dialogs.asked[0].filters[0].extensions, std::vector<std::string>{"json"});
}

TEST_F(DialogCommands, SaveFailuresLeaveTheTargetAlone) {
    // A relative answer is refused, since it would depend on the process's working directory.
    dialogs.path("part.json");
    EXPECT_EQ(refused(desktop_save_json, "desktop_save_json", {{"fileName", "a.json"}, {"value", 1}}),
              "保存先が不正です。");
    const auto missing = tmp.path() / "no-such-folder" / "part.json";
    dialogs.path(missing);
    const std::string text = refused(desktop_save_json, "desktop_save_json", {{"fileName", "a.json"}, {"value", 1}});
    // The message names only the missing folder, not its full path, and the folder is not created.
    EXPECT_EQ(text, "「no-such-folder」が見つかりません。");
    // The destination is a folder: the rename fails and the temporary file goes.
    const auto folder = tmp.path() / "taken";
    std::filesystem::create_directories(folder / "inside");
    dialogs.path(folder);
    const std::string persist =
        refused(desktop_save_json, "desktop_save_json", {{"fileName", "a.json"}, {"value", 1}});
    EXPECT_EQ(persist, "保存できませんでした。「taken」はフォルダです。");
    // Covers all three refusals at once: no part.json, no created folder and no temporary file.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"data", "taken"}));
}

TEST_F(DialogCommands, SaveSizeLimitBothSides) {
    // Rendering 272 MiB in a test takes too long; the bound itself is
    // checked on the finished text's size.
    EXPECT_TRUE(json_save_size_fits(kMaxSaveJsonBytes));
    // The limit is inclusive: a text of exactly kMaxSaveJsonBytes still fits.
    EXPECT_FALSE(json_save_size_fits(kMaxSaveJsonBytes + 1));
}

// --- world ZIP ------------------------------------------------------------------------------

TEST_F(DialogCommands, ExportChecksTheWorldBeforeAndAfterTheDialog) {
    EXPECT_EQ(refused(desktop_export_zip, "desktop_export_zip", {{"worldId", "w"}}), "制作フォルダを開いてください。");
    const Json first = new_project("一つ目");
    const std::string id = first["id"].get<std::string>();
    EXPECT_EQ(refused(desktop_export_zip, "desktop_export_zip", {{"worldId", "other"}}),
              "ワールドが切り替わりました。書き出しをやり直してください。");
    // The one dialog is the folder choice made by new_project, so both refused exports stopped
    // before asking for a target.
    EXPECT_EQ(dialogs.asked.size(), 1u);

    // Another project opened while the save dialog is open.
    const auto target = tmp.path() / "first.zip";
    const auto second_parent = tmp.path() / "second";
    std::filesystem::create_directories(second_parent);
    // The callback runs while the export's dialog is being answered. It queues second_parent
    // itself because desktop_new_project asks for a folder of its own.
    dialogs.path(target, [&] {
        dialogs.path(second_parent);
        auto a = call(desktop_new_project, "desktop_new_project", {{"name", "二つ目"}});
        ASSERT_TRUE(a.ok);
    });
    // The id matched before the dialog, so this refusal comes from comparing it again afterwards.
    // Without that second check the newly opened world would be written under the first one's
    // name.
    EXPECT_EQ(refused(desktop_export_zip, "desktop_export_zip", {{"worldId", id}}), "ワールドが切り替わりました。");
    EXPECT_FALSE(std::filesystem::exists(target));
    // Index 0 is new_project's dialog and index 1 the export's, recorded before the nested project
    // dialog.
    EXPECT_EQ(dialogs.asked[1].title, "素材込みZIPを書き出す");
    EXPECT_EQ(dialogs.asked[1].proposed_name, "一つ目.zip");
    EXPECT_EQ(dialogs.asked[1].filters[0].name, "ワールドZIP");
}

TEST_F(DialogCommands, ExportWritesAndReplacesAConfirmedFile) {
    const Json project = new_project();
    const std::string id = project["id"].get<std::string>();
    const auto target = tmp.path() / "out.zip";
    dialogs.cancel();
    EXPECT_EQ(ok(desktop_export_zip, "desktop_export_zip", {{"worldId", id}}), nullptr);

    dialogs.path(target);
    // A null versionId is accepted just like a missing one.
    const Json summary = ok(desktop_export_zip, "desktop_export_zip", {{"worldId", id}, {"versionId", nullptr}});
    EXPECT_EQ(summary["path"], target.string());
    const std::string first = read_file(target);
    // These four bytes are the signature of a ZIP local file header.
    EXPECT_TRUE(first.starts_with("PK\x03\x04"));

    // The dialog confirmed replacing it: the new archive takes its place.
    write_file(target, "old bytes");
    dialogs.path(target);
    const Json again = ok(desktop_export_zip, "desktop_export_zip", {{"worldId", id}});
    EXPECT_EQ(again["path"], target.string());
    EXPECT_TRUE(read_file(target).starts_with("PK\x03\x04"));
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"data", "out.zip", "worlds"}));

    // A failing export leaves the old file as it was.
    write_file(target, "old bytes");
    dialogs.path(target);
    // Naming both a version and a draft is what makes this request invalid.
    const std::string text = refused(desktop_export_zip, "desktop_export_zip",
                                     {{"worldId", id}, {"versionId", "v"}, {"draftId", "d"}});
    EXPECT_TRUE(text.starts_with("invalid_request: ")) << text;
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"data", "out.zip", "worlds"}));
}

TEST_F(DialogCommands, ImportUnpacksRegistersAndOpens) {
    const Json project = new_project("森");
    // The dot inside the name matters: only the final ".zip" may be removed, so the imported
    // folder starts with "森の村.v1-" and not "森の村-".
    const auto zip = tmp.path() / "森の村.v1.zip";
    dialogs.path(zip);
    ok(desktop_export_zip, "desktop_export_zip", {{"worldId", project["id"]}});

    dialogs.cancel();
    EXPECT_EQ(ok(desktop_import_zip, "desktop_import_zip"), nullptr);
    dialogs.path(zip);
    // Import asks twice, first for the archive and then for the parent folder. Cancelling at
    // either step gives null.
    dialogs.cancel();
    EXPECT_EQ(ok(desktop_import_zip, "desktop_import_zip"), nullptr);

    const auto parent = tmp.path() / "imports";
    std::filesystem::create_directories(parent);
    dialogs.path(zip);
    dialogs.path(parent);
    const Json imported = ok(desktop_import_zip, "desktop_import_zip");
    const std::string folder = std::filesystem::path(imported["path"].get<std::string>()).filename().string();
    EXPECT_TRUE(folder.starts_with("森の村.v1-")) << folder;
    EXPECT_EQ(ok(desktop_status, "desktop_status")["project"]["path"], imported["path"]);
    EXPECT_EQ(read_world_list(list_path())->front().path, imported["path"]);
    // Counted from the end because the export and the cancelled imports have already recorded
    // dialogs.
    const auto n = dialogs.asked.size();
    EXPECT_EQ(dialogs.asked[n - 2].title, "ワールドZIPを取り込む");
    EXPECT_EQ(dialogs.asked[n - 2].kind, shell::DialogKind::OpenFile);
    EXPECT_EQ(dialogs.asked[n - 1].title, "取り込むワールドの保存先を選択");

    // A broken archive leaves the open project open.
    write_file(tmp.path() / ".zip", "not a zip");
    dialogs.path(tmp.path() / ".zip");
    dialogs.path(parent);
    const std::string text = refused(desktop_import_zip, "desktop_import_zip");
    EXPECT_NE(text.find(": "), std::string::npos);
    EXPECT_EQ(ok(desktop_status, "desktop_status")["project"]["path"], imported["path"]);
}

// --- the setup hook -----------------------------------------------------------------------

TEST_F(DialogCommands, SetupOpensAndRegistersTheProjectFolder) {
    const std::string folder = new_project()["path"].get<std::string>();
    // Takes the folder off the list first, so that finding it there later proves that setup
    // registered it.
    ok(desktop_forget_project, "desktop_forget_project", {{"projectPath", folder}});

    shell::ManagedStates managed;
    const std::vector<std::string> args{"--project", folder};
    ASSERT_TRUE(setup_desktop_app(managed, state.activity, args));
    const DesktopState* installed = managed.find<DesktopState>();
    ASSERT_NE(installed, nullptr);
    auto lock = lock_desktop_state(*installed);
    ASSERT_TRUE(lock);
    ASSERT_TRUE((*lock)->open);
    EXPECT_EQ((*lock)->open->root, folder);
    EXPECT_EQ((*lock)->list_path, list_path());
    // Registration has to show both in the state held in memory and in the list file on disk.
    ASSERT_EQ((*lock)->projects.size(), 1u);
    EXPECT_EQ(read_world_list(list_path())->front().path, folder);
}

TEST_F(DialogCommands, SetupFailures) {
    // Shared by all the calls below, so the null check after the first two shows that a failed
    // setup installs no state.
    shell::ManagedStates managed;
    EXPECT_EQ(setup_desktop_app(managed, state.activity, std::vector<std::string>{"--project"}).error(),
              "--project requires a folder");
    const auto plain = tmp.path() / "plain";
    std::filesystem::create_directories(plain);
    const auto not_project = setup_desktop_app(managed, state.activity, std::vector<std::string>{"--project", plain});
    ASSERT_FALSE(not_project);
    EXPECT_TRUE(not_project.error().starts_with("Error { code: \"")) << not_project.error();
    EXPECT_EQ(managed.find<DesktopState>(), nullptr);

    // A list that cannot be re-read fails the start instead of dropping the
    // project silently.
    const std::string folder = new_project()["path"].get<std::string>();
    // Valid JSON, yet not a form the list reader accepts, as the refusal below shows.
    write_file(list_path(), "[]");
    const auto unreadable = setup_desktop_app(managed, state.activity, std::vector<std::string>{"--project", folder});
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.error().empty());

    // Without --project an unreadable list is an empty one.
    ASSERT_TRUE(setup_desktop_app(managed, state.activity, std::vector<std::string>{}));
    // The list file still holds "[]", the same content that made the start with --project fail.
    auto lock = lock_desktop_state(*managed.find<DesktopState>());
    EXPECT_TRUE((*lock)->projects.empty());
    EXPECT_FALSE((*lock)->open);
}

}  // namespace
}  // namespace corvalen::desktop::testing
