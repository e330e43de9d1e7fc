// Kills a child process with SIGKILL at random moments while it commits in a
// loop, then checks what the disk holds. Bounded in rounds and in time so
// that it stays a unit test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "counter_state.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::counter_of;
using testing::read_json;
using testing::set_counter;
using testing::TempDir;

constexpr int kMaxRounds = 60;
constexpr auto kTimeBudget = std::chrono::seconds(8);
constexpr int kMaxKillDelayMicros = 60000;

// The child: request after request, each a lock, a reload, one change and
// a commit; every finished commit is reported through the pipe.
[[noreturn]] void commit_forever(const std::filesystem::path& root, int ack_fd) {
    auto opened = load_project(root);
    if (!opened) _exit(2);
    ProjectState state = std::move(opened->state);
    for (;;) {
        auto lock = acquire_project_lock(root);
        if (!lock) continue;
        if (!reload_project_state(root, state)) _exit(3);
        const auto current = counter_of(state);
        if (!current) _exit(4);
        set_counter(state, *current + 1);
        if (!commit_project_state(root, state)) _exit(5);
        const std::uint64_t done = *current + 1;
        if (::write(ack_fd, &done, sizeof done) != sizeof done) _exit(6);
    }
}

TEST(CrashTest, SigkillDuringCommitsLosesNothing) {
    TempDir dir;
    auto created = create_project_folder(dir / "p", "耐久");
    ASSERT_TRUE(created.has_value());
    const std::filesystem::path root = created->root;
    set_counter(created->state, 0);
    ASSERT_TRUE(commit_project_state(root, created->state).has_value());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, kMaxKillDelayMicros);
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t acknowledged = 0;
    int rounds = 0;
    int losses = 0;
    int replays = 0;
    while (rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kTimeBudget) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            commit_forever(root, fds[1]);
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
        std::uint64_t n = 0;
        while (::read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
        ::close(fds[0]);

        // Without a journal the three files must already agree.
        const bool journaled = std::filesystem::exists(root / ".corvalen/transaction.json");
        if (journaled) {
            ++replays;
        } else {
            auto on_disk = read_project_state(read_json(root / ".corvalen/project.json"));
            const bool consistent = on_disk &&
                                    json_equal(read_json(root / "world.json"), build_world_package(*on_disk)) &&
                                    json_equal(read_json(root / "manifest.json"), build_manifest(*on_disk));
            if (!consistent) ++losses;
        }
        auto reopened = load_project(root);
        ASSERT_TRUE(reopened.has_value()) << format_local_error(reopened.error());
        const auto counter = counter_of(reopened->state);
        // The commit in flight may or may not have landed; an acknowledged
        // one must have.
        if (!counter || *counter < acknowledged || *counter > acknowledged + 1) ++losses;
        if (counter) acknowledged = *counter;
    }
    std::cout << "[ crash ] rounds " << rounds << ", commits " << acknowledged << ", journals replayed " << replays
              << ", losses " << losses << ", seed " << seed << "\n";
    RecordProperty("rounds", rounds);
    RecordProperty("losses", losses);
    EXPECT_GE(rounds, 5);
    EXPECT_EQ(losses, 0);
}

}  // namespace
}  // namespace corvalen::local_authoring
