// Runs the real executable in MCP mode over pipes, with its home, data and
// configuration folders in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/protocol/json.h"
#include "staging_entries.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;

// Waits for the process to end: its exit status, or 128 + the signal.
int exit_status_of(pid_t pid) {
    // A server killed with SIGKILL, signal 9, gives 137. The wait also reaps the process, so it
    // can be done only once for each pid.
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The status starts at -1, a value that neither an exit nor a signal gives.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class McpMode : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-mcpmode-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Servers report project folders as full paths and the tests compare them as text, so
        // links in the base are resolved first.
        home_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(home_); }

    // Lies under the XDG_DATA_HOME that spawn() hands to the process.
    fs::path app_folder() const { return home_ / "data/com.tallowmarsh.corvalen.authoring"; }

    // Runs one server from start to end. The input is a file, so the server meets the end of input
    // after the last request. The output goes to files as well, so a long reply cannot fill a pipe
    // that nobody is reading. Each run overwrites the same three files, so two runs in one test
    // must not overlap; a server that has to live beside a run goes through PipedServer.
    Outcome run(const std::vector<std::string>& args, const std::string& input) {
        const auto in_path = home_ / "stdin.txt";
        const auto out_path = home_ / "stdout.txt";
        const auto err_path = home_ / "stderr.txt";
        std::ofstream(in_path, std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = spawn(args, actions);
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        // The files are read only after the process has ended, when its output is complete.
        outcome.status = exit_status_of(pid);
        outcome.out = slurp(out_path);
        outcome.err = slurp(err_path);
        return outcome;
    }

    // The executable with `args`, its folders in the temporary home.
    pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions) {
        std::vector<std::string> argv_store{CORVALEN_DESKTOP_BINARY};
        argv_store.insert(argv_store.end(), args.begin(), args.end());
        // The pointers refer into argv_store, so they are taken once it is filled; adding a string
        // later could move the others. The null at the end is required by posix_spawn.
        std::vector<char*> argv;
        for (auto& a : argv_store) argv.push_back(a.data());
        argv.push_back(nullptr);
        // This is the whole environment of the child. Nothing is inherited from the test's own, so
        // the folders come from the temporary home whatever the user has set.
        std::vector<std::string> env_store{"HOME=" + home_.native(), "XDG_DATA_HOME=" + (home_ / "data").native(),
                                           "XDG_CONFIG_HOME=" + (home_ / "config").native(), "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& e : env_store) env.push_back(e.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
        return pid;
    }


    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // One JSON value per line. A line that does not parse fails the test but is left out, so the
    // replies after it move up by one index.
    static std::vector<Json> replies(const std::string& out) {
        std::vector<Json> values;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            auto value = parse_json_value(line);
            EXPECT_TRUE(value) << line;
            if (value) values.push_back(std::move(*value));
        }
        return values;
    }

    fs::path home_;
};

// Requests are separated by line ends, so the newline belongs to the request.
const std::string kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n";

// Nothing is escaped: `arguments` must already be JSON, and must stay on one line because a
// newline would end the request.
std::string tool_call(int id, const std::string& name, const std::string& arguments = "{}") {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
           name + "\",\"arguments\":" + arguments + "}}\n";
}

TEST_F(McpMode, RegisteredServesUntilEndOfInput) {
    const auto r = run({"--mcp", "--registered"},
                       kInitialize + "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n" +
                           "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto values = replies(r.out);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]["result"]["serverInfo"]["name"], "corvalen-local");
    EXPECT_EQ(to_compact_json(values[1]), "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");
    // The count and the position below are exact, so adding or reordering tools means changing
    // this test.
    EXPECT_EQ(values[2]["result"]["tools"].size(), 27u);
    EXPECT_EQ(values[2]["result"]["tools"][3]["name"], "list_projects");
    // The process registered in the activity registry.
    EXPECT_TRUE(fs::is_regular_file(app_folder() / "runtime/activity.lock"));
    EXPECT_EQ(fs::status(app_folder() / "runtime").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(McpMode, RegisteredCreateAddsToTheRecentProjectsList) {
    // The calls share one process: create_project also leaves the new project open, which is why
    // get_project needs no open_project before it.
    const auto r = run({"--mcp", "--registered"},
                       kInitialize + tool_call(2, "create_project", "{\"name\":\"港/町\"}") + tool_call(3, "list_projects") +
                           tool_call(4, "get_project"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto values = replies(r.out);
    ASSERT_EQ(values.size(), 4u);
    const auto& created = values[1]["result"]["structuredContent"]["result"];
    ASSERT_TRUE(created.is_object()) << to_compact_json(values[1]);
    EXPECT_EQ(created["mode"], "registered");
    const std::string folder = created["scope"].get<std::string>();
    // The folder name loses the slash, 港/町 becoming 港町, while the list below keeps the name as it
    // was given.
    EXPECT_TRUE(folder.starts_with((app_folder() / "worlds/港町-").native())) << folder;
    const auto& listed = values[2]["result"]["structuredContent"]["result"]["projects"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["path"], folder);
    EXPECT_EQ(listed[0]["name"], "港/町");
    EXPECT_EQ(fs::status(app_folder() / "recent-projects.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(values[3]["result"]["structuredContent"]["result"]["writable_drafts"].size(), 1u);

    // A second process opens it by key.
    const std::string key = listed[0]["project_key"].get<std::string>();
    // The key came from a process that has ended, so it must mean the same project to a new one.
    const auto again = run({"--mcp", "--registered"},
                           kInitialize + tool_call(2, "open_project", "{\"project_key\":\"" + key + "\"}"));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(replies(again.out)[1]["result"]["structuredContent"]["result"]["scope"], folder);
}

TEST_F(McpMode, ProjectScopeOpensTheFolder) {
    auto store = local_authoring::folder_project_store();
    ASSERT_TRUE(store->create_project(home_ / "proj", "既存"));
    // The folder is given with a trailing slash; the scope is expected without it.
    const auto r = run({"--mcp", "--project", (home_ / "proj").native() + "/"}, kInitialize + tool_call(2, "get_project"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto values = replies(r.out);
    ASSERT_EQ(values.size(), 2u);
    const auto& described = values[1]["result"]["structuredContent"]["result"];
    EXPECT_EQ(described["mode"], "project");
    EXPECT_EQ(described["scope"], (home_ / "proj").native());
    EXPECT_EQ(described["project"]["name"], "既存");
}

// A server fed one request at a time over pipes, as a client drives it.
class PipedServer {
public:
    // The object owns two descriptors and a child process. A copy would close and reap them a
    // second time, so copying is ruled out.
    PipedServer() = default;
    PipedServer(const PipedServer&) = delete;
    PipedServer& operator=(const PipedServer&) = delete;
    ~PipedServer() { finish(); }

    // Takes over the child and the test's ends of both pipes; from here finish() closes and reaps
    // them.
    void start(pid_t pid, int to_server, int from_server) {
        pid_ = pid;
        to_server_ = to_server;
        from_server_ = from_server;
    }
    // Sends one line and gives the server's reply line; none when the
    // server has gone.
    std::optional<std::string> ask(const std::string& line) {
        for (std::size_t done = 0; done < line.size();) {
            // A pipe may take only part of a long line, so the rest is sent in further writes. A
            // write to a server that has gone fails and ends the call.
            const ssize_t n = ::write(to_server_, line.data() + done, line.size() - done);
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        std::string reply;
        char c = 0;
        // Reading one byte at a time stops exactly at the line end, so nothing of a later reply is
        // lost between calls. An answer cut off before its newline counts as none.
        while (::read(from_server_, &c, 1) == 1) {
            if (c == '\n') return reply;
            reply.push_back(c);
        }
        return std::nullopt;
    }
    // Ends the input and gives the exit status.
    int finish() {
        // Makes a second call harmless: after an explicit finish() the destructor finds pid_ at -1
        // and does nothing.
        if (pid_ <= 0) return -1;
        ::close(to_server_);
        // The input is closed first, which tells the server to stop. What it still writes is then
        // drained up to the end, since a server blocked on a full pipe would never exit and the
        // wait below would hang.
        char buffer[4096];
        while (::read(from_server_, buffer, sizeof buffer) > 0) {
        }
        ::close(from_server_);
        const int status = exit_status_of(pid_);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int to_server_ = -1;
    int from_server_ = -1;
};

// Gives each test one existing project, so that a server can be started on it while something else
// holds or takes its lock.
class McpModeProjectLock : public McpMode {
protected:
    void SetUp() override {
        McpMode::SetUp();
        auto store = local_authoring::folder_project_store();
        ASSERT_TRUE(store->create_project(project(), "保存中"));
    }
    fs::path project() const { return home_ / "proj"; }

    // A second server on the project, started while `project()` is busy.
    void expect_first_request_answered(const std::string& where) {
        // The input ends right after the one request, so a server that gets past the lock answers
        // once and exits with 0.
        const auto r = run({"--mcp", "--project", project().native()}, kInitialize);
        EXPECT_EQ(r.status, 0) << where << ": " << r.err;
        EXPECT_EQ(r.err, "") << where;
        const auto values = replies(r.out);
        ASSERT_EQ(values.size(), 1u) << where;
        EXPECT_EQ(values[0]["result"]["serverInfo"]["name"], "corvalen-local") << where;
    }

    // Unlike run(), returns with the server still running and its pipes handed to `server`.
    void start_server(PipedServer& server, const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        // Close-on-exec keeps these descriptors out of this and later children; the dup2 copies on
        // 0 and 1 do not carry the flag. A child that inherited in[1] would hold its own input
        // open and never see its end.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const pid_t pid = spawn(args, actions);
        // The child has its copies now, so the test closes its own ends of that side. With out[1]
        // still open here, a read would wait forever after the server had gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        server.start(pid, in[1], out[0]);
    }
};

// A save of another process holds the lock for milliseconds; a start that
// meets it waits instead of leaving its client without a server.
TEST_F(McpModeProjectLock, StartsWhileAnotherServerEditsTheProject) {
    PipedServer editor;
    start_server(editor, {"--mcp", "--project", project().native()});
    // Waiting for the first answer makes sure the editor has the project open before the other
    // starts compete with it.
    ASSERT_TRUE(editor.ask(kInitialize).has_value());
    std::atomic<bool> stopping{false};
    std::atomic<int> edits{0};
    // Until the join below, this thread alone uses the editor, so requests and replies stay
    // paired. Each edit has its own operation_id, so none repeats an earlier one.
    std::thread editing([&] {
        for (int i = 0; !stopping; ++i) {
            const auto reply = editor.ask(tool_call(
                i + 2, "create_draft", "{\"name\":\"編集\",\"operation_id\":\"op-" + std::to_string(i) + "\"}"));
            if (!reply) break;
            // This server's own requests do not wait: one that meets the
            // lock of a starting server is refused, and the loop goes on.
            if (reply->find("\"isError\":true") == std::string::npos) ++edits;
            // A client reads each answer before its next call; the pause
            // keeps the test from depending on how often a busy machine
            // lets the waiting start see the lock free (the start polls
            // the lock, and a commit under load holds it for several
            // milliseconds).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int start = 0; start < 20; ++start) expect_first_request_answered("start " + std::to_string(start));
    // The order matters: the thread must have left ask() before finish() closes the pipes under
    // it.
    stopping = true;
    editing.join();
    // If no edit had gone through, the starts would have met no save and the test would show
    // nothing.
    EXPECT_GT(edits.load(), 0);
    EXPECT_EQ(editor.finish(), 0);
}

// The wait is bounded: a lock that stays held refuses the start with the
// lock's own message.
TEST_F(McpModeProjectLock, ALockHeldThroughTheWaitRefusesTheStart) {
    // There is no O_CREAT, so the lock file must already exist from create_project. flock belongs
    // to the open file, not to the process: if a child inherited this descriptor, closing it here
    // would not release the lock. O_CLOEXEC prevents that.
    const int fd = ::open((project() / ".corvalen/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The request is waiting in the input, yet stdout must stay empty: the refusal comes before
    // anything is answered.
    const auto r = run({"--mcp", "--project", project().native()}, kInitialize);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "conflict: 別のウィンドウがこのプロジェクトを保存しています。再試行してください。\n");

    // Released during the wait, the same start goes on.
    std::thread release([fd] {
        // The lock is still the one taken above. The delay runs from before the server is spawned
        // and must end within the server's own wait, or the start would be refused as above.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    expect_first_request_answered("released during the wait");
    release.join();
}

TEST_F(McpMode, StartFailuresEndWithStatusOneAndTheErrorOnStandardError) {
    fs::create_directories(home_ / "ws");
    fs::create_directory_symlink(home_ / "ws", home_ / "ws-link");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Three kinds of bad folder: a relative path, a link to a real folder, and one that does not
    // exist. Each gives its own code before the colon.
    const Case cases[] = {
        {{"--mcp", "--workspace", "relative"}, "unsafe_path: 起動時の許可フォルダは絶対パスで指定してください。\n"},
        {{"--mcp", "--workspace", (home_ / "ws-link").native()}, "unsafe_path: 通常のフォルダを指定してください。\n"},
        {{"--mcp", "--project", (home_ / "missing").native()}, "io_error: ファイルかフォルダが見つかりません。\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args, kInitialize);
        EXPECT_EQ(r.status, 1) << c.err;
        // Standard output carries the protocol, so a failed start must leave it empty even though
        // a request was sent.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // A folder that holds no project: the store's error, nothing on stdout.
    const auto r = run({"--mcp", "--project", (home_ / "ws").native()}, kInitialize);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the presence of a message is checked here; its wording is left open.
    EXPECT_NE(r.err, "");
}

TEST_F(McpMode, EditModeFileIsReadAtLaunch) {
    fs::create_directories(home_ / "config/corvalen");
    // The modes of the folder and the file are set outright, so they do not depend on the umask
    // the test runs under.
    fs::permissions(home_ / "config/corvalen", fs::perms::owner_all);
    const auto edit = home_ / "config/corvalen/authoring.json.edit.json";
    std::ofstream(edit) << "\"copy\"\n";
    fs::permissions(edit, fs::perms::owner_read | fs::perms::owner_write);
    auto r = run({"--mcp", "--registered"}, kInitialize + tool_call(2, "get_project"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(replies(r.out)[1]["result"]["structuredContent"]["result"]["draft_edit_mode"], "copy");

    // Opening the file again truncates it and keeps its mode, so only the content differs. "Copy"
    // is valid JSON but not the accepted spelling, and the server refuses to start instead of
    // falling back to a default.
    std::ofstream(edit) << "\"Copy\"\n";
    r = run({"--mcp", "--registered"}, kInitialize);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid_request: 設定ファイルのJSONが不正です。\n");
}

TEST_F(McpMode, OversizeRequestLineEndsTheServer) {
    // 16 * 1024 * 1024 + 1 bytes, one over 16 MiB, without counting the newline.
    std::string line(16'777'217, ' ');
    const auto r = run({"--mcp", "--registered"}, kInitialize + line + "\n");
    EXPECT_EQ(r.status, 1);
    // The request before the long line is still answered; the long line itself gets no reply, only
    // the message on standard error.
    EXPECT_EQ(replies(r.out).size(), 1u);
    EXPECT_EQ(r.err, "invalid_request: MCPリクエストが容量上限を超えています。\n");
}

TEST_F(McpMode, InstallingUpdateRefusesTheStart) {
    fs::create_directories(app_folder() / "runtime");
    // The test plays the installer: it makes the lock file before any server has run and holds it
    // exclusively until the run is over.
    const int fd = ::open((app_folder() / "runtime/startup.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto r = run({"--mcp", "--registered"}, kInitialize);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // This text stands without the "code: " prefix that the other start failures carry.
    EXPECT_EQ(r.err, "アプリのインストール・更新中です。完了してから起動してください。\n");
}

// Servers killed with SIGKILL in the middle of their work (drafts created,
// assets uploaded, ZIPs exported, versions saved), round after round: every
// start opens the project, which sweeps what the last kill left, and after
// the last round one more open leaves no staged entry at all. Nothing that
// was answered is lost. CORVALEN_KILL_ROUNDS sets the rounds per project
// for a longer run (1,000 rounds in all: CORVALEN_KILL_ROUNDS=250).
class McpModeKillRounds : public McpMode {
protected:
    // Each project starts fresh and goes through all its rounds, so by default the test makes 4 *
    // 25 = 100 kills, or 40 under the address sanitizer.
    static constexpr int kProjects = 4;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers make each start several times slower; fewer rounds
    // keep the test within its time limit on a busy machine.
    static constexpr int kDefaultRoundsPerProject = 10;
#else
    static constexpr int kDefaultRoundsPerProject = 25;
#endif
    // A start takes some 150 ms and each request some 15: most kills fall
    // up to a few rounds of requests into the work, one in eight anywhere
    // from the spawn on, often in the open.
    static constexpr int kMaxKillDelayMillis = 150;
    // Both limits are used as a modulus, so the delays run from 0 to 199 ms here and from 0 to 149
    // ms above.
    static constexpr int kMaxStartKillDelayMillis = 200;

    // A write to a server just killed must fail, not end the test.
    void SetUp() override {
        McpMode::SetUp();
        // The old handler is kept for TearDown. An ignored signal stays ignored across exec, so
        // the servers started here ignore SIGPIPE too.
        previous_pipe_ = ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        ::signal(SIGPIPE, previous_pipe_);
        McpMode::TearDown();
    }

    static int rounds_per_project() {
        const char* set = std::getenv("CORVALEN_KILL_ROUNDS");
        // atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative
        // setting falls back to the default.
        const int rounds = set == nullptr ? 0 : std::atoi(set);
        return rounds > 0 ? rounds : kDefaultRoundsPerProject;
    }

    // One server on `root`, driven until it is killed `delay` after its
    // spawn (often during its open) or after its first answer. What
    // it answered as done is added to the sets.
    enum class KillFrom { Spawn, FirstAnswer };
    // Two threads share the work: the client sends requests without pause while this one waits and
    // kills. The kill closes the server's ends of the pipes, so the client's pending ask() returns
    // nothing and its loop ends. The sets are written by the client alone and read after it has
    // been joined.
    void kill_round(const fs::path& root, int round, KillFrom from, std::chrono::milliseconds delay) {
        int in[2];
        int out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const pid_t pid = spawn({"--mcp", "--project", root.native()}, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // kill() with pid 0 would signal the test's own process group, so a failed spawn must stop
        // the round here.
        ASSERT_GT(pid, 0);
        PipedServer server;
        server.start(pid, in[1], out[0]);

        std::promise<void> answered;
        std::thread client([&] {
            const bool initialized = server.ask(kInitialize).has_value();
            // Set even when no answer came; otherwise a server that ended early would leave the
            // other thread waiting forever.
            answered.set_value();
            if (!initialized) return;
            // Gives null for a missing reply, a protocol error and a tool error alike, so callers
            // need only look at the type of the value.
            const auto result_of = [](const std::optional<std::string>& reply) -> Json {
                if (!reply) return nullptr;
                auto value = parse_json_value(*reply);
                if (!value || !(*value)["result"].is_object()) return nullptr;
                Json& result = (*value)["result"];
                if (result.value("isError", false) || !result["structuredContent"].is_object()) return nullptr;
                return result["structuredContent"]["result"];
            };
            for (int i = 0;; ++i) {
                // Round and step together, such as "3-0", keep operation ids and ZIP names from
                // repeating within a project over its rounds.
                const std::string tag = std::to_string(round) + "-" + std::to_string(i);
                const auto created = server.ask(
                    tool_call(10 * i + 2, "create_draft", "{\"name\":\"下書き\",\"operation_id\":\"op-" + tag + "\"}"));
                if (!created) return;
                const Json draft = result_of(created);
                (void)server.ask(tool_call(10 * i + 3, "upload_asset",
                                           "{\"relative_path\":\"pixel.png\",\"name\":\"点\",\"kind\":\"image\","
                                           "\"mime_type\":\"image/png\"}"));
                // A refused draft skips the rest of this step. The upload's reply is not looked
                // at: if the server died there, the next ask() finds out.
                if (!draft.is_object() || !draft["id"].is_string()) continue;
                const std::string id = draft["id"].get<std::string>();
                const std::string zip = "exports/" + tag + ".zip";
                const auto exported = server.ask(tool_call(
                    10 * i + 4, "export_zip", "{\"relative_path\":\"" + zip + "\",\"draft_id\":\"" + id + "\"}"));
                if (!exported) return;
                // Only exports that were answered are recorded. A kill between the work and its
                // answer may leave the ZIP there or not, and the test accepts both.
                if (result_of(exported).is_object()) exports_.insert(zip);
                const auto saved = server.ask(tool_call(10 * i + 5, "save_version",
                                                        "{\"draft_id\":\"" + id + "\",\"draft_revision\":" +
                                                            std::to_string(draft.value("draft_revision", 1)) +
                                                            ",\"name\":\"版\"}"));
                if (!saved) return;
                const Json version = result_of(saved);
                // As with the ZIPs, a version counts as promised only once its id has reached the
                // client.
                if (version.is_object() && version["id"].is_string()) versions_.insert(version["id"].get<std::string>());
            }
        });
        // Decides where the delay starts: after the first answer the project is open and requests
        // are running, while without this wait the delay counts from the spawn and may end during
        // the open.
        if (from == KillFrom::FirstAnswer) answered.get_future().wait();
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        // The client still uses the pipes, so it must end before finish() closes them. The process
        // is not reaped until then, so the pid used for the kill still belongs to this server.
        client.join();
        // 128 + 9 = 137 shows that the signal ended the server; any other status means that it
        // stopped by itself before the kill.
        EXPECT_EQ(server.finish(), 128 + SIGKILL);
    }

    std::set<std::string> exports_;
    std::set<std::string> versions_;
    sighandler_t previous_pipe_ = SIG_DFL;
};

TEST_F(McpModeKillRounds, KilledServersLeaveNoStagedEntryAfterTheNextOpen) {
    auto store = local_authoring::folder_project_store();
    // Printed with failures so that the same choices and delays can be drawn again; where a kill
    // lands still depends on the machine.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const int rounds = rounds_per_project();
    int staged_seen = 0;
    int versions_saved = 0;
    int zips_exported = 0;
    for (int p = 0; p < kProjects; ++p) {
        const fs::path root = home_ / ("proj" + std::to_string(p));
        ASSERT_TRUE(store->create_project(root, "中断"));
        std::ofstream(root / "pixel.png", std::ios::binary) << local_authoring::testing::kPixelPng;
        fs::create_directories(root / "exports");
        // Cleared for each project but not for each round, so an answer from the first round must
        // still hold after the last kill.
        exports_.clear();
        versions_.clear();
        for (int round = 0; round < rounds; ++round) {
            // True for about one round in eight, which then may be killed during its start.
            const bool in_start = random() % 8 == 0;
            kill_round(root, round, in_start ? KillFrom::Spawn : KillFrom::FirstAnswer,
                       std::chrono::milliseconds(random() % (in_start ? kMaxStartKillDelayMillis : kMaxKillDelayMillis)));
            // Counted straight after the kill, before another start can sweep the entries. The
            // number is only reported, since a kill may well leave none.
            staged_seen += static_cast<int>(local_authoring::testing::project_staging_entries(root).size());
        }
        // The next open, by the real server as well.
        const auto last = run({"--mcp", "--project", root.native()}, kInitialize + tool_call(2, "get_project"));
        ASSERT_EQ(last.status, 0) << last.err << " seed " << seed;
        EXPECT_EQ(local_authoring::testing::project_staging_entries(root), std::vector<std::string>{})
            << "seed " << seed;
        // Loaded in the test process from the files on disk, so the check does not rest on what a
        // server says about its own state.
        auto opened = local_authoring::load_project(root);
        ASSERT_TRUE(opened.has_value()) << "seed " << seed;
        for (const auto& version : versions_) EXPECT_TRUE(opened->state.versions.contains(version)) << version;
        for (const auto& zip : exports_) EXPECT_TRUE(fs::is_regular_file(root / zip)) << zip;
        versions_saved += static_cast<int>(versions_.size());
        zips_exported += static_cast<int>(exports_.size());
    }
    RecordProperty("rounds", kProjects * rounds);
    RecordProperty("staged_entries_left_by_kills", staged_seen);
    std::cout << "[ kill ] rounds " << kProjects * rounds << ", staged entries left by kills " << staged_seen
              << ", versions saved " << versions_saved << ", ZIPs exported " << zips_exported << ", seed " << seed
              << "\n";
}

}  // namespace
}  // namespace corvalen::desktop
