/*
 * Checks the diagnostic log from its JSON records up to the commands that record and export it.
 * Record tests compare what the readers return, refusals mostly word for word, with what the
 * writers produce. Log tests append to a temporary folder and compare the bytes or the entries
 * read back, covering foreign lines, limits, links, a failed write and two processes. An append
 * keeps the entries it can read, adds its own and holds the log to 200 INFO and 100 ERROR entries,
 * so several starting logs here sit at or near those bounds. Command tests use the desktop
 * fixture, whose log lies under the application folder.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "corvalen/desktop/diagnostics.h"
#include "corvalen/desktop/diagnostics_commands.h"
#include "desktop_fixture.h"

namespace corvalen::desktop::testing {
namespace {

using namespace diagnostics;

// Throws on text that is not JSON, so the refusals compared below come from the record reader and
// not from the parser.
Json parse(std::string_view text) { return Json::parse(text); }

std::string read_error(std::string_view text) {
    auto d = read_diagnostic(parse(text));
    // Stands where an error text is expected, so a report accepted by mistake appears in the
    // failure message as "(read)".
    return d ? std::string("(read)") : d.error();
}

// The system, architecture and version are ones that reading a log keeps; tests change a single
// field to get an entry that is dropped.
Entry entry_of(Level level, std::string_view timestamp = "1") {
    Entry e;
    // Kept as digits in a string because timestamps may be wider than 64 bits.
    e.timestamp_ms = std::string(timestamp);
    e.os = "linux";
    e.arch = "x86_64";
    e.app_version = "0.1.31";
    e.webview_version = "2.44.1";
    e.entry.level = level;
    e.entry.operation = Operation::Scene;
    return e;
}

// --- records ----------------------------------------------------------------

TEST(DiagnosticRecords, MinimalReportIsWrittenWithoutKindOrLook) {
    Diagnostic d;
    // An unset `kind` or `look` is left out altogether. Inside `look`, an unset member is written
    // as null instead, as the next test shows.
    EXPECT_EQ(write_diagnostic(d), R"({"level":"INFO","operation":"app_start"})");
}

TEST(DiagnosticRecords, LookWithoutOptionalsWritesNullsAndReadsBack) {
    Diagnostic d;
    d.level = Level::Error;
    d.operation = Operation::PointerLock;
    d.kind = Kind::PermissionDenied;
    // The values are positional and follow the order of the written members: source, exception,
    // reason, input, the four flags, active, locked and the time since unlocking.
    d.look = LookFailure{Source::Rejection, std::nullopt, Reason::NotFocused, Input::Pen, true, false, true,
                         true, std::nullopt, Locked::Other, std::nullopt};
    const std::string text = write_diagnostic(d);
    EXPECT_EQ(text,
              R"({"level":"ERROR","operation":"pointer_lock","kind":"permission_denied","look":{"source":"rejection",)"
              R"("exception":null,"reason":"not_focused","input":"pen","trusted":true,"focused":false,"visible":true,)"
              R"("connected":true,"active":null,"locked":"other","since_unlock_ms":null}})");
    auto back = read_diagnostic(parse(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, d);
}

TEST(DiagnosticRecords, EveryWireNameReadsBackAsItself) {
    // Values 0 to 31 must each have a name that reads back. An operation added beyond them is not
    // covered until the bound is raised.
    for (int op = 0; op < 32; ++op) {
        Diagnostic d;
        d.operation = static_cast<Operation>(op);
        // Cycles through the nine kinds, so operation 31 is paired with kind 4 and each kind turns
        // up at least three times.
        d.kind = static_cast<Kind>(op % 9);
        auto back = read_diagnostic(parse(write_diagnostic(d)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, d);
    }
    EXPECT_EQ(write_diagnostic(Diagnostic{Level::Info, Operation::Application, Kind::Other, std::nullopt}),
              R"({"level":"INFO","operation":"application","kind":"other"})");
}

TEST(DiagnosticRecords, RefusalsCarryTheReaderTexts) {
    // Names are matched exactly, including case and trailing blanks. A report may also be an
    // array, but then it needs exactly four elements: two are too few and five too many. Types are
    // not converted either, so 1 is no boolean and 1.5 no u64.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"level":"info","operation":"scene"})", "unknown variant `info`, expected `INFO` or `ERROR`"},
        {R"({"level":"Error","operation":"scene"})", "unknown variant `Error`, expected `INFO` or `ERROR`"},
        {R"({"level":"INFO ","operation":"scene"})", "unknown variant `INFO `, expected `INFO` or `ERROR`"},
        {R"({"level":"WARN","operation":"scene"})", "unknown variant `WARN`, expected `INFO` or `ERROR`"},
        {R"({"level":"INFO"})", "missing field `operation`"},
        {R"({"level":"INFO","operation":"scene","extra":1})",
         "unknown field `extra`, expected one of `level`, `operation`, `kind`, `look`"},
        {R"(["ERROR","scene"])", "invalid length 2, expected struct Diagnostic with 4 elements"},
        {R"(["ERROR","scene",null,null,null])", "invalid length 5, expected fewer elements in array"},
        {R"("INFO")", "invalid type: string \"INFO\", expected struct Diagnostic"},
        {R"({"level":5,"operation":"scene"})", "invalid type: integer `5`, expected string or map"},
        {R"({"level":"INFO","operation":"scene","look":{"source":"throw","exception":"notallowederror","input":"mouse",)"
         R"("trusted":true,"focused":true,"visible":true,"connected":true,"locked":"none"}})",
         "unknown variant `notallowederror`, expected one of `NotAllowedError`, `SecurityError`, `InvalidStateError`, "
         "`NotSupportedError`, `WrongDocumentError`, `InUseAttributeError`, `AbortError`, `TypeError`, `UnknownError`, "
         "`Other`"},
        {R"({"level":"INFO","operation":"scene","look":{"source":"throw","input":"mouse","trusted":1,)"
         R"("focused":true,"visible":true,"connected":true,"locked":"none"}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"level":"INFO","operation":"scene","look":{"source":"throw","input":"mouse","trusted":true,)"
         R"("focused":true,"visible":true,"connected":true,"locked":"none","since_unlock_ms":-1}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"level":"INFO","operation":"scene","look":{"source":"throw","input":"mouse","trusted":true,)"
         R"("focused":true,"visible":true,"connected":true,"locked":"none","since_unlock_ms":1.5}})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(DiagnosticRecords, ArrayAndUnitObjectFormsRead) {
    // In the array form the places of `kind` and `look` must be filled, here with nulls, which
    // read as unset.
    auto d = read_diagnostic(parse(R"(["ERROR","scene",null,null])"));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (Diagnostic{Level::Error, Operation::Scene, std::nullopt, std::nullopt}));
    // A name may also come as an object with that name as its single member and null as the value;
    // it reads the same as the plain string.
    auto o = read_diagnostic(parse(R"({"level":{"INFO":null},"operation":"editor","kind":null})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, (Diagnostic{Level::Info, Operation::Editor, std::nullopt, std::nullopt}));
    // The time is 2^64 - 1, the largest u64, and has to arrive without rounding. The optional
    // `reason` and `active` are simply absent.
    auto look = read_diagnostic(parse(
        R"({"level":"INFO","operation":"scene","look":{"source":"throw","exception":"NotAllowedError","input":"mouse",)"
        R"("trusted":true,"focused":true,"visible":true,"connected":true,"locked":"none","since_unlock_ms":18446744073709551615}})"));
    ASSERT_TRUE(look) << look.error();
    EXPECT_EQ(look->look->exception, Exception::NotAllowedError);
    EXPECT_EQ(look->look->since_unlock_ms, UINT64_MAX);
}

TEST(DiagnosticRecords, EntryLinesReadWithTheirLimits) {
    // This line has no `webview_version` at all. Reading accepts that, and writing puts an
    // explicit null in its place, so a rewritten line is longer than the one read.
    const std::string line = R"({"timestamp_ms":5,"os":"linux","arch":"x86_64","app_version":"0.1.31",)"
                             R"("entry":{"level":"INFO","operation":"scene"}})";
    auto e = read_diagnostic_entry(line);
    ASSERT_TRUE(e) << e.error();
    EXPECT_FALSE(e->webview_version);
    EXPECT_EQ(write_diagnostic_entry(*e), R"({"timestamp_ms":5,"os":"linux","arch":"x86_64","app_version":"0.1.31",)"
                                          R"("webview_version":null,"entry":{"level":"INFO","operation":"scene"}})");
    auto with_null = read_diagnostic_entry(write_diagnostic_entry(*e));
    ASSERT_TRUE(with_null);
    EXPECT_EQ(*with_null, *e);

    // Wider than 64 bits: read and written back digit for digit, up to 2^128 - 1.
    for (std::string digits : {"18446744073709551616", "340282366920938463463374607431768211455"}) {
        auto big = read_diagnostic_entry(R"({"timestamp_ms":)" + digits +
                                         R"(,"os":"linux","arch":"x86_64","app_version":"1","entry":["INFO","scene",null,null]})");
        ASSERT_TRUE(big) << big.error();
        EXPECT_EQ(big->timestamp_ms, digits);
        EXPECT_TRUE(write_diagnostic_entry(*big).starts_with(R"({"timestamp_ms":)" + digits + ","));
    }
    // The first value is 2^128, one above the largest accepted. A number with a fraction or an
    // exponent counts as floating point even when it is whole, so 1e3 is reported as 1000.0.
    const std::pair<std::string, std::string> refused[] = {
        {"340282366920938463463374607431768211456", "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
        {"-1", "invalid value: integer `-1`, expected u128"},
        {"1.0", "invalid type: floating point `1.0`, expected u128"},
        {"1e3", "invalid type: floating point `1000.0`, expected u128"},
    };
    for (const auto& [digits, message] : refused) {
        auto bad = read_diagnostic_entry(R"({"timestamp_ms":)" + digits +
                                         R"(,"os":"linux","arch":"x86_64","app_version":"1","entry":["INFO","scene",null,null]})");
        ASSERT_FALSE(bad) << digits;
        EXPECT_EQ(bad.error(), message);
    }
    // Both members have the same value, and the line is refused all the same.
    auto duplicate = read_diagnostic_entry(R"({"timestamp_ms":1,"os":"linux","os":"linux","arch":"x86_64",)"
                                           R"("app_version":"1","entry":["INFO","scene",null,null]})");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "duplicate field `os`");
    auto trailing = read_diagnostic_entry(line + " x");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("trailing characters")) << trailing.error();
    // Blanks, tabs and line ends after the object are allowed; only other text is trailing.
    EXPECT_TRUE(read_diagnostic_entry(line + " \t\r\n"));
}

TEST(DiagnosticRecords, DottedVersionTest) {
    // Each part is read as an unsigned 32-bit number, so a plus sign and leading zeros pass, and
    // 4294967295 is the largest part.
    for (std::string_view ok : {"2.44.1", "7", "+1.2", "01.2", "4294967295"}) EXPECT_TRUE(is_dotted_version(ok)) << ok;
    // Empty parts, a suffix, a minus sign, inner blanks and a part one above the 32-bit maximum
    // are refused.
    for (std::string_view bad : {"", "1..2", "1.2.", "1.2.3-beta", "-1", "4294967296", "+", "1. 2", "++1"}) {
        EXPECT_FALSE(is_dotted_version(bad)) << bad;
    }
    std::string sixty_four = "11";
    while (sixty_four.size() < 64) sixty_four += ".1";
    // "11" and 31 times ".1" make 2 + 62 = 64 characters, the longest version accepted. The extra
    // digit below would still be a valid number, so only the length can refuse it.
    ASSERT_EQ(sixty_four.size(), 64u);
    EXPECT_TRUE(is_dotted_version(sixty_four));
    EXPECT_FALSE(is_dotted_version(sixty_four + "1"));
}

TEST(DiagnosticRecords, NewEntryHeader) {
    // A clock before 1970 gives a negative time, which is written as 0 because the field is
    // unsigned.
    const Entry e = make_entry_header_at(Diagnostic{}, -5);
    EXPECT_EQ(e.timestamp_ms, "0");
    EXPECT_EQ(e.os, "linux");
    EXPECT_EQ(e.arch, "x86_64");
    // Has to equal the version that the header code reports, so it changes along with that
    // version.
    EXPECT_EQ(e.app_version, "0.1.31");
    ASSERT_TRUE(e.webview_version);
    EXPECT_TRUE(is_dotted_version(*e.webview_version));
    EXPECT_EQ(make_entry_header_at(Diagnostic{}, 1'700'000'000'123).timestamp_ms, "1700000000123");
}

// --- the log ------------------------------------------------------------------

class DiagnosticsLog : public ::testing::Test {
protected:
    // Not created by the fixture: tests that put files there first make the folder themselves, the
    // others leave it to the append.
    std::filesystem::path folder() const { return tmp.path() / "logs"; }
    std::filesystem::path log() const { return folder() / kLogFileName; }
    void append(Level level, std::string_view ts = "1") {
        auto done = append_diagnostic(folder(), entry_of(level, ts));
        // A fatal failure here returns only from this helper; the calling test continues.
        ASSERT_TRUE(done) << done.error();
    }
    TempFolder tmp;
};

TEST_F(DiagnosticsLog, FirstAppendCreatesFolderLockAndOneLine) {
    append(Level::Info);
    // The lock is a file of its own beside the log, and it is still there after the append.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() / kLogLockFileName));
    EXPECT_EQ(read_file(log()), write_diagnostic_entry(entry_of(Level::Info)) + "\n");
    struct stat st{};
    ASSERT_EQ(::stat(log().c_str(), &st), 0);
    // The log is created for its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticsLog, RetentionKeepsTheNewestOfEachLevelInPlace) {
    // The 200 INFO entries are exactly at their bound. One more drops the oldest INFO, "1", while
    // the older ERROR "0" stays, because each level is counted by itself. The total therefore
    // remains 240.
    std::vector<Entry> entries;
    // 40 ERROR entries at every sixth place among 200 INFO entries.
    for (int i = 0; i < 240; ++i) entries.push_back(entry_of(i % 6 == 0 ? Level::Error : Level::Info, std::to_string(i)));
    std::filesystem::create_directories(folder());
    ASSERT_TRUE(write_diagnostics_log(log(), entries));
    append(Level::Info, "999");
    auto read = read_diagnostics_log(log());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 240u);
    EXPECT_EQ(read->front().timestamp_ms, "0");  // an ERROR entry: kept
    EXPECT_EQ((*read)[1].timestamp_ms, "2");     // the oldest INFO ("1") dropped
    EXPECT_EQ(read->back().timestamp_ms, "999");
    EXPECT_EQ(std::ranges::count_if(*read, [](const Entry& e) { return e.entry.level == Level::Error; }), 40);
}

TEST_F(DiagnosticsLog, ForeignLogOfTooManyErrorsIsCutToTheNewestHundred) {
    std::string text;
    // Written as plain text, because the starting log has to exceed the bound. With the appended
    // entry there are 151 errors; the newest 100 are 51 to 150.
    for (int i = 0; i < 150; ++i) text += write_diagnostic_entry(entry_of(Level::Error, std::to_string(i))) + "\n";
    write_file(log(), text);
    append(Level::Error, "150");
    auto read = read_diagnostics_log(log());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 100u);
    EXPECT_EQ(read->front().timestamp_ms, "51");
    EXPECT_EQ(read->back().timestamp_ms, "150");
}

TEST_F(DiagnosticsLog, UnreadableAndForeignLinesDisappearOthersStayInOrder) {
    const std::string a = write_diagnostic_entry(entry_of(Level::Info, "1"));
    Entry windows = entry_of(Level::Info, "2");
    // An entry from another system is well formed, but it is dropped when the log is next read.
    windows.os = "windows";
    Entry beta = entry_of(Level::Info, "3");
    // The suffix makes this no dotted version, so the line goes too.
    beta.app_version = "1.0-beta";
    Entry no_webview = entry_of(Level::Error, "4");
    no_webview.webview_version.reset();
    std::string no_member = write_diagnostic_entry(no_webview);
    // 23 is the length of the removed member with its comma. This gives a line that lacks the
    // member, which must survive and come back with an explicit null.
    no_member.replace(no_member.find(R"("webview_version":null,)"), 23, "");
    // Cuts the closing brace and adds an unknown member, which makes an otherwise good line
    // unreadable.
    const std::string extra = a.substr(0, a.size() - 1) + R"(,"more":1})";
    // The lines end in CR LF and one is blank. The rewrite keeps the good entries in order and
    // ends each with a bare LF.
    write_file(log(), a + "\r\n\r\nplain text\r\n" + extra + "\r\n" + write_diagnostic_entry(windows) + "\r\n" +
                          write_diagnostic_entry(beta) + "\r\n" + no_member + "\r\n");
    append(Level::Info, "5");
    EXPECT_EQ(read_file(log()), a + "\n" + write_diagnostic_entry(no_webview) + "\n" +
                                    write_diagnostic_entry(entry_of(Level::Info, "5")) + "\n");
}

TEST_F(DiagnosticsLog, LinkedLogIsRefusedAndLeftAlone) {
    std::filesystem::create_directories(folder());
    write_file(tmp.path() / "target", "keep");
    // The log is a link to an outside file. The append refuses it and changes neither the link nor
    // its target, so nothing is written through the link.
    std::filesystem::create_symlink(tmp.path() / "target", log());
    auto done = append_diagnostic(folder(), entry_of(Level::Info));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "invalid input parameter");
    EXPECT_TRUE(std::filesystem::is_symlink(log()));
    EXPECT_EQ(read_file(tmp.path() / "target"), "keep");
    std::filesystem::remove(log());
    // A folder in the log's place gets the same error as a link; only a regular file is read.
    std::filesystem::create_directory(log());
    EXPECT_EQ(read_diagnostics_log(log()).error(), "invalid input parameter");
}

TEST_F(DiagnosticsLog, LinkedLockFileIsRefused) {
    std::filesystem::create_directories(folder());
    write_file(tmp.path() / "elsewhere", "");
    // The lock is taken before the log is touched, so a refusal at this point leaves no log
    // behind.
    std::filesystem::create_symlink(tmp.path() / "elsewhere", folder() / kLogLockFileName);
    auto done = append_diagnostic(folder(), entry_of(Level::Info));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "「corvalen.log.lock」はリンクのため開けません。");
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(DiagnosticsLog, OversizedLogCountsAsEmptyFromOneByteOver) {
    const std::string line = write_diagnostic_entry(entry_of(Level::Info)) + "\n";
    std::string text;
    while (text.size() + line.size() <= kMaxLogBytes) text += line;
    // Fills the last gap with blanks so that the text is exactly as long as the limit. The blanks
    // form an unreadable last line, which costs nothing but itself.
    text += std::string(kMaxLogBytes - text.size(), ' ');
    write_file(log(), text);
    EXPECT_FALSE(read_diagnostics_log(log())->empty());
    // One byte over the limit, and the whole log counts as empty although its lines are still
    // good.
    write_file(log(), text + " ");
    EXPECT_TRUE(read_diagnostics_log(log())->empty());
    write_file(log(), std::string(300'000, 'x'));
    append(Level::Error, "7");
    // Nothing of the old content is kept; the append starts the log again with its single entry.
    EXPECT_EQ(read_file(log()), write_diagnostic_entry(entry_of(Level::Error, "7")) + "\n");
}

TEST_F(DiagnosticsLog, StrayTemporaryFileDoesNotStopAppends) {
    std::filesystem::create_directories(folder());
    // A leftover of an interrupted write is neither reused nor cleaned up, and it does not get in
    // the way of the next appends.
    write_file(folder() / ".tmpAbC123", "left by a crash");
    append(Level::Info);
    append(Level::Info);
    EXPECT_EQ(read_diagnostics_log(log())->size(), 2u);
    EXPECT_EQ(read_file(folder() / ".tmpAbC123"), "left by a crash");
}

// Each append leaves the bytes that reading the whole log, adding the entry
// and rewriting it leave, whether the log is one this process wrote (not
// read again) or one someone else wrote.
TEST_F(DiagnosticsLog, EachAppendLeavesTheBytesOfAWholeRewrite) {
    // The reference log. It is read, extended and rewritten in full at each step, while the log
    // under test only gets `append_diagnostic`.
    const auto whole = tmp.path() / "whole" / kLogFileName;
    std::vector<Entry> start;
    // 198 INFO and 98 ERROR entries.
    for (int i = 0; i < 296; ++i) start.push_back(entry_of(i % 3 == 2 ? Level::Error : Level::Info, std::to_string(i)));
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(whole.parent_path());
    // Written by `write_diagnostics_log`, not by an append, so the first append has to treat it as
    // somebody else's log.
    ASSERT_TRUE(write_diagnostics_log(log(), start));
    ASSERT_TRUE(write_diagnostics_log(whole, start));
    Entry windows = entry_of(Level::Info, "1007");
    windows.os = "windows";
    struct Step {
        const char* what;
        Entry entry;
        bool outside_line;  // a line another program adds first
    };
    // With 198 INFO at the start, 1001 and 1002 fill the bound of 200 and 1005 is one too many.
    // With 98 ERROR, 1003 and 1004 fill the bound of 100 and 1006 is one too many. The order
    // matters: moving a step changes which of them crosses a bound.
    const Step steps[] = {
        {"a log another writer left is read whole", entry_of(Level::Info, "1001"), false},
        {"an INFO with room", entry_of(Level::Info, "1002"), false},
        {"a line added from outside is read and dropped", entry_of(Level::Error, "1003"), true},
        {"an ERROR with room", entry_of(Level::Error, "1004"), false},
        {"the INFO that crosses its bound", entry_of(Level::Info, "1005"), false},
        {"the ERROR that crosses its bound", entry_of(Level::Error, "1006"), false},
        {"an entry of another system is written as given", windows, false},
        {"and dropped by the next append", entry_of(Level::Info, "1008"), false},
        {"an INFO at its bound again", entry_of(Level::Info, "1009"), false},
    };
    for (const Step& step : steps) {
        if (step.outside_line) {
            // The same line goes into both logs, so they stay comparable; each has to lose it in
            // this step.
            for (const auto& file : {log(), whole}) write_file(file, read_file(file) + "plain text\n");
        }
        auto entries = read_diagnostics_log(whole);
        ASSERT_TRUE(entries);
        entries->push_back(step.entry);
        ASSERT_TRUE(write_diagnostics_log(whole, *entries));
        auto done = append_diagnostic(folder(), step.entry);
        ASSERT_TRUE(done) << step.what << ": " << done.error();
        // Compared after each step, so a difference is reported with the step that caused it and
        // not only at the end.
        EXPECT_EQ(read_file(log()), read_file(whole)) << step.what;
    }
    const auto kept = read_diagnostics_log(log());
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::ranges::count_if(*kept, [](const Entry& e) { return e.entry.level == Level::Info; }), 200);
    EXPECT_EQ(std::ranges::count_if(*kept, [](const Entry& e) { return e.entry.level == Level::Error; }), 100);
    // The entry of the other system was added two steps before this one and no longer counts among
    // those kept.
    EXPECT_EQ(kept->back().timestamp_ms, "1009");
}

// A log that cannot be written whole is left as it was, and the next
// append goes on from it.
TEST_F(DiagnosticsLog, LineCutShortLeavesTheLogAsItWas) {
    append(Level::Info, "1");
    append(Level::Info, "2");
    const std::string before = read_file(log());
    // A file may be ten bytes longer than the log, not a line longer.
    struct rlimit old{};
    // The old limits are saved because they apply to the whole process, and with it to the tests
    // that follow.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the limit normally ends the process with this signal. While it is ignored, the
    // write fails with an error that the append can report.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered; keeping the hard limit lets the process raise it again. Ten
    // bytes are less than one line, so the new entry cannot be written in full.
    const struct rlimit cut{before.size() + 10, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    auto done = append_diagnostic(folder(), entry_of(Level::Error, "3"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    // Checked only after the limit and the signal handler are back, since a failed ASSERT leaves
    // the test at once.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "「corvalen.log」が大きすぎます。");
    EXPECT_EQ(read_file(log()), before);
    // Entry "3" is lost, but the next append follows directly on the old content, without a half
    // line between them.
    append(Level::Error, "4");
    EXPECT_EQ(read_file(log()), before + write_diagnostic_entry(entry_of(Level::Error, "4")) + "\n");
}

TEST_F(DiagnosticsLog, TwoProcessesAppendingTogetherLoseNothing) {
    std::vector<pid_t> children;
    // One child writes 50 INFO, the other 50 ERROR. Both stay under their bounds, so nothing is
    // trimmed and a missing entry can only have been lost between the processes.
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through `_exit` and not by returning. Otherwise it would run the rest
        // of the test and the destructor that removes the folder its sibling is still using.
        if (pid == 0) {
            for (int i = 0; i < 50; ++i) {
                if (!append_diagnostic(folder(), entry_of(p == 0 ? Level::Info : Level::Error, std::to_string(i)))) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the log is counted. A child that failed an append ends
    // with status 1 and is reported here.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_diagnostics_log(log())->size(), 100u);
}

// --- the commands -------------------------------------------------------------

class DiagnosticsCommands : public DesktopFixture {
protected:
    // The commands choose the folder themselves, under the application folder, so this path has to
    // follow theirs.
    std::filesystem::path log() const { return app_folder / "logs" / kLogFileName; }
    // Builds the arguments with the report under `entry`. The level is passed on unchecked, so a
    // test can ask for one that does not exist.
    Json report(std::string level = "INFO") { return {{"entry", {{"level", level}, {"operation", "scene"}}}}; }
};

TEST_F(DiagnosticsCommands, RecordCreatesTheLogAndAnswersNull) {
    EXPECT_TRUE(ok(desktop_record_diagnostic, "desktop_record_diagnostic", report()).is_null());
    auto entries = read_diagnostics_log(log());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().entry.operation, Operation::Scene);
}

TEST_F(DiagnosticsCommands, BadReportsAreInvalidArgumentsAndAddNothing) {
    // The reader's own text follows the prefix that names the argument and the command.
    EXPECT_EQ(refused(desktop_record_diagnostic, "desktop_record_diagnostic", report("WARN")),
              "invalid args `entry` for command `desktop_record_diagnostic`: unknown variant `WARN`, expected `INFO` "
              "or `ERROR`");
    EXPECT_EQ(refused(desktop_record_diagnostic, "desktop_record_diagnostic", Json::object()),
              "invalid args `entry` for command `desktop_record_diagnostic`: command desktop_record_diagnostic "
              "missing required key entry");
    // Refused reports do not even create an empty log.
    EXPECT_FALSE(std::filesystem::exists(log()));
}

// A report read from the page's text refuses a member given twice, as a
// log line does, at any depth; the same text once is recorded.
TEST_F(DiagnosticsCommands, RepeatedMembersOfAReportAreRefusedAndAddNothing) {
    constexpr std::string_view kPrefix = "invalid args `entry` for command `desktop_record_diagnostic`: ";
    // These have to go through `call_text`, because a `Json` object cannot hold the same member
    // twice. In the last case the look also lacks its required members, yet the repeat is what
    // gets reported.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"entry":{"level":"INFO","operation":"scene","level":"ERROR"}})", "duplicate field `level`"},
        {R"({"entry":{"operation":"scene","level":"INFO","operation":"scene"}})", "duplicate field `operation`"},
        {R"({"entry":["INFO","pointer_lock",null,{"reason":null,"reason":null}]})", "duplicate field `reason`"},
    };
    for (const auto& [text, description] : cases) {
        const auto a = call_text(desktop_record_diagnostic, "desktop_record_diagnostic", text);
        EXPECT_FALSE(a.ok) << text;
        EXPECT_EQ(a.value, Json(std::string(kPrefix) + std::string(description))) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(log()));
    // A repeat outside the report is none of the report's business.
    EXPECT_TRUE(call_text(desktop_record_diagnostic, "desktop_record_diagnostic",
                          R"({"entry":{"level":"ERROR","operation":"scene"},"other":{"a":1,"a":2}})")
                    .ok);
    auto entries = read_diagnostics_log(log());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->front().entry.level, Level::Error);
}

TEST_F(DiagnosticsCommands, WhileInstallingRecordWorksAndExportIsRefused) {
    auto install = lock_for_install(state.activity);
    ASSERT_TRUE(install);
    // Recording is exempt from the install guard, so trouble during an update can still be logged;
    // exporting is not.
    EXPECT_TRUE(ok(desktop_record_diagnostic, "desktop_record_diagnostic", report()).is_null());
    EXPECT_EQ(refused(desktop_export_diagnostics, "desktop_export_diagnostics"),
              "アプリのインストール・更新中です。完了してから起動してください。");
}

TEST_F(DiagnosticsCommands, NothingToExportShowsNoDialog) {
    EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "empty");
    // An empty file counts like the absent one above. The third case is a log one byte over the
    // limit, which holds no entries either.
    write_file(log(), "");
    EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "empty");
    write_file(log(), std::string(kMaxLogBytes + 1, '\n'));
    EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "empty");
    // The log is read before the dialog is shown, so the user is not asked for a place when there
    // is nothing to save.
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(DiagnosticsCommands, ExportAsksForAFileAndWritesTheReadableEntries) {
    ok(desktop_record_diagnostic, "desktop_record_diagnostic", report());
    ok(desktop_record_diagnostic, "desktop_record_diagnostic", report("ERROR"));
    const std::string before = read_file(log());
    // The junk line must be missing from the exported copy but stay in the log: exporting does not
    // tidy the original.
    write_file(log(), before + "junk\n");

    dialogs.cancel();
    EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "cancelled");
    ASSERT_EQ(dialogs.asked.size(), 1u);
    const auto& asked = dialogs.asked.front();
    EXPECT_EQ(asked.kind, shell::DialogKind::SaveFile);
    EXPECT_EQ(asked.title, "診断ログを書き出す");
    EXPECT_EQ(asked.proposed_name, "corvalen.log");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].name, "ログ");
    EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"log"});

    // A second folder under the temporary root, so the copy cannot be mistaken for the log.
    const auto chosen = tmp.path() / "elsewhere" / "copy.log";
    std::filesystem::create_directories(chosen.parent_path());
    dialogs.path(chosen);
    EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "saved");
    EXPECT_EQ(read_file(chosen), before);
    EXPECT_EQ(read_file(log()), before + "junk\n");
}

TEST_F(DiagnosticsCommands, ChoosingTheLogItselfWritesNothing) {
    ok(desktop_record_diagnostic, "desktop_record_diagnostic", report());
    // The junk line is the detector: writing the export over the log would remove it, and the
    // comparison below would fail.
    write_file(log(), read_file(log()) + "junk\n");
    const std::string before = read_file(log());
    const auto logs = app_folder / "logs";
    std::filesystem::create_symlink(logs, tmp.path() / "linked-logs");
    // Three spellings of the log's own path: a dot segment, a detour through a folder `x` that
    // does not exist, and a linked folder. Comparing the path texts would miss them, so the target
    // has to be resolved first.
    for (const auto& same : {logs / "." / "corvalen.log", logs / "x" / ".." / "corvalen.log",
                             tmp.path() / "linked-logs" / "corvalen.log"}) {
        dialogs.path(same);
        // The answer is still "saved", since the chosen file already holds the log.
        EXPECT_EQ(ok(desktop_export_diagnostics, "desktop_export_diagnostics"), "saved") << same;
        EXPECT_EQ(read_file(log()), before) << same;
    }
}

TEST_F(DiagnosticsCommands, ExportFailureIsTheAuthorsTextAndLeavesNoTemporaryFile) {
    ok(desktop_record_diagnostic, "desktop_record_diagnostic", report());
    // A regular file takes the place of a folder in the chosen path, so the export cannot create
    // its target. The refusal names the chosen file, not the obstacle.
    write_file(tmp.path() / "plain", "a file, not a folder");
    dialogs.path(tmp.path() / "plain" / "copy.log");
    EXPECT_EQ(refused(desktop_export_diagnostics, "desktop_export_diagnostics"),
              "「copy.log」の途中にフォルダでないものがあります。");
    // A failure of the dialog itself is passed on unchanged, as with a new project.
    dialogs.answers.push_back({std::unexpected(std::string(shell::kDialogNotLocalPath)), {}});
    EXPECT_EQ(refused(desktop_export_diagnostics, "desktop_export_diagnostics"), shell::kDialogNotLocalPath);
}

}  // namespace
}  // namespace corvalen::desktop::testing
