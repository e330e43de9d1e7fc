// MCP tools that take a relative path, run while another thread keeps
// swapping a folder on that path for a symbolic link to a folder outside the
// allowed one. Nothing outside may be read, opened, created or changed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

namespace fs = std::filesystem;
using testing::kPixelPng;
using testing::TempDir;
using testing::write_text;

// Another 1x1 RGBA PNG, of another colour: the bytes that lie outside.
const std::string kOutsidePng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\x10\x68\xf8\xf0"
    "\x1f\x00\x04\xa4\x02\x80\xf6\x1b\x7a\xc2\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// Reads in binary mode so that contents can be compared byte for byte. A file that cannot be
// opened gives an empty string, so a caller that needs the file must check for that.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Keeps turning `folder/name` (by default "sub") from a real folder into a
// link to `outside` and back, with short random pauses, until it is dropped;
// it is then the real folder again.
class FolderSwapper {
public:
    // The folder to swap must already exist. With "world/w" and the default name, the three paths
    // are sub, sub-real and sub-link, all in one folder, so each swap is a plain rename. The
    // thread starts only once the link exists. Pass `outside` as an absolute path, because a
    // relative link target is resolved from the link's own folder.
    FolderSwapper(const fs::path& folder, const fs::path& outside, const std::string& name = "sub")
        : swapped_(folder / name), real_(folder / (name + "-real")), link_(folder / (name + "-link")) {
        fs::create_directory_symlink(outside, link_);
        thread_ = std::thread([this] { run(); });
    }
    // Joins the thread before touching the link. The flag is read only at the top of a cycle, so
    // the thread ends after its last two renames have put the real folder back.
    ~FolderSwapper() {
        stopping_ = true;
        thread_.join();
        std::error_code ignored;
        // Removes the link itself; the folder it points to is left alone.
        fs::remove(link_, ignored);
    }
    // The thread works through this object's address, so the object must stay where it was built.
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

private:
    void run() {
        // A fixed seed repeats the same sequence of pauses in each run, though how the two threads
        // interleave still varies.
        std::minstd_rand random(60);
        std::uniform_int_distribution<int> pause_us(0, 200);
        std::error_code ignored;
        const auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random))); };
        // One cycle moves sub to sub-real, then sub-link to sub, pauses, and undoes both. Between
        // the two renames of each pair the path does not exist at all, so a tool can meet the real
        // folder, the link or nothing. Errors go to `ignored` because an exception leaving the
        // thread would end the whole test program.
        while (!stopping_) {
            fs::rename(swapped_, real_, ignored);
            fs::rename(link_, swapped_, ignored);
            pause();
            fs::rename(swapped_, link_, ignored);
            fs::rename(real_, swapped_, ignored);
            pause();
        }
    }

    fs::path swapped_;
    fs::path real_;
    fs::path link_;
    // Atomic because the destructor sets it on one thread while the loop reads it on another.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Use it only on an answer that has a value: reading a const Json by key requires the key to be
// there.
Json result_of(const Json& answer) { return answer["structuredContent"]["result"]; }

// Tells the two files apart by content hash. Both have the same name under the swapped path, so an
// upload that followed the link would succeed and give itself away only by its hash.
TEST(FolderSwap, UploadNeverReadsTheFileBehindASwappedFolder) {
    TempDir dir;
    ASSERT_TRUE(create_project_session(dir / "world", "内側"));
    fs::create_directories(dir / "world/w/sub");
    fs::create_directories(dir / "outside");
    write_text(dir / "world/w/sub/ok.png", kPixelPng);
    write_text(dir / "outside/ok.png", kOutsidePng);
    auto connection = open_mcp_project((dir / "world").native(), folder_project_store());
    ASSERT_TRUE(connection.has_value()) << connection.error().message;
    const Json args{{"relative_path", "w/sub/ok.png"}, {"name", "点"}, {"kind", "image"}, {"mime_type", "image/png"}};

    // The outside file's hash, as an upload of the same bytes records it.
    write_text(dir / "world/copy.png", kOutsidePng);
    Json copy_args = args;
    copy_args["relative_path"] = "copy.png";
    auto copied = call_mcp_tool(*connection, "upload_asset", copy_args);
    ASSERT_TRUE(copied.has_value()) << copied.error().message;
    const Json outside_hash = result_of(*copied)["content_hash"];
    // Without this check a missing hash would be null, and the comparisons below would hold for
    // any upload and prove nothing.
    ASSERT_TRUE(outside_hash.is_string());

    int uploaded = 0;
    {
        // The inner block ends the swapping before the upload that follows, which must find the
        // real folder in place.
        FolderSwapper swapper(dir / "world/w", dir / "outside");
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto answer = call_mcp_tool(*connection, "upload_asset", args);
            // A refusal is a fair outcome while the path is missing or is a link, so only the
            // uploads that succeed are judged.
            if (!answer.has_value()) continue;
            ++uploaded;
            EXPECT_NE(result_of(*answer)["content_hash"], outside_hash) << "attempt " << attempt;
        }
    }
    // With the folder left alone the same upload works.
    auto settled = call_mcp_tool(*connection, "upload_asset", args);
    // Guards against a tool that passes the loop simply by refusing everything.
    ASSERT_TRUE(settled.has_value()) << settled.error().message;
    EXPECT_NE(result_of(*settled)["content_hash"], outside_hash);
    // The count goes into the test report and is not asserted, because how many calls succeed
    // depends on timing.
    RecordProperty("uploads_during_swaps", uploaded);
}

// Exports to a path below the swapped folder and then looks at both sides: the outside folder must
// be empty, and the inside one may hold only files with the requested names.
TEST(FolderSwap, ExportWritesNothingBehindASwappedFolder) {
    TempDir dir;
    auto created = create_project_session(dir / "world", "内側");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const std::string draft_id = created->state.active_draft_id;
    // The subfolder d exists on both sides, so an export that followed the link would find a
    // folder to write into and would not fail for lack of one.
    fs::create_directories(dir / "world/w/sub/d");
    fs::create_directories(dir / "outside/d");
    auto connection = open_mcp_project((dir / "world").native(), folder_project_store());
    ASSERT_TRUE(connection.has_value()) << connection.error().message;

    int exported = 0;
    {
        FolderSwapper swapper(dir / "world/w", dir / "outside");
        for (int attempt = 0; attempt < 150; ++attempt) {
            // Each attempt has its own file name, so an export cannot meet the file left by an
            // earlier one.
            const Json args{{"relative_path", "w/sub/d/out-" + std::to_string(attempt) + ".zip"}, {"draft_id", draft_id}};
            if (call_mcp_tool(*connection, "export_zip", args).has_value()) ++exported;
        }
    }
    // Checked after the swapper is gone, when w/sub is the real folder again and the listing below
    // reads the inside.
    EXPECT_TRUE(fs::is_empty(dir / "outside/d"));
    // Every file left inside is a finished archive, no staging leftover.
    for (const auto& entry : fs::directory_iterator(dir / "world/w/sub/d")) {
        EXPECT_TRUE(entry.path().filename().native().starts_with("out-")) << entry.path();
    }
    RecordProperty("exports_during_swaps", exported);
}

// The local API's asset content read, with the project's assets folder
// swapped for a link to a folder holding a file of the same name.
TEST(FolderSwap, AssetContentNeverComesFromBehindASwappedAssetsFolder) {
    TempDir dir;
    ASSERT_TRUE(create_project_session(dir / "world", "内側"));
    write_text(dir / "world/ok.png", kPixelPng);
    std::string asset_id;
    {
        // Uploads one asset before any swapping, to get a stored file and the id to read it by.
        // The connection is closed at the end of this block, before the session below is opened.
        auto connection = open_mcp_project((dir / "world").native(), folder_project_store());
        ASSERT_TRUE(connection.has_value()) << connection.error().message;
        auto uploaded = call_mcp_tool(*connection, "upload_asset",
                                      Json{{"relative_path", "ok.png"}, {"name", "点"}, {"kind", "image"},
                                           {"mime_type", "image/png"}});
        ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
        asset_id = result_of(*uploaded)["id"].get<std::string>();
    }
    fs::create_directories(dir / "outside");
    // The test does not assume what name the stored file has: it gives each file in assets a twin
    // of the same name outside, with other bytes.
    for (const auto& entry : fs::directory_iterator(dir / "world/assets")) {
        write_text(dir / "outside" / entry.path().filename(), kOutsidePng);
    }
    // Opened before the swapping starts, so the loop exercises only the reading of the content.
    auto session = open_project_session(dir / "world");
    ASSERT_TRUE(session.has_value()) << session.error().message;

    {
        // Here the swapped folder is assets itself, directly inside the project, and not a folder
        // above it.
        FolderSwapper swapper(dir / "world", dir / "outside", "assets");
        for (int attempt = 0; attempt < 300; ++attempt) {
            auto content = read_asset_content(*session, asset_id);
            if (!content) continue;
            // Compares the full bytes, so content from the twin outside, or content cut short,
            // fails the test.
            EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), kPixelPng) << "attempt " << attempt;
        }
    }
    auto settled = read_asset_content(*session, asset_id);
    ASSERT_TRUE(settled.has_value()) << settled.error().message;
    EXPECT_EQ(std::string(settled->bytes.begin(), settled->bytes.end()), kPixelPng);
}

// Workspace scope: a project below a swapped folder, and one of the same
// name outside.
class WorkspaceFolderSwap : public ::testing::Test {
protected:
    // Lays out two projects, both called proj in their folders, one below ws/w/sub and one in
    // outside. Through the link, w/sub/proj leads to the second. Their names, 内側 and 外側, show
    // which one an answer came from. A fatal failure here keeps the test body from running.
    void SetUp() override {
        fs::create_directories(dir / "ws/w/sub");
        fs::create_directories(dir / "outside");
        ASSERT_TRUE(create_project_session(dir / "ws/w/sub/proj", "内側"));
        ASSERT_TRUE(create_project_session(dir / "outside/proj", "外側"));
        outside_state = read_bytes(dir / "outside/proj/.corvalen/project.json");
        // read_bytes gives an empty string for a missing file, so without this the comparison in
        // TearDown could match two failed reads.
        ASSERT_FALSE(outside_state.empty());
        auto opened = open_mcp_workspace((dir / "ws").native(), folder_project_store());
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        connection.emplace(std::move(*opened));
    }
    // Runs after the test body has returned, and so after its swapper has been joined and its link
    // removed.
    void TearDown() override {
        // Nothing outside was added or changed.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "outside")) names.push_back(entry.path().filename());
        // Compares the whole list, so a project added outside and the loss of the existing one
        // both fail.
        EXPECT_EQ(names, std::vector<std::string>{"proj"});
        EXPECT_EQ(read_bytes(dir / "outside/proj/.corvalen/project.json"), outside_state);
    }
    std::expected<Json, LocalApiError> call(std::string_view name, const Json& arguments) {
        return call_mcp_tool(*connection, name, arguments);
    }
    // Checks the name as well as the path: an answer could report the path inside and still carry
    // what was read from the project outside.
    void expect_inside(const Json& described, const std::string& where) {
        EXPECT_EQ(described["project"]["name"], "内側") << where;
        EXPECT_EQ(described["project"]["path"], (dir / "ws/w/sub/proj").native()) << where;
    }

    // Declared before the connection, and so destroyed after it: the folders are still there while
    // the connection closes.
    TempDir dir;
    std::string outside_state;
    // Empty until SetUp has opened the workspace, since the fixture is constructed before there is
    // a folder to open.
    std::optional<McpConnection> connection;
};

// Opens by relative path during the swaps. An open may be refused, but one that succeeds must
// describe the project inside.
TEST_F(WorkspaceFolderSwap, OpenSelectsOnlyTheProjectInside) {
    int opened = 0;
    {
        FolderSwapper swapper(dir / "ws/w", dir / "outside");
        for (int attempt = 0; attempt < 150; ++attempt) {
            auto answer = call("open_project", Json{{"relative_path", "w/sub/proj"}});
            if (!answer.has_value()) continue;
            ++opened;
            expect_inside(result_of(*answer), "attempt " + std::to_string(attempt));
        }
    }
    RecordProperty("opens_during_swaps", opened);
}

// Opens the project while the folder is still, then swaps the folder above it. Unlike the other
// loops, this one allows no refusal: each get_project must succeed and still describe the project
// inside, even while the path leads elsewhere or nowhere.
TEST_F(WorkspaceFolderSwap, AnOpenedProjectIsNotRedirectedLater) {
    auto answer = call("open_project", Json{{"relative_path", "w/sub/proj"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    expect_inside(result_of(*answer), "open");
    // Lives until the test body returns, also when an assertion ends it early, so the folder is
    // restored before TearDown looks at it.
    FolderSwapper swapper(dir / "ws/w", dir / "outside");
    for (int attempt = 0; attempt < 150; ++attempt) {
        auto described = call("get_project", Json::object());
        ASSERT_TRUE(described.has_value()) << "attempt " << attempt << ": " << described.error().message;
        expect_inside(result_of(*described), "attempt " + std::to_string(attempt));
    }
}

// Creates projects during the swaps and checks three places: the path in each successful answer,
// the folders left inside, and, through TearDown, the folder outside.
TEST_F(WorkspaceFolderSwap, CreateMakesNothingOutside) {
    int created = 0;
    {
        FolderSwapper swapper(dir / "ws/w", dir / "outside");
        for (int attempt = 0; attempt < 100; ++attempt) {
            // A new name for each attempt, new-0, new-1 and so on, keeps a create from being
            // refused because an earlier one took the folder.
            const std::string relative = "w/sub/new-" + std::to_string(attempt);
            auto answer = call("create_project", Json{{"relative_path", relative}, {"name", "新規"}});
            if (!answer.has_value()) continue;
            ++created;
            EXPECT_EQ(result_of(*answer)["project"]["path"], (dir / "ws" / relative).native()) << relative;
        }
    }
    // Every project made is inside, and a refused create left no folder.
    for (const auto& entry : fs::directory_iterator(dir / "ws/w/sub")) {
        // The project made by SetUp is not one of those created here.
        if (entry.path().filename() == "proj") continue;
        // A folder without this file would be the remains of a create that was refused halfway.
        EXPECT_TRUE(fs::exists(entry.path() / ".corvalen/project.json")) << entry.path();
    }
    RecordProperty("creates_during_swaps", created);
}

}  // namespace
}  // namespace corvalen::local_authoring
