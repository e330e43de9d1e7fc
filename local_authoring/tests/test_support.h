/*
 * Gives tests real files to work on and a way to make chosen disk operations fail. Code under test
 * receives a FaultyFileSystem as its FileSystem; calls that change the disk first pass through
 * step(), which logs them and decides whether this one fails, and then go on to the POSIX file
 * system. A test sets `fail_at` before the call and reads `failed`, `failed_step` and `log` after
 * it. TempDir owns the folder under all this, and NewProjectTest builds on it to start each test
 * with an open project.
 */
#pragma once
// Small language for the store's tests: a temporary folder, files written
// and read by relative path, a file system that fails on command, and a new
// project opened in a temporary folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvalen/local_authoring/file_system.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::testing {

// Owns a new folder and deletes it with its contents on destruction. Copying is disabled because
// the first copy destroyed would delete the folder under the other.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-store-XXXXXX").string();
        // mkdtemp replaces the X characters inside `pattern` itself, so the string holds the real
        // name afterwards. There is no test to fail yet in a constructor like this, so an error
        // ends the program.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // The system's temporary folder may itself be reached through a link; resolving it here
        // keeps links out of the paths that tests compare.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away the folder's write permission, which would block the removal
        // of its entries. Just the top folder is restored, not folders below it. Errors go to
        // `ec`, so the destructor does not throw for them.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // As with any std::filesystem path, an absolute `rel` would replace the root instead of being
    // added to it.
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// A 16-bit mono PCM WAV of a short quiet square wave.
inline std::string make_wav(std::uint32_t frames) {
    // The header is 44 bytes. With 40 frames the samples take 80 bytes, the RIFF size is 116 and
    // the whole text is 124 bytes.
    std::string out;
    // Writes the low byte first, as WAV requires, whatever the byte order of the machine.
    const auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    const std::uint32_t rate = 8000;
    const std::uint32_t data = frames * 2;
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte chunk head, hence 36 and not 44.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    // Bytes per second: one channel of two bytes per frame, so 16000 at this rate.
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(data);
    // The sign flips after 20 frames, so a full wave takes 40 frames, or 200 Hz at 8000 frames per
    // second. As signed 16-bit values the two levels are -256 and 256.
    for (std::uint32_t i = 0; i < frames; ++i) u16((i / 20) % 2 ? 0x0100 : 0xff00);
    return out;
}

// Returns a view, not a copy: `text` must outlive the span, so a temporary string is good just for
// the call it is passed to.
inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes missing parent folders and replaces an existing file. It writes straight to the disk, so
// it adds no step to a FaultyFileSystem.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty text, the same as an empty file; check existence
// separately where the difference matters.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// JSON text written by a test; a typo in it fails loudly.
inline Json json_text(std::string_view text) {
    auto v = parse_json_value(text);
    if (!v) std::abort();
    return *v;
}

// Text that does not parse becomes the string "<unreadable>", so a comparison with an expected
// document fails with a visible value and the test program goes on.
inline Json read_json(const std::filesystem::path& path) {
    auto v = parse_json_value(read_text(path));
    return v ? *v : Json("<unreadable>");
}

// Names in `dir` that start with ".tmp".
inline std::vector<std::string> temp_files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, so an empty result alone does not show
    // that the folder exists. The order of the names is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tmp")) out.push_back(name);
    }
    return out;
}

// The steps of the store that change the disk, in the order they happen.
enum class Step { Create, Write, Sync, Rename, Remove, MakeDir, Link };

inline const char* step_name(Step s) {
    switch (s) {
        case Step::Create: return "create";
        case Step::Write: return "write";
        case Step::Sync: return "sync";
        case Step::Rename: return "rename";
        case Step::Remove: return "remove";
        case Step::MakeDir: return "mkdir";
        case Step::Link: return "link";
    }
    return "?";
}

// Passes every call to the real file system, except that the mutating step
// number `fail_at` (counted from 0 over all steps) fails with `error`. A
// failing write can first write half its bytes (a torn write).
class FaultyFileSystem : public FileSystem {
public:
    // Steps count from 0, so -1 matches none and the object just records.
    int fail_at = -1;
    std::error_code error{ENOSPC, std::generic_category()};
    bool torn_write = false;
    int steps = 0;
    // Holds the failed step too, since a step is logged before its outcome is decided.
    std::vector<Step> log;
    bool failed = false;
    Step failed_step = Step::Create;

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        // Opening with O_CREAT counts as a step even if the file already exists; other opens are
        // not counted.
        if (flags & O_CREAT) {
            if (auto e = step(Step::Create)) return std::unexpected(*e);
        }
        return real().open_at(dir_fd, name, flags, mode);
    }
    void close(int fd) override { real().close(fd); }
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override {
        return real().stat_at(dir_fd, name, follow);
    }
    std::expected<FileStat, std::error_code> stat_fd(int fd) override { return real().stat_fd(fd); }
    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override {
        return real().read(fd, buffer, size);
    }
    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override {
        if (auto e = step(Step::Write)) {
            // Half of 5 bytes is 2. The result is dropped because the caller gets the injected
            // error either way.
            if (torn_write && size > 1) (void)real().write(fd, data, size / 2);
            return std::unexpected(*e);
        }
        return real().write(fd, data, size);
    }
    std::expected<void, std::error_code> sync(int fd) override {
        if (auto e = step(Step::Sync)) return std::unexpected(*e);
        return real().sync(fd);
    }
    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override {
        if (auto e = step(Step::Rename)) return std::unexpected(*e);
        return real().rename_at(from_dir, from, to_dir, to);
    }
    std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                                              const std::string& to) override {
        // Logged as Rename like the plain form, so the log does not tell the two apart.
        if (auto e = step(Step::Rename)) return std::unexpected(*e);
        return real().rename_no_replace_at(from_dir, from, to_dir, to);
    }
    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override {
        if (auto e = step(Step::Remove)) return std::unexpected(*e);
        return real().remove_at(dir_fd, name, kind);
    }
    std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                           unsigned mode) override {
        if (auto e = step(Step::MakeDir)) return std::unexpected(*e);
        return real().make_directory_at(dir_fd, name, mode);
    }
    std::expected<void, std::error_code> lock_exclusive(int fd) override { return real().lock_exclusive(fd); }
    std::expected<void, std::error_code> lock_shared(int fd) override { return real().lock_shared(fd); }
    std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                 const std::string& to) override {
        if (auto e = step(Step::Link)) return std::unexpected(*e);
        return real().link_at(from_dir, from, to_dir, to);
    }
    std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) override {
        return real().list_directory(dir_fd);
    }
    std::expected<bool, std::error_code> directory_is_empty(int dir_fd) override {
        return real().directory_is_empty(dir_fd);
    }
    std::expected<std::string, std::error_code> canonical_path(const std::string& path) override {
        return real().canonical_path(path);
    }

private:
    static FileSystem& real() { return posix_file_system(); }

    // Returns the error to inject, or nothing if the call should go ahead.
    std::optional<std::error_code> step(Step s) {
        log.push_back(s);
        // The count moves on even when the step fails, so one object fails once: a cleanup that
        // follows the failure reaches the real file system.
        if (steps++ == fail_at) {
            failed = true;
            failed_step = s;
            return error;
        }
        return std::nullopt;
    }
};

// A FaultyFileSystem that counts the opens of the project file for reading:
// how often the routes read the project again.
class ProjectReadsFileSystem : public FaultyFileSystem {
public:
    int project_reads = 0;

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        // O_RDONLY has no bit of its own to test, so the access mode is masked out and compared.
        // The count rises before the open, so failed opens are included.
        if (name == "project.json" && (flags & O_ACCMODE) == O_RDONLY) ++project_reads;
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
};


// A new project of the given name made and opened in a temporary folder
// (`dir / "world"`): its session, its world's id and its active draft's,
// where the tests of the draft routes start.
class NewProjectTest : public ::testing::Test {
protected:
    explicit NewProjectTest(std::string name) : name_(std::move(name)) {}

    // A fatal failure in SetUp skips the test body, so tests can use `session`, `world` and
    // `draft` without checking them.
    void SetUp() override {
        auto created = create_project_session(dir / "world", name_);
        ASSERT_TRUE(created.has_value()) << format_local_error(created.error());
        session = std::move(*created);
        const auto id = session.state.world.find("id");
        // A missing or non-text id leaves `world` empty, which the check below reports.
        if (id != session.state.world.end() && id->is_string()) world = id->get<std::string>();
        draft = session.state.active_draft_id;
        ASSERT_FALSE(world.empty());
        ASSERT_FALSE(draft.empty());
    }

    // Declared before `session` so that it is destroyed after it: the session goes while its
    // folder still exists.
    TempDir dir;
    ProjectSession session;
    std::string world;
    std::string draft;

private:
    std::string name_;
};

}  // namespace corvalen::local_authoring::testing
