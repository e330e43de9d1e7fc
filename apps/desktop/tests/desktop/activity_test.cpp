#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "corvalen/desktop/activity.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const ActivityError kInstalling{"update_in_progress", "アプリのインストール・更新中です。完了してから起動してください。"};

class Activity : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-activity-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        app_ = pattern;
    }
    void TearDown() override { fs::remove_all(app_); }

    // Whether another process could take `file` with `operation` now.
    bool other_process_can_lock(const char* file, int operation) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open((app_ / "runtime" / file).c_str(), O_RDWR);
            _exit(fd >= 0 && flock(fd, operation | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    fs::path app_;
};

TEST_F(Activity, RegistrationsShareAndBlockInstalls) {
    auto first = register_startup_activity(app_, 0ms);
    ASSERT_TRUE(first);
    auto second = register_startup_activity(app_, 0ms);
    ASSERT_TRUE(second);
    EXPECT_EQ(fs::status(app_ / "runtime").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(other_process_can_lock("activity.lock", LOCK_SH));
    EXPECT_FALSE(other_process_can_lock("activity.lock", LOCK_EX));
    // startup.lock is free again once registration ended.
    EXPECT_TRUE(other_process_can_lock("startup.lock", LOCK_EX));

    // Another instance runs (here: the second registration's open file).
    EXPECT_EQ(lock_for_install(*first).error().code, "other_instances_running");
    // This process's own commands still work afterwards.
    EXPECT_TRUE(guard_activity(*first));
}

TEST_F(Activity, InstallLockRefusesStartsAndGuardsUntilReleased) {
    auto registry = register_startup_activity(app_, 0ms);
    ASSERT_TRUE(registry);
    {
        auto guard = guard_activity(*registry);
        ASSERT_TRUE(guard);
        EXPECT_EQ(lock_for_install(*registry),
                  std::unexpected(ActivityError{"update_busy", "保存や読み込みを完了してから更新してください。"}));
    }
    {
        auto install = lock_for_install(*registry);
        ASSERT_TRUE(install);
        EXPECT_EQ(guard_activity(*registry), std::unexpected(kInstalling));
        EXPECT_FALSE(other_process_can_lock("startup.lock", LOCK_EX));
        EXPECT_EQ(register_startup_activity(app_, 100ms), std::unexpected(kInstalling));
    }
    EXPECT_TRUE(guard_activity(*registry));
    EXPECT_TRUE(register_startup_activity(app_, 0ms));
}

// A start that meets another process in the middle of its registration
// waits for it instead of being refused for good.
TEST_F(Activity, BriefStartupHoldIsWaitedFor) {
    ASSERT_TRUE(register_startup_activity(app_, 0ms));
    const int fd = ::open((app_ / "runtime/startup.lock").c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(register_startup_activity(app_, 0ms), std::unexpected(kInstalling));
    std::thread release([fd] {
        std::this_thread::sleep_for(150ms);
        ::close(fd);
    });
    // The wait ends as soon as the hold does; the bound is only for a
    // machine so busy that the releasing thread runs late.
    EXPECT_TRUE(register_startup_activity(app_, 30s));
    release.join();
}

TEST_F(Activity, OddRegistryEntriesRefuseEveryStart) {
    fs::create_directories(app_ / "elsewhere");
    fs::create_directory_symlink(app_ / "elsewhere", app_ / "runtime");
    EXPECT_EQ(register_startup_activity(app_, 0ms), std::unexpected(kInstalling));
    fs::remove(app_ / "runtime");
    fs::create_directories(app_ / "runtime/startup.lock");
    EXPECT_EQ(register_startup_activity(app_, 0ms), std::unexpected(kInstalling));
    EXPECT_EQ(register_startup_activity(std::nullopt),
              std::unexpected(ActivityError{"activity_error", "アプリの設定フォルダを取得できません。"}));
}

TEST(WriteActivityError, CodeThenMessage) {
    const Json json = write_activity_error({"update_busy", "保存や読み込みを完了してから更新してください。"});
    EXPECT_EQ(to_compact_json(json), "{\"code\":\"update_busy\",\"message\":\"保存や読み込みを完了してから更新してください。\"}");
}

}  // namespace
}  // namespace corvalen::desktop
