/*
 * Runs the web link functions against real files in a temporary project folder and checks both the
 * results and what is left on disk. Most tests open a handle on the project root, then pass it to
 * the read, write, clear or check calls, sometimes planting raw text in the link file first.
 * Errors are mostly compared whole, so a changed message fails a test just as a changed code does.
 * The account checks work on in-memory values, and the last test replaces the folder sync call,
 * which has to be restored before the test ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_link.h"
#include "files/private_files.h"
#include "support/fake_service.h"

namespace corvalen::authoring {
namespace {

namespace fs = std::filesystem;

const Error kBadPlace = make_error("invalid_request", "連携設定の保存先が不正です。");
const Error kBadJson = make_error("invalid_json", "JSONの形式が不正です。");

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WebLink : public ::testing::Test {
protected:
    // An empty object is enough for project.json here, but the file must exist, since
    // open_web_link refuses a project without it.
    void SetUp() override {
        root_ = dir_.path() / "project";
        fs::create_directories(root_ / ".corvalen");
        std::ofstream(root_ / ".corvalen" / "project.json") << "{}";
    }
    fs::path link_path() const { return root_ / ".corvalen" / "web-link.json"; }
    // Goes around write_web_link so that tests can plant malformed text. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the next read.
    void write(const std::string& text) { std::ofstream(link_path(), std::ios::binary | std::ios::trunc) << text; }
    // Sorted because directory iteration has no fixed order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / ".corvalen")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static Link sample() {
        return Link{"p", "e", "u", "w", {{"lv", "wv", PairDirection::Upload}}, std::nullopt};
    }

    testing::TempDir dir_;
    fs::path root_;
};

TEST_F(WebLink, WritesTheExactFormAndReadsItBack) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    ASSERT_TRUE(write_web_link(handle, sample()).has_value());
    // The comparison is byte for byte: key order, no spaces, no final newline, and an empty
    // pending written as null instead of left out.
    EXPECT_EQ(read_all(link_path()),
              R"({"project_id":"p","endpoint":"e","user_id":"u","world_id":"w","pairs":[{"local_id":"lv","web_id":"wv","direction":"upload"}],"pending":null})");
    struct stat st{};
    stat(link_path().c_str(), &st);
    // The mask keeps the group and other bits. Mode 0600 gives 0 and passes, while 0644 gives 044
    // and fails.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(read_web_link(handle).value(), std::optional<Link>(sample()));

    auto with_pending = sample();
    with_pending.world_id.reset();
    with_pending.pending = Pending{"0f8fad5b-d9cb-469f-a165-70867728950e", "lv2", std::nullopt, "none"};
    ASSERT_TRUE(write_web_link(handle, with_pending).has_value());
    EXPECT_EQ(read_web_link(handle).value(), std::optional<Link>(with_pending));
    EXPECT_NE(read_all(link_path()).find(R"("pending":{"operation_id":"0f8fad5b-d9cb-469f-a165-70867728950e","local_id":"lv2","target":null,"expected":"none"})"),
              std::string::npos);
    // No temporary file may stay behind after two writes, and a handle opened without the lock
    // must not leave a lock file.
    EXPECT_EQ(names(), (std::vector<std::string>{"project.json", "web-link.json"}));
}

TEST_F(WebLink, ReadingRules) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    // A missing link file is a successful read that holds no link, not an error.
    EXPECT_EQ(read_web_link(handle).value(), std::optional<Link>{});
    // The closing brace is left off so that each case can add its own tail.
    const std::string head = R"({"project_id":"p","endpoint":"e","user_id":"u")";
    struct Case {
        std::string text;
        bool ok;
    };
    // Null counts as absent for world_id and pending, and unknown keys and trailing whitespace are
    // accepted. Refused are a missing pairs list, text after the object, a repeated key even
    // inside a pair, an unknown or missing direction, a wrong type, an incomplete pending and a
    // root that is not an object.
    const Case cases[] = {
        {head + R"(,"pairs":[]})", true},
        {head + R"(,"pairs":[],"world_id":null,"pending":null,"extra":[1]})", true},
        {head + R"(,"pairs":[]} )" "\n", true},
        {head + "}", false},
        {head + R"(,"pairs":[]} x)", false},
        {head + R"(,"pairs":[],"pairs":[]})", false},
        {head + R"(,"pairs":[{"local_id":"a","web_id":"b","direction":"pull","web_id":"c"}]})", false},
        {head + R"(,"pairs":[{"local_id":"a","web_id":"b","direction":"sideways"}]})", false},
        {head + R"(,"pairs":[{"local_id":"a","web_id":"b"}]})", false},
        {head + R"(,"pairs":[],"world_id":3})", false},
        {head + R"(,"pairs":[],"pending":{"operation_id":"o","local_id":"l"}})", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto link = read_web_link(handle);
        if (c.ok) {
            // The outer check is for a successful read, the inner one for a link being present.
            // ASSERT leaves the test here, before the next line dereferences both.
            ASSERT_TRUE(link.has_value() && link->has_value()) << c.text;
            EXPECT_FALSE((*link)->world_id || (*link)->pending);
        } else {
            EXPECT_EQ(link, std::unexpected(kBadJson)) << c.text;
        }
    }
    // Old direction names are read and written back in the current form.
    write(head + R"(,"pairs":[{"local_id":"a","web_id":"b","direction":"pull"},{"local_id":"c","web_id":"d","direction":"push"}]})");
    auto link = read_web_link(handle).value().value();
    EXPECT_EQ(link.pairs[0].direction, PairDirection::Download);
    EXPECT_EQ(link.pairs[1].direction, PairDirection::Upload);
    ASSERT_TRUE(write_web_link(handle, link).has_value());
    EXPECT_NE(read_all(link_path()).find(R"("direction":"download")"), std::string::npos);
}

TEST_F(WebLink, SizeLimitFromBothSides) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    const std::string head = R"({"project_id":"p","endpoint":"e","user_id":"u","pairs":[]})";
    // The head is 58 bytes, so the padding brings the file to exactly the limit. Trailing spaces
    // are valid JSON, which leaves size as the only thing under test.
    write(head + std::string(kMaxLinkFileBytes - head.size(), ' '));
    EXPECT_TRUE(read_web_link(handle).has_value());
    // One byte more is refused with the size error, not the JSON one.
    write(head + std::string(kMaxLinkFileBytes - head.size() + 1, ' '));
    EXPECT_EQ(read_web_link(handle), std::unexpected(make_error("invalid_request", "連携設定が大きすぎます。")));
}

TEST_F(WebLink, LinksAndWrongFolders) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    const auto real = root_ / "elsewhere.json";
    std::ofstream(real) << R"({"project_id":"p","endpoint":"e","user_id":"u","pairs":[]})";
    // The target holds a valid link, so the refusals below come from the symlink and not from the
    // content. Writing is refused too, instead of replacing the symlink.
    fs::create_symlink(real, link_path());
    EXPECT_EQ(read_web_link(handle), std::unexpected(kBadPlace));
    EXPECT_EQ(write_web_link(handle, sample()), std::unexpected(kBadPlace));
    fs::remove(link_path());

    const auto linked_root = dir_.path() / "linked";
    // The same valid project is refused when its root is reached through a symlink.
    fs::create_directory_symlink(root_, linked_root);
    EXPECT_EQ(open_web_link(linked_root, LinkLock::No).error(),
              make_error("invalid_request", "制作フォルダを確認してください。"));
    EXPECT_EQ(open_web_link(dir_.path() / "missing", LinkLock::No).error(),
              make_error("invalid_request", "制作ツールのプロジェクトを開いてください。"));
    fs::remove(root_ / ".corvalen" / "project.json");
    EXPECT_EQ(open_web_link(root_, LinkLock::No).error(),
              make_error("invalid_request", "制作ツールでプロジェクトを開いてください。"));
    // The regular file had to be removed first, as a folder cannot take a name in use. A
    // project.json of the wrong kind gives a different error from a missing one.
    fs::create_directory(root_ / ".corvalen" / "project.json");
    EXPECT_EQ(open_web_link(root_, LinkLock::No).error(), kBadPlace);
}

TEST_F(WebLink, OneLockedRunAtATime) {
    {
        // The lock lasts as long as this handle, so the inner block ends it before the later open.
        auto first = open_web_link(root_, LinkLock::Yes);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->locked());
        // A second locked open fails at once instead of waiting, even within one process.
        EXPECT_EQ(open_web_link(root_, LinkLock::Yes).error(),
                  make_error("sync_busy", "このプロジェクトはWeb連携の処理中です。"));
        // The status action reads without the lock.
        EXPECT_TRUE(open_web_link(root_, LinkLock::No).has_value());
    }
    EXPECT_TRUE(open_web_link(root_, LinkLock::Yes).has_value());
    // The lock file stays after both locked handles are gone, so its presence does not mean that a
    // run is active.
    EXPECT_TRUE(fs::exists(root_ / ".corvalen" / "web-link.lock"));
}

TEST_F(WebLink, RemoveAndClearPending) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    // Nothing has been written yet: removing a link that does not exist succeeds.
    EXPECT_TRUE(remove_web_link(handle).has_value());
    auto link = sample();
    link.pending = Pending{"0f8fad5b-d9cb-469f-a165-70867728950e", "lv", "w", "wv"};
    ASSERT_TRUE(write_web_link(handle, link).has_value());
    ASSERT_TRUE(clear_pending_link(handle, link).has_value());
    EXPECT_EQ(read_web_link(handle).value(), std::optional<Link>(sample()));
    // With a world the cleared link was written back without its pending. Without one, clearing
    // deletes the file, although this test never empties the pairs.
    link.world_id.reset();
    ASSERT_TRUE(clear_pending_link(handle, link).has_value());
    EXPECT_FALSE(fs::exists(link_path()));
}

TEST_F(WebLink, ProjectCheck) {
    auto handle = open_web_link(root_, LinkLock::No).value();
    struct Project {
        // These local types work because check_link_project reaches the project only through the
        // loader and the id getter passed to it.
        std::optional<std::string> id;
    };
    struct StoreError {
        std::string code, message;
    };
    // Builds a loader that ignores the path and returns a fixed result, captured by value so that
    // it outlives this call.
    auto loader = [](std::expected<Project, StoreError> result) {
        return [result](const fs::path&) { return result; };
    };
    auto id_of = [](const Project& p) { return p.id; };
    const auto link = sample();
    EXPECT_TRUE(check_link_project(handle, link, loader(Project{"p"}), id_of).has_value());
    EXPECT_EQ(check_link_project(handle, link, loader(Project{"q"}), id_of).error(),
              make_error("invalid_request", "プロジェクトが変更されました。開き直してください。"));
    // A project without an id counts as an error, not as a match.
    EXPECT_EQ(check_link_project(handle, link, loader(Project{std::nullopt}), id_of).error().code, "invalid_request");
    // For io_error the store's own message "x" is replaced by a fixed text, while the conflict
    // below keeps its code and message.
    EXPECT_EQ(check_link_project(handle, link, loader(std::unexpected(StoreError{"io_error", "x"})), id_of).error(),
              make_error("io_error", "制作フォルダの読み書きに失敗しました。"));
    EXPECT_EQ(check_link_project(handle, link, loader(std::unexpected(StoreError{"conflict", "busy"})), id_of).error(),
              make_error("conflict", "busy"));
}

SyncAccount account(const std::string& endpoint, const std::string& user) {
    Config config;
    config.endpoint = endpoint;
    return SyncAccount{user, build_web_client(config).value(), new_sync_progress(), std::nullopt};
}

TEST(CheckLinkAccount, AccountEndpointAndProject) {
    const Error mismatch = make_error("account_mismatch", "連携時と同じアカウントでログインするか、連携を解除してください。");
    const auto builtin = builtin_service_origin();
    const auto former = former_service_origin();
    auto acc = account(builtin, "u");
    auto link = make_link(acc, "p");
    // A new link takes its endpoint and user from the account and starts with no world, pairs or
    // pending.
    EXPECT_EQ(link, (Link{"p", builtin, "u", std::nullopt, {}, std::nullopt}));
    EXPECT_TRUE(check_link_account(acc, link, "p").has_value());
    EXPECT_EQ(check_link_account(acc, link, "other"), std::unexpected(mismatch));
    EXPECT_EQ(check_link_account(account(builtin, "v"), link, "p"), std::unexpected(mismatch));

    // A link to the former origin is accepted for an account on the builtin one, and the check
    // then rewrites link.endpoint in place. On a mismatch the link keeps its old endpoint.
    link.endpoint = former;
    EXPECT_EQ(check_link_account(account("https://elsewhere.example", "u"), link, "p"), std::unexpected(mismatch));
    EXPECT_EQ(link.endpoint, former);
    EXPECT_TRUE(check_link_account(acc, link, "p").has_value());
    EXPECT_EQ(link.endpoint, builtin);

    // With a scope, a pending push that creates a world needs the right to.
    link.pending = Pending{"0f8fad5b-d9cb-469f-a165-70867728950e", "lv", std::nullopt, "none"};
    // The pending has no target, which means a new world, so listing "w" in the scope does not
    // help until allow_create is set.
    acc.scope = ScopeFilter{ScopeFilter::Form::Worlds, {"w"}, false, ""};
    EXPECT_EQ(check_link_account(acc, link, "p"), std::unexpected(make_error("invalid_request", "新規作成の権限がありません。")));
    acc.scope->allow_create = true;
    EXPECT_TRUE(check_link_account(acc, link, "p").has_value());
    link.pending->target = "w";
    link.world_id = "w";
    EXPECT_TRUE(check_link_account(acc, link, "p").has_value());
}

}  // namespace
}  // namespace corvalen::authoring

namespace corvalen::authoring {
namespace {

// The rename has put the new file in place; a failed sync of the folder
// afterwards must not be reported as a failed write, or callers would act on
// a failure that did not happen (a push would forget its pending record).
TEST(AtomicReplace, AFailedFolderSyncAfterTheRenameIsNotAFailure) {
    testing::TempDir dir;
    const auto root = dir.path() / "project";
    std::filesystem::create_directories(root / ".corvalen");
    std::ofstream(root / ".corvalen" / "project.json") << "{}";
    // The unary plus turns the lambda into a plain function pointer, which works only while it
    // captures nothing. It fails the way a system call does, with -1 and errno set.
    files::set_folder_sync_for_testing(+[](int) {
        errno = EIO;
        return -1;
    });
    auto handle = open_web_link(root, LinkLock::No).value();
    const Link link{"p", "e", "u", std::nullopt, {}, std::nullopt};
    // Results are kept and checked only after the hook is reset, so a failed expectation cannot
    // leave the failing sync installed for later tests.
    const auto written = write_web_link(handle, link);
    Config config;
    config.endpoint = "https://svc.example";
    config.cookie = "tessil_session=abc";
    config.csrfToken = "tok";
    // The conf folder does not exist yet, so save_login_config has to create it.
    const auto login = dir.path() / "conf" / "authoring.json";
    const auto saved = save_login_config(config, login);
    files::set_folder_sync_for_testing(nullptr);
    EXPECT_TRUE(written.has_value());
    // Success alone would not prove the rename happened, so both files are read back and compared
    // with what was written.
    EXPECT_EQ(read_web_link(handle).value(), std::optional<Link>(link));
    EXPECT_TRUE(saved.has_value());
    EXPECT_EQ(load_login_config(login).value(), config);
}

}  // namespace
}  // namespace corvalen::authoring
