/*
 * Runs the file replacement in real temporary folders and checks what is left there: the target's
 * content and mode, the names in the folder, and the step and error reported. Each fixture test
 * starts from a fresh folder whose doc.json holds "old". The path form works on the real system,
 * while FaultyIo passes calls on except for one chosen failure and counts closes. Callbacks in the
 * options let a test look at the folder midway, between sealing and rename. The umask and the
 * folder sync hook belong to the whole process, so the tests that change them put them back.
 */
#include "corvalen/files/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace corvalen::files {
namespace {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-files-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and
        // path_ is taken from it afterwards. A constructor cannot use a fatal gtest assertion,
        // hence the abort.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec, so no filesystem_error
        // leaves the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as "", the same as an empty one, so a test expecting empty
// content must check separately that the file exists.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const std::filesystem::path& p, std::string_view text) {
    // The unnamed stream is flushed and closed at the end of the statement, so the bytes can be
    // read back on the next line. An existing file is truncated first.
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order. Sorted, a name starting with '.' comes before
    // "doc.json", which lets a test find the temporary file at index 0.
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st{};
    // lstat looks at the entry itself, not at what a link leads to. A failure gives 0, which
    // differs from every mode the tests expect.
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The real system, except that one kind of call fails with ENOSPC.
enum class Fault { None, Create, Write, Mode, Sync, Rename, FolderSync, FirstRemove };

// Calls not overridden here, such as the lock and the name check behind a claim, keep the
// behaviour of FileIo itself.
class FaultyIo final : public FileIo {
public:
    explicit FaultyIo(Fault fault) : fault_(fault) {}

    std::expected<int, std::error_code> open_at(int dir, const std::string& name, int flags, unsigned mode) override {
        // Only a creating open fails, so opening a folder would still work. ENOSPC is not
        // file_exists, so TempFile::create gives up at once instead of drawing another name.
        if (fault_ == Fault::Create && (flags & O_CREAT)) return fail();
        return real().open_at(dir, name, flags, mode);
    }
    void close(int fd) override {
        ++closes;
        real().close(fd);
    }
    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override {
        if (fault_ == Fault::Write) {
            // A torn write: half goes to disk before the failure.
            (void)real().write(fd, data, size / 2);
            return fail();
        }
        return real().write(fd, data, size);
    }
    std::expected<void, std::error_code> set_mode(int fd, unsigned mode) override {
        if (fault_ == Fault::Mode) return fail();
        return real().set_mode(fd, mode);
    }
    std::expected<void, std::error_code> sync(int fd) override {
        struct stat st{};
        // Files and folders are synced through the same call, so the descriptor's type decides
        // which fault applies. With FolderSync the temporary file's own sync succeeds and the
        // rename is reached.
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        if (fault_ == (folder ? Fault::FolderSync : Fault::Sync)) return fail();
        return real().sync(fd);
    }
    std::expected<void, std::error_code> rename_at(int a, const std::string& from, int b,
                                                   const std::string& to) override {
        if (fault_ == Fault::Rename) return fail();
        return real().rename_at(a, from, b, to);
    }
    std::expected<void, std::error_code> remove_at(int dir, const std::string& name, RemoveKind kind) override {
        // The counter moves only under FirstRemove, because the && stops before it for any other
        // fault. The first removal fails and later ones reach the disk.
        if (fault_ == Fault::FirstRemove && removes++ == 0) return fail();
        return real().remove_at(dir, name, kind);
    }

    int closes = 0;
    int removes = 0;

private:
    static FileIo& real() { return posix_file_io(); }
    static std::unexpected<std::error_code> fail() { return std::unexpected(std::make_error_code(std::errc::no_space_on_device)); }

    Fault fault_;
};

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(target(), "old");
        // This descriptor serves the calls that take a folder descriptor; replace_file opens the
        // folder for itself.
        dir_fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd_, 0);
    }
    void TearDown() override { ::close(dir_fd_); }

    std::filesystem::path target() const { return dir_.path() / "doc.json"; }

    TempDir dir_;
    int dir_fd_ = -1;
};

TEST_F(ReplaceFileTest, ReplacesTheContentAndLeavesOnlyTheTarget) {
    ASSERT_TRUE(replace_file(target(), "new content").has_value());
    EXPECT_EQ(read_text(target()), "new content");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"});
    // The target is now the renamed temporary file, so its mode comes from the replacement and not
    // from the "old" file written in SetUp.
    EXPECT_EQ(mode_of(target()), 0600u);
}

TEST_F(ReplaceFileTest, CreatesATargetThatDidNotExist) {
    const auto fresh = dir_.path() / "fresh.txt";
    // With empty content write_all never enters its loop; the file is still created, sealed and
    // renamed, and the rename needs no existing target.
    ASSERT_TRUE(replace_file(fresh, "").has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(fresh));
    EXPECT_EQ(read_text(fresh), "");
}

// fchmod sets the mode, so neither the umask nor the old file's mode leak in.
TEST_F(ReplaceFileTest, TheModeIsExactWhateverTheUmask) {
    // Under this umask a mode passed to open would lose its group and other bits: 0644 would
    // become 0600. The loop uses EXPECT so that a failure cannot return before the umask is
    // restored.
    const mode_t saved = ::umask(0077);
    for (const unsigned mode : {0600u, 0644u, 0755u, 0400u}) {
        ReplaceOptions options;
        options.mode = mode;
        const auto replaced = replace_file(target(), "x", options);
        EXPECT_TRUE(replaced.has_value()) << std::oct << mode;
        EXPECT_EQ(mode_of(target()), mode) << std::oct << mode;
    }
    ::umask(saved);
}

TEST_F(ReplaceFileTest, TheTemporaryNameCarriesThePrefix) {
    std::vector<std::string> seen;
    ReplaceOptions options;
    options.temp_prefix = ".recent-projects-";
    // The recheck runs after the file is sealed and before the rename, the one point where a
    // callback sees the finished file under its temporary name.
    options.recheck = [&] {
        seen = names_in(dir_.path());
        return true;
    };
    ASSERT_TRUE(replace_file(target(), "x", options).has_value());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size(), std::string(".recent-projects-").size() + 6);
    EXPECT_TRUE(seen[0].starts_with(".recent-projects-")) << seen[0];
    // The prefix is 17 characters long, so the search starts at the first drawn one; with six of
    // those the whole name has 23.
    EXPECT_EQ(seen[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 17),
              std::string::npos);
}

TEST(TempName, OnlyNamesTempNameDrawsMatch) {
    // The last case has the right length, since its two trailing bytes are one UTF-8 letter: 4 + 4
    // + 2 = 10. It is refused by the character check, not by the size.
    const std::pair<std::string_view, bool> cases[] = {
        {".tmpAb3dE5", true},   {".tmp000000", true},   {".tmpzzzzzz", true},  {"notes.tmp", false},
        {".tmpfile", false},    {".tmpAb3dE", false},   {".tmpAb3dE56", false}, {".tmpAb-dE5", false},
        {".tmpAb3dE.", false},  {"x.tmpAb3dE5", false}, {".TMPAb3dE5", false}, {".tmp", false},
        {".tmpAb3d\xc3\xa9", false},
    };
    for (const auto& [name, matches] : cases) EXPECT_EQ(is_temp_name(name, ".tmp"), matches) << name;
    EXPECT_TRUE(is_temp_name(temp_name(".corvalen-pull-"), ".corvalen-pull-"));
    EXPECT_FALSE(is_temp_name(".corvalen-pull-Ab3dE5", ".tmp"));
}

// While it is written, and until the rename, the temporary file is held
// under an exclusive flock that another description cannot take.
TEST_F(ReplaceFileTest, TheTemporaryFileIsClaimedUntilTheRename) {
    // Starting at 0 makes the test fail if the recheck finds no temporary file to try.
    int lock_result = 0;
    int lock_errno = 0;
    ReplaceOptions options;
    options.recheck = [&] {
        for (const auto& name : names_in(dir_.path())) {
            if (name == "doc.json") continue;
            // An flock belongs to the open file description, so a second open conflicts with the
            // writer's lock even within one process. LOCK_NB matters: the holder is waiting for
            // this callback, and a blocking call would never return.
            const int fd = ::open((dir_.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
            lock_result = ::flock(fd, LOCK_EX | LOCK_NB);
            // Saved before close, which may change errno.
            lock_errno = errno;
            ::close(fd);
        }
        return true;
    };
    ASSERT_TRUE(replace_file(target(), "new", options).has_value());
    EXPECT_EQ(lock_result, -1);
    EXPECT_EQ(lock_errno, EWOULDBLOCK);
}

// A claim made after a clean-up locked the entry, or after it removed it,
// is lost; the writer then leaves the name and draws another.
TEST_F(ReplaceFileTest, AClaimIsLostToAHolderOrToAVanishedName) {
    FileIo& io = posix_file_io();
    const auto path = dir_.path() / ".tmpAb3dE5";
    write_text(path, "");
    const UniqueFd mine(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    {
        const UniqueFd cleanup(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(cleanup.get(), LOCK_EX | LOCK_NB), 0);
        // Here the lock itself is refused, which is the first way to lose a claim.
        EXPECT_EQ(claim_new_entry(io, dir_fd_, ".tmpAb3dE5", mine.get()), Claim::Lost);
        ::unlink(path.c_str());
    }
    // The clean-up's descriptor is closed by now, so the lock succeeds; the claim is lost because
    // the name no longer leads to the open file.
    EXPECT_EQ(claim_new_entry(io, dir_fd_, ".tmpAb3dE5", mine.get()), Claim::Lost);
    // The same name now leads to a new file. The lock that `mine` still has on the removed one
    // does not stand in its way.
    write_text(path, "");
    const UniqueFd fresh(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(claim_new_entry(io, dir_fd_, ".tmpAb3dE5", fresh.get()), Claim::Held);
}

// A link planted at a temporary name is never written through: the name
// counts as taken and another one is drawn.
TEST_F(ReplaceFileTest, ALinkAtTheTemporaryNameIsNotFollowed) {
    TempDir outside;
    const auto victim = outside.path() / "victim";
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, dir_.path() / ".trap");
    // The first draw meets the link, where O_EXCL makes the open fail with file_exists, and the
    // second draw succeeds. Afterwards .fresh is gone because it was renamed to doc.json.
    std::vector<std::string> names{".trap", ".fresh"};
    ReplaceOptions options;
    options.temp_name = [&]() -> std::optional<std::string> {
        auto name = names.front();
        names.erase(names.begin());
        return name;
    };
    ASSERT_TRUE(replace_file(target(), "new", options).has_value());
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(read_text(target()), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / ".trap"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".fresh"));
}

TEST_F(ReplaceFileTest, GivesUpWhenEveryNameIsTaken) {
    write_text(dir_.path() / ".taken", "mine");
    int drawn = 0;
    ReplaceOptions options;
    options.temp_name = [&]() -> std::optional<std::string> {
        ++drawn;
        return ".taken";
    };
    const auto replaced = replace_file(target(), "new", options);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, ReplaceStep::Create);
    EXPECT_EQ(replaced.error().error, std::errc::file_exists);
    // The last attempt returns the open's error without drawing again. No TempFile was ever built
    // for .taken, so no clean-up touches the file that was already there.
    EXPECT_EQ(drawn, kTempNameAttempts);
    EXPECT_EQ(read_text(dir_.path() / ".taken"), "mine");
    EXPECT_EQ(read_text(target()), "old");
}

TEST_F(ReplaceFileTest, ANameThatCannotBeDrawnFailsTheCreation) {
    ReplaceOptions options;
    // An empty optional ends the creation at once, without a retry and with an empty error code,
    // so only the step is checked.
    options.temp_name = [] { return std::optional<std::string>(); };
    const auto replaced = replace_file(target(), "new", options);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, ReplaceStep::Create);
    EXPECT_EQ(read_text(target()), "old");
}

TEST_F(ReplaceFileTest, ARefusedRecheckKeepsTheTargetAndRemovesTheTemporaryFile) {
    ReplaceOptions options;
    options.recheck = [] { return false; };
    const auto replaced = replace_file(target(), "new", options);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().step, ReplaceStep::Recheck);
    // The name is copied into the error before the file is discarded, so it names a file that is
    // no longer there.
    EXPECT_FALSE(replaced.error().temp_name.empty());
    EXPECT_EQ(read_text(target()), "old");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"});
}

TEST_F(ReplaceFileTest, AMissingFolderFailsTheCreation) {
    const auto replaced = replace_file(dir_.path() / "nowhere" / "x", "new");
    ASSERT_FALSE(replaced.has_value());
    // The folder is opened before any name is drawn, and that failure is reported under the Create
    // step too.
    EXPECT_EQ(replaced.error().step, ReplaceStep::Create);
    EXPECT_EQ(replaced.error().error, std::errc::no_such_file_or_directory);
}

// Every failure before the rename leaves the old content and no temporary
// file; a failed folder sync after it leaves the new content.
TEST_F(ReplaceFileTest, EachFailedStepLeavesTheFolderAsItShould) {
    struct Case {
        Fault fault;
        std::optional<ReplaceStep> step;  // none: the replacement succeeds
        FolderSyncFailure folder_sync_failure;
        const char* content;
    };
    // A failed set_mode is reported as Write, since seal() has no step of its own for it.
    const Case cases[] = {
        {Fault::Create, ReplaceStep::Create, FolderSyncFailure::Fails, "old"},
        {Fault::Write, ReplaceStep::Write, FolderSyncFailure::Fails, "old"},
        {Fault::Mode, ReplaceStep::Write, FolderSyncFailure::Fails, "old"},
        {Fault::Sync, ReplaceStep::Sync, FolderSyncFailure::Fails, "old"},
        {Fault::Rename, ReplaceStep::Rename, FolderSyncFailure::Fails, "old"},
        {Fault::FolderSync, ReplaceStep::FolderSync, FolderSyncFailure::Fails, "new content"},
        {Fault::FolderSync, std::nullopt, FolderSyncFailure::Ignored, "new content"},
        {Fault::None, std::nullopt, FolderSyncFailure::Fails, "new content"},
    };
    for (const Case& c : cases) {
        // Earlier cases may have left "new content", so each one starts again from "old".
        write_text(target(), "old");
        FaultyIo io(c.fault);
        ReplaceOptions options;
        // seal() skips set_mode for 0600, so the Mode fault would never be reached without another
        // mode.
        options.mode = 0644;
        options.folder_sync_failure = c.folder_sync_failure;
        const auto replaced = replace_file_at(io, dir_fd_, "doc.json", "new content", options);
        // c refers to the array element itself, so the pointer difference is the case's position,
        // shown when a check fails.
        const int index = static_cast<int>(&c - cases);
        if (c.step) {
            ASSERT_FALSE(replaced.has_value()) << index;
            EXPECT_EQ(replaced.error().step, *c.step) << index;
            EXPECT_EQ(replaced.error().error, std::errc::no_space_on_device) << index;
        } else {
            EXPECT_TRUE(replaced.has_value()) << index;
        }
        EXPECT_EQ(read_text(target()), c.content) << index;
        EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"}) << index;
    }
}

TEST_F(ReplaceFileTest, ADroppedTemporaryFileIsRemovedAndARenamedOneIsKept) {
    FileIo& io = posix_file_io();
    const NameSource name = [] { return std::optional<std::string>(temp_name(".tmp")); };
    {
        auto dropped = TempFile::create(io, dir_fd_, name);
        ASSERT_TRUE(dropped.has_value());
        ASSERT_TRUE(dropped->write_all("never").has_value());
        EXPECT_EQ(names_in(dir_.path()).size(), 2u);
    }
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"});
    auto kept = TempFile::create(io, dir_fd_, name);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(kept->write_all("staged").has_value());
    ASSERT_TRUE(kept->seal().has_value());
    // The rename also releases the file, so the destructor of `kept` has nothing left to remove.
    ASSERT_TRUE(kept->rename_over("doc.json").has_value());
    EXPECT_EQ(read_text(target()), "staged");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"});
}

// remove() keeps a file whose removal failed pending, so the drop tries
// again; discard() tries once.
TEST_F(ReplaceFileTest, AFailedRemovalIsTriedAgainOnlyWhenAskedWithRemove) {
    const NameSource name = [] { return std::optional<std::string>(temp_name(".tmp")); };
    {
        // TempFile keeps a pointer to its FileIo, so io is declared first and outlives it.
        FaultyIo io(Fault::FirstRemove);
        auto temp = TempFile::create(io, dir_fd_, name);
        ASSERT_TRUE(temp.has_value());
        EXPECT_EQ(temp->remove().error(), std::errc::no_space_on_device);
        EXPECT_EQ(names_in(dir_.path()).size(), 2u);
        // Assigning the error destroys the TempFile inside the expected. It is still pending after
        // the failed remove(), so its destructor makes the second attempt, which succeeds.
        temp = std::unexpected(ReplaceError{});
        EXPECT_EQ(io.removes, 2);
    }
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"doc.json"});
    FaultyIo io(Fault::FirstRemove);
    std::string left;
    {
        auto temp = TempFile::create(io, dir_fd_, name);
        ASSERT_TRUE(temp.has_value());
        left = temp->name();
        // discard() clears the pending mark before it tries, so the destructor at the end of the
        // block does not try again and the file stays.
        temp->discard();
    }
    EXPECT_EQ(io.removes, 1);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / left));
}

// The path form's folder sync is replaceable so that callers can show that
// its failure is not reported when they ignore it.
TEST_F(ReplaceFileTest, TheFolderSyncSeamDecidesThePathFormsLastStep) {
    // The unary + turns the lambda into a plain function pointer. replace_file repeats the call
    // only on EINTR, so EIO ends its loop after one try.
    set_folder_sync_for_testing(+[](int) {
        errno = EIO;
        return -1;
    });
    ReplaceOptions ignored;
    ignored.folder_sync_failure = FolderSyncFailure::Ignored;
    const auto kept = replace_file(target(), "one", ignored);
    const auto reported = replace_file(target(), "two");
    // Cleared before the assertions, because a failing ASSERT returns early and would leave the
    // hook set for later tests.
    set_folder_sync_for_testing(nullptr);
    EXPECT_TRUE(kept.has_value());
    ASSERT_FALSE(reported.has_value());
    EXPECT_EQ(reported.error().step, ReplaceStep::FolderSync);
    EXPECT_EQ(reported.error().error, std::errc::io_error);
    // The folder sync comes after the rename, so the new content is in place although the call
    // reported a failure.
    EXPECT_EQ(read_text(target()), "two");
}

TEST(UniqueFd, ClosesOnceThroughItsOwnerAndMovesOwnership) {
    FaultyIo io(Fault::None);
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(io, raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        // Moving hands the descriptor on without closing it, and the emptied owners close nothing.
        // Only `third` does, at the end of the block.
        EXPECT_EQ(io.closes, 0);
    }
    EXPECT_EQ(io.closes, 1);
    // F_GETFD fails on a closed descriptor. The check relies on nothing being opened in between,
    // as a new descriptor could take the same number.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd held(other);
    EXPECT_EQ(held.release(), other);
    EXPECT_FALSE(held.valid());
    // A result other than -1 shows that release() left the descriptor open, so the test has to
    // close it.
    EXPECT_EQ(::fcntl(other, F_GETFD), FD_CLOEXEC);
    ::close(other);
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndTakesTheNew) {
    const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd held(a);
    // reset(b) closes a before the checks below, and the later reset() without an argument closes
    // b and leaves the owner empty.
    held.reset(b);
    EXPECT_EQ(::fcntl(a, F_GETFD), -1);
    EXPECT_EQ(held.get(), b);
    held.reset();
    EXPECT_EQ(::fcntl(b, F_GETFD), -1);
    EXPECT_FALSE(held);
}

}  // namespace
}  // namespace corvalen::files
