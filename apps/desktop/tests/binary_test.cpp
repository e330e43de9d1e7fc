// Runs the real executable and checks what a user sees: exit status,
// standard output and standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvalen/desktop/cli.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace corvalen::desktop {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the executable with empty input, collects both output streams until they close, then
// reaps it. With close_stdout the child writes to a pipe that nobody reads.
Outcome run_binary(const std::vector<std::string>& args, bool close_stdout = false) {
    int out_pipe[2];
    int err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    // Closed before the spawn so that the child does not inherit a read end, which would keep the
    // pipe open and let its writes succeed.
    if (close_stdout) close(out_pipe[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[1]);

    std::vector<std::string> argv_store{CORVALEN_DESKTOP_BINARY};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_store, which must not change until the spawn is done.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or the reads below would never reach end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    Outcome outcome;
    std::vector<pollfd> fds;
    if (!close_stdout) fds.push_back({out_pipe[0], POLLIN, 0});
    fds.push_back({err_pipe[0], POLLIN, 0});
    // Both pipes are drained together; reading one to its end first could block a child that has
    // filled the other.
    while (!fds.empty()) {
        poll(fds.data(), fds.size(), 10000);
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // The next entry moves into position i, so i is not advanced.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            (fds[i].fd == err_pipe[0] ? outcome.err : outcome.out).append(buf, static_cast<std::size_t>(n));
            fds[i].revents = 0;
            ++i;
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Death by a signal is reported as 128 plus its number, as shells do: SIGPIPE, 13, becomes
    // 141.
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return outcome;
}

TEST(DesktopBinary, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {
        const auto r = run_binary({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, kHelpText) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
    for (const char* flag : {"-V", "--version"}) {
        // The expected text below spells out the version, so it has to change along with the
        // program's.
        const auto r = run_binary({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, "コルバレン 0.1.31\n") << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST(DesktopBinary, RefusalsGoToStandardErrorWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The second case is a lone UTF-8 lead byte: invalid text gets the same answer as an unknown
    // option. Options that need a value are tried without one, and the later rows cover
    // combinations that exclude each other.
    const Case cases[] = {
        {{"--bogus"}, "起動オプションを確認してください。--help で使い方を表示します。\n"},
        {{"\xC3"}, "起動オプションを確認してください。--help で使い方を表示します。\n"},
        {{"--project"}, "--project に制作フォルダを指定してください。\n"},
        {{"--workspace"}, "--workspace に制作フォルダの親を指定してください。\n"},
        {{"--capture-job"}, "画像確認の入力がありません。\n"},
        {{"-h", "--mcp"}, "ヘルプ・バージョン表示と他のオプションは同時に指定できません。\n"},
        {{"--capture-job", "j", "--mcp"}, "画像確認と他の起動モードは同時に指定できません。\n"},
        {{"--mcp"}, "--mcp と、--registered・--project・--workspace のいずれか一つを指定してください。\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_binary(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

// A capture job refused before anything is built: the text alone, status 1.
TEST(DesktopBinary, CaptureJobRefusalsSaySoAndFail) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A bare file name and an empty one are both invalid input, while an absolute path to nothing
    // is reported as not found, by its last component only.
    const Case cases[] = {
        {{"--capture-job", "job.json"}, "画像確認の入力が不正です。\n"},
        {{"--capture-job", ""}, "画像確認の入力が不正です。\n"},
        {{"--capture-job", "/no/such/job.json"}, "「job.json」が見つかりません。\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_binary(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(DesktopBinary, ClosedStandardOutputIsAFailedWriteNotASignal) {
    const auto r = run_binary({"--help"}, /*close_stdout=*/true);
    // Being killed by SIGPIPE would show up as 141 here, so 1 proves that the program handled the
    // failed write itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "標準出力に書き込めません。\n");
}

}  // namespace
}  // namespace corvalen::desktop
