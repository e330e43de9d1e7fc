#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "corvalen/desktop/program_path.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;

class ProgramPath : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-progpath-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = fs::canonical(pattern).native();
        image_ = dir_ + "/Corvalen.AppImage";
        std::ofstream(image_) << "image";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One mountinfo line: the executable's mount and its source.
    static std::string mount_line(const std::string& mount_point, const std::string& source) {
        return "36 35 0:40 / " + mount_point + " ro,nosuid,nodev - fuse.Corvalen.AppImage " + source +
               " ro,user_id=1000\n";
    }

    std::string dir_;
    std::string image_;
};

TEST_F(ProgramPath, AppImageMustBeTheRunningFile) {
    const std::string mount = dir_ + "/.mount_Corv1";
    const std::string mounted = mount + "/usr/bin/corvalen-desktop";
    const std::string mounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mount_line(mount, image_);
    // The executable is the image itself (also through a hard link).
    EXPECT_TRUE(appimage_holds_executable(image_, image_, ""));
    fs::create_hard_link(image_, dir_ + "/hard");
    EXPECT_TRUE(appimage_holds_executable(dir_ + "/hard", image_, ""));
    // The executable comes from a filesystem mounted from the image.
    EXPECT_TRUE(appimage_holds_executable(image_, mounted, mounts));
    EXPECT_TRUE(appimage_holds_executable(image_, dir_ + "/mount point/bin/c",
                                          mount_line(dir_ + "/mount\\040point", image_)));

    fs::create_symlink(image_, dir_ + "/link");
    std::ofstream(dir_ + "/other") << "other";
    fs::create_directories(dir_ + "/folder");
    const std::string refused[] = {
        dir_ + "/link",               // a symbolic link, even to the right file
        "Corvalen.AppImage",          // relative
        "",                           //
        dir_ + "/missing",            // gone
        dir_ + "/folder",             // not a regular file
        dir_ + "/other",              // another file
    };
    for (const auto& appimage : refused) {
        EXPECT_FALSE(appimage_holds_executable(appimage, mounted, mounts)) << appimage;
        EXPECT_FALSE(appimage_holds_executable(appimage, image_, "")) << appimage;
    }
    // A mount from another file, or the image mounted somewhere else.
    EXPECT_FALSE(appimage_holds_executable(image_, mounted, mount_line(mount, dir_ + "/other")));
    EXPECT_FALSE(appimage_holds_executable(image_, mounted, mount_line(dir_ + "/.mount_Corv2", image_)));
    EXPECT_FALSE(appimage_holds_executable(image_, mount + "0/c", mount_line(mount, image_)));
}

TEST_F(ProgramPath, RunningProgramFallsBackToTheExecutable) {
    const std::string executable = fs::read_symlink("/proc/self/exe").native();
    EXPECT_EQ(running_program_path(std::nullopt), executable);
    EXPECT_EQ(running_program_path(image_), executable);
    EXPECT_EQ(running_program_path(std::string("relative")), executable);
    EXPECT_EQ(running_program_path(executable), executable);
}

}  // namespace
}  // namespace corvalen::desktop
