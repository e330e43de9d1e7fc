// A session knows the files it wrote or read: a request that finds them as
// they were neither reads nor parses them again, while anything that
// changed them from outside is still seen, in the same clock tick as the
// commit as well: a hand edit in place, another process's commit, a
// journal left behind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/api_internal.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "preview_fixture.h"
#include "test_support.h"

namespace corvalen::local_authoring::testing {
namespace {

bool is_project_file(const std::string& name) {
    return name == "project.json" || name == "world.json" || name == "manifest.json";
}

// Counts the reads of the project file. With `one_tick`, every project file
// looks last changed now and keeps one inode, whatever happens to it: what a
// file system shows of edits in place within the clock tick of a commit.
// Only sizes and bytes can then tell an edit. Otherwise every file looks
// an hour older than it is, so that its stamp has settled, while each
// change still moves its times.
class StampedFileSystem final : public FaultyFileSystem {
public:
    explicit StampedFileSystem(bool one_tick) : one_tick_(one_tick) {}

    int project_reads = 0;

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        if (name == "project.json" && (flags & O_ACCMODE) == O_RDONLY) ++project_reads;
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override {
        auto st = FaultyFileSystem::stat_at(dir_fd, name, follow);
        if (!st || !is_project_file(name)) return st;
        if (one_tick_) {
            st->mtime_sec = st->ctime_sec = now_sec_;
            st->mtime_nsec = st->ctime_nsec = 0;
            st->btime_sec.reset();
            st->btime_nsec.reset();
            st->inode = 1;
        } else {
            st->mtime_sec -= 3600;
            st->ctime_sec -= 3600;
        }
        return st;
    }

private:
    bool one_tick_;
    std::int64_t now_sec_ = static_cast<std::int64_t>(::time(nullptr));
};

// `from` replaced by `to` (of the same length) in the file, written in
// place: the file keeps its inode and its size.
void edit_in_place(const std::filesystem::path& path, std::string_view from, std::string_view to) {
    ASSERT_EQ(from.size(), to.size());
    std::string text = read_text(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    write_text(path, text);
}

Json rename(std::string_view operation_id, std::string_view name) {
    return {{"operation_id", operation_id},
            {"type", "edit.batch"},
            {"payload", {{"operations", Json::array({Json::object({{"type", "object.rename"},
                                                                   {"target_object_id", "object.box"},
                                                                   {"name", name}})})}}}};
}

class SessionKnownFiles : public DraftRoutesTest {
protected:
    void SetUp() override {
        create("既知の世界");
        add_template_box(document(), "object.box", "箱A", "mesh", {0.0, 1.0, 0.0}, {1.0, 1.0, 1.0}, "#808080");
        session.state.drafts[draft]["name"] = "下書きA";
        commit_document();
    }

    // The session's own edit, committed through the entry.
    void rename_box(std::string_view name) {
        ok("POST", "/commands", rename("rename-" + std::to_string(++renames_), name));
    }

    std::string box_name() { return ok("GET", "")["document"]["objects"]["object.box"]["name"].get<std::string>(); }

    // The address of the draft's document in the session's state: a read
    // and parse of the project file makes a new one.
    const Json* document_node() { return &session.state.drafts.at(draft).at("document"); }

    int renames_ = 0;
};

// An edit in place of each of the three files right after the session's
// commit, of the same size and in the same clock tick: every stamp is as
// the commit left it, and the bytes alone show the edit.
TEST_F(SessionKnownFiles, AnEditInPlaceInTheTickOfTheCommitIsSeen) {
    struct Case {
        std::string_view file;
        std::string_view from;  // a text the session's commit just wrote there
        std::string_view to;    // of the same length
        std::string_view seen;  // the draft's name or its box's after the edit, or the refusal's message
    };
    const Case cases[] = {
        {"world.json", "\"箱B\"", "\"箱C\"", "箱C"},
        {".corvalen/project.json", "\"下書きA\"", "\"下書きB\"", "下書きB"},
        {"manifest.json", "tessil-world", "tessil-worle", "manifest.jsonの形式が不正です。"},
    };
    StampedFileSystem fs(true);
    session.fs = &fs;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file));
        rename_box("箱B");
        EXPECT_EQ(box_name(), "箱B");
        edit_in_place(session.root / std::string(c.file), c.from, c.to);
        if (c.file == "manifest.json") {
            EXPECT_EQ(call("GET", "").error().message, c.seen);
        } else if (c.file == "world.json") {
            EXPECT_EQ(box_name(), c.seen);
        } else {
            EXPECT_EQ(ok("GET", "")["name"], c.seen);
        }
    }
}

// Another session's commits, and a journal another process left behind,
// are seen at the next request however alike the stamps look.
TEST_F(SessionKnownFiles, AnotherCommitAndALeftJournalAreSeen) {
    StampedFileSystem fs(true);
    session.fs = &fs;
    rename_box("箱B");

    auto other = open_project_session(session.root);
    ASSERT_TRUE(other.has_value()) << format_local_error(other.error());
    ASSERT_TRUE(handle_api_request(*other, "POST", "/api/worlds/" + world + "/drafts/" + draft + "/commands",
                                   rename("other-1", "箱E")));
    EXPECT_EQ(box_name(), "箱E");

    // The journal of a commit that stopped after the journal's rename: its
    // state is installed before anything else is read.
    std::string journal = read_text(session.root / ".corvalen/project.json");
    const auto at = journal.find("\"箱E\"");
    ASSERT_NE(at, std::string::npos);
    journal.replace(at, std::string_view("\"箱E\"").size(), "\"箱F\"");
    write_text(session.root / ".corvalen/transaction.json", journal);
    EXPECT_EQ(box_name(), "箱F");
    EXPECT_FALSE(std::filesystem::exists(session.root / ".corvalen/transaction.json"));
    EXPECT_EQ(read_json(session.root / "world.json")["document"]["objects"]["object.box"]["name"], "箱F");
}

// After its own commit the session parses nothing: while the stamps are
// fresh each request compares the bytes (reading the project file, never
// parsing it), and once a comparison finds them settled not even that.
TEST_F(SessionKnownFiles, AnUnchangedProjectIsNeitherParsedNorReadAgain) {
    {
        StampedFileSystem fresh(true);
        session.fs = &fresh;
        rename_box("箱B");
        const Json* node = document_node();
        const int reads = fresh.project_reads;
        EXPECT_EQ(box_name(), "箱B");
        EXPECT_EQ(box_name(), "箱B");
        EXPECT_EQ(fresh.project_reads, reads + 2);
        EXPECT_EQ(document_node(), node);
    }
    StampedFileSystem settled(false);
    session.fs = &settled;
    rename_box("箱C");
    const Json* node = document_node();
    EXPECT_EQ(box_name(), "箱C");
    const int reads = settled.project_reads;
    EXPECT_EQ(box_name(), "箱C");
    EXPECT_EQ(box_name(), "箱C");
    EXPECT_EQ(settled.project_reads, reads);
    EXPECT_EQ(document_node(), node);

    // A refused edit leaves the state as the files hold it: still known.
    EXPECT_FALSE(call("POST", "/commands",
                      Json::object({{"operation_id", "bad"}, {"type", "edit.batch"},
                                    {"payload", {{"operations", Json::array({Json::object(
                                                     {{"type", "object.rename"},
                                                      {"target_object_id", "object.none"},
                                                      {"name", "無"}})})}}}})));
    EXPECT_EQ(box_name(), "箱C");
    EXPECT_EQ(settled.project_reads, reads);

    // A hand edit is read and taken in; the state then differs from the
    // files, which are read at every request until the next commit.
    Json package = read_json(session.root / "world.json");
    package["document"]["objects"]["object.box"]["name"] = "手で直した箱";
    write_text(session.root / "world.json", to_pretty_json(package));
    EXPECT_EQ(box_name(), "手で直した箱");
    EXPECT_EQ(box_name(), "手で直した箱");
    EXPECT_EQ(settled.project_reads, reads + 2);
    rename_box("箱G");
    EXPECT_EQ(box_name(), "箱G");
    EXPECT_EQ(box_name(), "箱G");
    EXPECT_EQ(settled.project_reads, reads + 4);
}

// While the session knows its draft's document passes the rules, an edit
// is checked where it wrote. Each refusal is the one the whole check
// gives, code, text and place in the batch, and writes nothing: the same
// command sent again once the session knows nothing refuses the same way.
TEST_F(SessionKnownFiles, AnEditIsRefusedAsTheWholeCheckRefusesIt) {
    const auto batch = [](std::string_view id, Json operation) {
        return Json{{"operation_id", id}, {"type", "edit.batch"},
                    {"payload", {{"operations", Json::array({std::move(operation)})}}}};
    };
    const auto upsert = [](std::string_view collection, Json entity) {
        return Json{{"type", "collection.upsert"}, {"collection", collection}, {"entity", std::move(entity)}};
    };
    const Json gimmick = {{"id", "gimmick.box"},
                          {"title", "箱に入る"},
                          {"trigger", {{"type", "area.entered"}, {"object_id", "object.box"}}},
                          {"capabilities", {{"actions", {"state.set"}}, {"objects", {"object.box"}}}},
                          {"actions", Json::array({{{"type", "state.set"}, {"scope", "session"}, {"key", "入った"}, {"value", 1}}})}};
    ok("POST", "/commands", batch("gimmick", upsert("automations", gimmick)));
    rename_box("箱B");
    ASSERT_TRUE(session.known_files && session.known_files->checked_drafts.contains(draft));

    Json unknown_trigger = gimmick;
    unknown_trigger["id"] = "gimmick.other";
    unknown_trigger["trigger"]["type"] = "nothing";
    struct Case {
        const char* name;
        Json command;
        std::string_view code;
        std::string_view message;  // empty: the sandbox's own text
    };
    const Case cases[] = {
        {"the gimmick's object deleted", batch("d", {{"type", "object.delete"}, {"target_object_id", "object.box"}}),
         "invalid_document", "許可対象Objectがありません"},
        {"a gimmick of an unknown trigger", batch("t", upsert("automations", unknown_trigger)), "invalid_document",
         "未知のtriggerです"},
        {"a physics body of no known type",
         batch("p", {{"type", "object.set_component"}, {"target_object_id", "object.box"}, {"component", "physics"},
                     {"value", {{"body_type", "floating"}}}}),
         "invalid_document", "不正な物理種別です"},
        {"a script that does not compile",
         batch("s", upsert("lua_scripts", {{"id", "lua.broken"}, {"source", "x = = 1"}})), "invalid_lua", ""},
        {"a model the project does not hold",
         batch("m", {{"type", "object.set_component"}, {"target_object_id", "object.box"}, {"component", "model"},
                     {"value", {{"asset_id", "asset_none"}}}}),
         "invalid_request", "配置モデルには検証済みのGLB/glTFまたはVRM 1.0素材を選択してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string files = read_text(session.root / ".corvalen/project.json");
        ASSERT_TRUE(session.known_files && session.known_files->checked_drafts.contains(draft));
        const auto known = call("POST", "/commands", c.command);
        ASSERT_FALSE(known.has_value());
        EXPECT_EQ(known.error().code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(known.error().message, c.message);
        }
        session.known_files.reset();
        const auto whole = call("POST", "/commands", c.command);
        ASSERT_FALSE(whole.has_value());
        EXPECT_EQ(whole.error(), known.error());
        EXPECT_EQ(read_text(session.root / ".corvalen/project.json"), files);
        rename_box("箱" + std::string(c.name));
    }
}

}  // namespace
}  // namespace corvalen::local_authoring::testing
