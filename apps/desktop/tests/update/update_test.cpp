/*
 * Runs the update commands end to end and holds their answers against exact JSON text. Most tests
 * follow one path: manage_update installs the state, publish puts a signed package and its feed on
 * the local host, and then check, download and install move the phase from idle through available
 * and ready to installing. The state sits behind a lock that commands and tests share, so tests
 * read it through record() or take the lock in a short block. manage_update has to come before a
 * command or record(), and faults set on the host stay until the next faults call. The signature,
 * address and restart tests work without that state.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "corvalen/desktop/program_path.h"
#include "update_fixture.h"

namespace corvalen::desktop::testing {
namespace {

using namespace update;

// Serves both as the reason in an unsupported status and as the message of the refused download,
// so the two texts have to stay identical.
constexpr std::string_view kUnsupported =
    "この配布形式ではアプリ内更新を利用できません。配布ページから最新版をダウンロードしてください。";

// Answers are compared as whole text, so a changed code, message or member order fails a test.
std::string error_json(std::string_view code, std::string_view message) {
    return to_compact_json(Json{{"code", code}, {"message", message}});
}
const std::string kSignatureFailed =
    error_json("update_signature_failed",
               "更新ファイルの安全性を確認できませんでした。更新を中止しました。時間をおいて再度お試しください。");
const std::string kDownloadFailed =
    error_json("update_download_failed", "更新ファイルを取得できませんでした。接続を確認して、もう一度お試しください。");
// Shares its code with kDownloadFailed; the message alone tells a size refusal from a failed
// transfer.
const std::string kSizeRefused =
    error_json("update_download_failed", "更新ファイルの大きさを確認できませんでした。更新を中止しました。");
const std::string kFeedFailed =
    error_json("update_check_failed", "更新情報を取得できませんでした。接続を確認して、もう一度お試しください。");
// Shares its code with kFeedFailed, so a test that looked at the code alone could not tell a
// refused package address from an unreadable feed.
const std::string kAddressRefused =
    error_json("update_check_failed", "更新ファイルの配布先を確認できませんでした。更新を中止しました。");

// --- signatures --------------------------------------------------------------------

class Signatures : public ::testing::Test {
protected:
    // Members are built before this body runs, so the folder exists by the time the file is
    // written into it.
    Signatures() { write_file(package, "package bytes"); }
    std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
    // The default data equals the bytes written to the package file, so a signature of that file
    // verifies unless the test passes other bytes.
    std::expected<std::string, UpdaterError> check(std::string_view sig, std::string_view data = "package bytes") {
        auto k = read_public_key(key.pubkey_base64());
        EXPECT_TRUE(k);
        return verify_signature(bytes(data), sig, *k);
    }
    // Has to stay the first member: the key pair and the package path are both built from
    // tmp.path(), and members are initialised in the order they are declared.
    TempFolder tmp;
    SigningKey key = SigningKey::make(tmp.path(), "k");
    std::filesystem::path package = tmp.path() / "package";
};

// On success the whole trusted comment comes back, not just its version; picking the version out
// is a separate step with signed_version.
TEST_F(Signatures, MinisignSignatureVerifiesAndGivesTheTrustedComment) {
    auto comment = check(key.sign(package, "version:0.2.0 file:corvalen.AppImage"));
    ASSERT_TRUE(comment) << comment.error().detail;
    EXPECT_EQ(*comment, "version:0.2.0 file:corvalen.AppImage");
    EXPECT_EQ(signed_version(*comment), "0.2.0");
}

TEST_F(Signatures, EveryTamperingIsASignatureFailure) {
    const std::string good = key.sign(package, "version:0.2.0");
    // Read now because the later sign calls for the other key and the legacy format write to the
    // same .minisig path and replace this text.
    std::string text = read_file(package.string() + ".minisig");
    std::string changed_comment = text;
    // "version:0.2.0" is 13 characters long, as is its replacement, so nothing but the claimed
    // version changes. The trusted comment is itself signed, which is why this edit has to fail.
    changed_comment.replace(changed_comment.find("version:0.2.0"), 13, "version:0.9.0");
    const SigningKey other = SigningKey::make(tmp.path(), "other");
    const std::string other_sig = other.sign(package, "version:0.2.0");
    // The right key over the right bytes; the older signature format is the one thing that
    // differs, and it is refused even so.
    const std::string legacy = key.sign(package, "version:0.2.0", true);
    std::string not_utf8 = text;
    // The byte 0xff never occurs in valid UTF-8. The first "signature" stands in the untrusted
    // comment, which minisign does not sign, so the encoding is what gets this case refused.
    not_utf8.replace(not_utf8.find("signature"), 1, "\xff");
    const std::pair<std::string, std::string> cases[] = {
        {"tampered bytes", ""},
        {"another key", other_sig},
        {"changed trusted comment", base64_of(changed_comment)},
        {"legacy algorithm", legacy},
        {"bad Base64", good.substr(0, good.size() - 3) + "!!!"},
        {"not UTF-8", base64_of(not_utf8)},
        {"truncated file", base64_of(text.substr(0, text.size() / 2))},
        {"empty", ""},
    };
    for (const auto& [name, sig] : cases) {
        // The first case is picked by its name: its signature field goes unused, and the good
        // signature is checked against bytes whose last letter differs. Renaming the case without
        // this line would turn it into a second "empty" case.
        auto result = name == "tampered bytes" ? check(good, "package bytez") : check(sig);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind, UpdaterError::Kind::Signature) << name;
        // Whatever the cause, the user sees the same code and message; the detail stays inside the
        // UpdaterError.
        EXPECT_EQ(to_compact_json(write_activity_error(updater_error_to_activity_error(result.error()))),
                  kSignatureFailed)
            << name;
    }
    // The first text is not Base64 at all. The second is a well-formed wrapping of a key file, but
    // its key line of four characters with one pad carries two bytes, far short of a 32-byte
    // Ed25519 key.
    EXPECT_FALSE(read_public_key("!!!!"));
    EXPECT_FALSE(read_public_key(base64_of("untrusted comment: x\nRWQ=\n")));
}

TEST_F(Signatures, SignedVersionIsTheOneVersionField) {
    EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
    // A tab and a space both end a field, so the version is found between other fields and stops
    // before "file:x".
    EXPECT_EQ(signed_version("timestamp:1\tversion:1.2.3 file:x"), "1.2.3");
    // A missing, an empty and a repeated version field all give nothing. With two fields there is
    // no rule for choosing one, so the comment counts as naming no version.
    EXPECT_EQ(signed_version("timestamp:1 file:x"), std::nullopt);
    EXPECT_EQ(signed_version("version:"), std::nullopt);
    EXPECT_EQ(signed_version("version:1 version:2"), std::nullopt);
    EXPECT_TRUE(is_newer_version("0.1.32", "0.1.31"));
    EXPECT_TRUE(is_newer_version("0.2", "0.1.31"));
    EXPECT_FALSE(is_newer_version("0.1.31", "0.1.31"));
    EXPECT_FALSE(is_newer_version("0.1.30.9", "0.1.31"));
    EXPECT_FALSE(is_newer_version("1.0-beta", "0.1.31"));
}

TEST(PackageAddress, OnlyFilesOfTheReleaseFolderOverHttpsPass) {
    // The host matches without regard to case and an explicit 443 equals the default port. A
    // query, a fragment, user information even with an empty name, a longer host that merely
    // begins with the right one, and the folder without a file name are each enough to refuse the
    // address.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://tessil.example/releases/corvalen-desktop/a.AppImage", true},
        {"https://tessil.example:443/releases/corvalen-desktop/a.AppImage", true},
        {"https://TESSIL.example/releases/corvalen-desktop/a", true},
        {"https://tessil.example:8443/releases/corvalen-desktop/a.AppImage", false},
        {"https://tessil.example/releases/corvalen-desktop/a.AppImage?x=1", false},
        {"https://tessil.example/releases/corvalen-desktop/a.AppImage#f", false},
        {"https://user@tessil.example/releases/corvalen-desktop/a.AppImage", false},
        {"https://:pw@tessil.example/releases/corvalen-desktop/a.AppImage", false},
        {"https://other.example/releases/corvalen-desktop/a.AppImage", false},
        {"https://tessil.example.evil/releases/corvalen-desktop/a.AppImage", false},
        {"http://tessil.example/releases/corvalen-desktop/a.AppImage", false},
        {"https://tessil.example/releases/corvalen-desktop/", false},
        {"https://tessil.example/releases/corvalen-desktop", false},
        {"https://tessil.example/releases/other/a.AppImage", false},
        {"not a url", false},
    };
    for (const auto& [address, passes] : cases) EXPECT_EQ(is_trusted_package_address(address, kHost), passes) << address;
}

// --- status ------------------------------------------------------------------------

using UpdateCommands = UpdateFixture;

TEST_F(UpdateCommands, FreshUnsupportedStatusInMemberOrder) {
    // Passing false leaves env.appimage unset, and that is what makes the state unsupported. The
    // status then leaves out "update" and "total_bytes" but still reports zero downloaded bytes.
    manage_update(std::nullopt, false);
    EXPECT_EQ(text_of(update_call(desktop_update_status, "desktop_update_status")),
              R"({"current_version":"0.1.31","supported":false,"unsupported_reason":")" + std::string(kUnsupported) +
                  R"(","phase":"idle","downloaded_bytes":0})");
}

TEST_F(UpdateCommands, SupportedStatusHasNoReasonAndOtherWindowsAreRefused) {
    manage_update();
    EXPECT_EQ(text_of(update_call(desktop_update_status, "desktop_update_status")),
              R"({"current_version":"0.1.31","supported":true,"phase":"idle","downloaded_bytes":0})");
    const std::string refused = error_json("update_not_allowed", "この画面からアプリを更新できません。");
    // The label has to equal "main" exactly: another case, a longer name and an empty label are
    // refused alike.
    for (const std::string label : {"Main", "main2", "capture", ""}) {
        for (auto [body, name] : {std::pair{&desktop_update_status, "desktop_update_status"},
                                  std::pair{&desktop_update_check, "desktop_update_check"}}) {
            auto a = update_call(body, name, {}, label);
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(text_of(a), refused) << label;
        }
        auto d = update_call(desktop_update_download, "desktop_update_download", channel_arg(), label);
        EXPECT_EQ(text_of(d), refused);
        auto i = update_call(desktop_update_install, "desktop_update_install",
                             {{"expectedVersion", "0.2.0"}, {"safeToRestart", true}}, label);
        EXPECT_EQ(text_of(i), refused);
    }
}

TEST_F(UpdateCommands, BrokenLockRefusesEveryCommand) {
    manage_update();
    // Leaving the block by an exception while the lock is held marks the state as broken for good.
    // A block that ends normally does not, which is why other tests can take the same lock and
    // carry on.
    try {
        auto lock = lock_update_state(*update_state);
        throw 1;
    } catch (int) {
    }
    const std::string broken = error_json("update_busy", "更新の状態を確認できません。アプリを起動し直してください。");
    EXPECT_EQ(text_of(update_call(desktop_update_status, "desktop_update_status")), broken);
    EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")), broken);
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), broken);
}

TEST_F(UpdateCommands, NotesAreCutToTwentyThousandCharactersAndDateNeedsAText) {
    UpdateRecord r;
    // The record is built by hand and written directly, so neither a feed nor a command takes
    // part. A number as pub_date stands for a feed whose date has the wrong type.
    r.pending_update = PendingUpdate{"0.2.0", std::string(), Json{{"pub_date", 5}}, "", ""};
    for (int i = 0; i < 20'001; ++i) *r.pending_update->notes += "あ";
    const Json status = Json::parse(write_update_status(r, true));
    // The limit counts characters, not bytes: "あ" takes 3 bytes in UTF-8, so 20,001 of them make
    // 60,003 bytes and the cut at 20,000 leaves 60,000.
    EXPECT_EQ(status["update"]["notes"].get<std::string>().size(), 60'000u);
    EXPECT_TRUE(status["update"]["date"].is_null());
    r.pending_update->notes.reset();
    // Here the raw feed is not even an object, so the date lookup has to cope with that and still
    // give null. Missing notes are written as null too, not left out.
    r.pending_update->raw = Json::array();
    EXPECT_EQ(write_update_status(r, true),
              R"({"current_version":"0.1.31","supported":true,"phase":"idle","update":{"version":"0.2.0","notes":null,)"
              R"("date":null},"downloaded_bytes":0})");
}

// --- check -------------------------------------------------------------------------

TEST_F(UpdateCommands, CheckWithoutAppImageAnswersTheStatusWithoutAsking) {
    manage_update(std::nullopt, false);
    publish("0.2.0", "new program");
    auto a = update_call(desktop_update_check, "desktop_update_check");
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(text_of(a).find(R"("supported":false)") != std::string::npos);
    // A newer version was published, so a check that did ask would have left a line in the log;
    // the empty log shows that no request was made.
    EXPECT_EQ(host.requests(), "");
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())),
              error_json("unsupported_platform", kUnsupported));
}

TEST_F(UpdateCommands, CheckFindsTheFeedVersion) {
    manage_update();
    publish("0.2.0", "new program");
    auto a = update_call(desktop_update_check, "desktop_update_check");
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(text_of(a), R"({"current_version":"0.1.31","supported":true,"phase":"available","update":{"version":"0.2.0",)"
                          R"("notes":"新しい版です","date":"2026-12-01T00:00:00Z"},"downloaded_bytes":0})");
    // One line in the log: the check reads the feed once and does not touch the package.
    EXPECT_EQ(host.requests(), release_path("updater.json") + "\n");
}

TEST_F(UpdateCommands, NothingNewerIsIdle) {
    manage_update();
    // The feed offers the version already running. Equal is not newer, so the answer stays idle
    // and has no "update" member.
    publish("0.1.31", "same program");
    auto a = update_call(desktop_update_check, "desktop_update_check");
    EXPECT_EQ(text_of(a), R"({"current_version":"0.1.31","supported":true,"phase":"idle","downloaded_bytes":0})");
}

TEST_F(UpdateCommands, UntrustedPackageAddressesAreDropped) {
    manage_update();
    for (const std::string url : {"https://tessil.example:8443/releases/corvalen-desktop/a", "https://tessil.example/releases/corvalen-desktop/a?x",
                                  "https://u@tessil.example/releases/corvalen-desktop/a", "https://other.example/releases/corvalen-desktop/a",
                                  "http://tessil.example/releases/corvalen-desktop/a", "https://tessil.example/releases/corvalen-desktop/"}) {
        // publish copies the extra members over its own, so this url replaces the good one.
        // Version and signature stay valid, which leaves the address as the sole reason for
        // refusal.
        publish("0.2.0", "p", "", {{"url", url}});
        EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")), kAddressRefused) << url;
        EXPECT_EQ(record().phase, UpdatePhase::Idle);
        // The refusal comes at the check, so no pending update with such an address is left for a
        // later download.
        EXPECT_FALSE(record().pending_update);
    }
}

TEST_F(UpdateCommands, FeedFailuresAndMissingSettings) {
    auto without_key = settings();
    // The settings are complete apart from the key. The empty log below shows that the missing key
    // stops the check before a request goes out.
    without_key.pubkey.clear();
    manage_update(without_key);
    publish("0.2.0", "p");
    EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")),
              error_json("update_check_failed", "更新の設定を読み込めませんでした。"));
    EXPECT_EQ(host.requests(), "");
    EXPECT_EQ(record().phase, UpdatePhase::Idle);
}

TEST_F(UpdateCommands, FeedFaultsFailTheCheck) {
    manage_update();
    publish("0.2.0", "p");
    const std::string feed = release_path("updater.json");
    // A redirect counts as a failure even when its target lies in the release folder. The stall of
    // 60 seconds runs into the 5 second limit from settings(). The last two cases go one byte over
    // the feed limit, once in the announced length and once in the bytes sent.
    const Json faults[] = {
        {{"kind", "status"}, {"status", 404}},
        {{"kind", "status"}, {"status", 302}, {"location", "https://tessil.example/releases/corvalen-desktop/x.json"}},
        {{"kind", "stall"}, {"seconds", 60}},
        {{"kind", "cut"}},
        {{"kind", "announce"}, {"length", kMaxFeedBytes + 1}},
        {{"kind", "stream"}, {"size", kMaxFeedBytes + 1}},
    };
    for (const Json& fault : faults) {
        host.faults({{feed, fault}});
        EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")), kFeedFailed) << fault.dump();
        EXPECT_EQ(record().phase, UpdatePhase::Idle);
    }
    // An empty object clears the last fault, so the unreadable text below is what fails the check.
    host.faults(Json::object());
    host.put("updater.json", "not json");
    EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")), kFeedFailed);
    // A feed of exactly the largest size reads.
    publish("0.2.0", "p");
    std::string feed_text = read_file(host.file("updater.json"));
    // JSON allows spaces after the value, so padding changes the size and nothing else. The feed
    // passes at exactly kMaxFeedBytes, and the one further space below makes it fail.
    feed_text += std::string(kMaxFeedBytes - feed_text.size(), ' ');
    host.put("updater.json", feed_text);
    EXPECT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    host.put("updater.json", feed_text + " ");
    EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")), kFeedFailed);
}

// --- download ----------------------------------------------------------------------

TEST_F(UpdateCommands, DownloadRefusedBeforeACheck) {
    manage_update();
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())),
              error_json("update_busy", "更新情報を確認してからダウンロードしてください。"));
    auto missing = update_call(desktop_update_download, "desktop_update_download");
    // A missing argument is answered with a plain text, not with an object of code and message, so
    // the value is compared directly.
    EXPECT_EQ(missing.value, "invalid args `onEvent` for command `desktop_update_download`: command "
                             "desktop_update_download missing required key onEvent");
}

TEST_F(UpdateCommands, DownloadThrottlesProgressAndEndsReady) {
    manage_update();
    std::string package(64 * 1024, 'p');
    const auto name = publish("0.2.0", package);
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    // Set after the check and for the package alone: 65,536 bytes in pieces of 1,024 make the 64
    // chunks counted on below.
    host.faults({{release_path(name), {{"kind", "chunks"}, {"size", 1024}, {"interval_ms", 10}}}});
    auto a = update_call(desktop_update_download, "desktop_update_download", channel_arg());
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(text_of(a), R"({"current_version":"0.1.31","supported":true,"phase":"ready","update":{"version":"0.2.0",)"
                          R"("notes":"新しい版です","date":"2026-12-01T00:00:00Z"},"downloaded_bytes":65536,"total_bytes":65536})");
    const auto& m = events->messages;
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ(m.back().second, R"({"phase":"ready","downloaded_bytes":65536,"total_bytes":65536})");
    EXPECT_TRUE(m.front().second.starts_with(R"({"phase":"downloading","downloaded_bytes":)"));
    // 64 chunks 10 ms apart take at least 640 ms, and the "downloading"
    // messages come at most one per 100 ms of it (a message's recorded time
    // may lag its clock reading by a few microseconds).
    const auto span = m[m.size() - 2].first - m.front().first;
    // The last message is "ready" and is not throttled, so it is left out of the count. For a span
    // of 640 ms the division gives 6, and one is added for the message at the start of the span:
    // at most 7.
    EXPECT_LE(m.size() - 1, std::size_t(span / std::chrono::milliseconds(99)) + 1);
    // The lower bound catches throttling that swallows progress; a transfer this long leaves room
    // for about six messages.
    EXPECT_GE(m.size() - 1, 3u);
    // The loop stops before the last message, because "ready" may follow the final progress
    // message at once.
    for (std::size_t i = 1; i + 1 < m.size(); ++i) {
        EXPECT_GE(m[i].first - m[i - 1].first, std::chrono::milliseconds(99));
        EXPECT_TRUE(m[i].second.ends_with(R"(,"total_bytes":65536})")) << m[i].second;
    }
    // A second download in ready downloads nothing.
    const std::string requests = host.requests();
    EXPECT_TRUE(update_call(desktop_update_download, "desktop_update_download", channel_arg()).ok);
    EXPECT_EQ(host.requests(), requests);
    // So does a check.
    EXPECT_TRUE(text_of(update_call(desktop_update_check, "desktop_update_check")).find(R"("phase":"ready")") !=
                std::string::npos);
    // The check made in ready also has to keep the downloaded package, or the install after it
    // would have nothing to apply.
    EXPECT_TRUE(record().package);
}

TEST_F(UpdateCommands, UnstatedLengthGivesNullTotalsUntilReady) {
    manage_update();
    const auto name = publish("0.2.0", std::string(4096, 'q'));
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    // With "length" false the host does not state the size, so progress cannot name a total. The
    // eight chunks take about 40 ms, less than one throttle interval, so the test can ask for no
    // more than one progress message and the final one.
    host.faults({{release_path(name), {{"kind", "chunks"}, {"size", 512}, {"interval_ms", 5}, {"length", false}}}});
    ASSERT_TRUE(update_call(desktop_update_download, "desktop_update_download", channel_arg()).ok);
    const auto& m = events->messages;
    ASSERT_GE(m.size(), 2u);
    for (std::size_t i = 0; i + 1 < m.size(); ++i) EXPECT_TRUE(m[i].second.ends_with(R"("total_bytes":null})"));
    // Once the transfer has ended, the number of bytes received becomes the total.
    EXPECT_EQ(m.back().second, R"({"phase":"ready","downloaded_bytes":4096,"total_bytes":4096})");
}

TEST_F(UpdateCommands, BadSignatureKeepsThePendingUpdateAndTheCounts) {
    manage_update();
    const auto name = publish("0.2.0", "new program");
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    // Swapped after the check, so the feed's signature still belongs to the old 11 bytes while the
    // host now serves 13. The count of 13 below shows that the whole body arrived before it was
    // refused.
    host.put(name, "new programme");
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSignatureFailed);
    const auto r = record();
    // Back to available with the pending update kept, so the user can try the download again
    // without a new check.
    EXPECT_EQ(r.phase, UpdatePhase::Available);
    EXPECT_TRUE(r.pending_update);
    EXPECT_EQ(r.downloaded_bytes, 13u);
    EXPECT_FALSE(r.package);
    // A signature made for another version is refused the same way.
    publish("0.2.0", "new program", "version:0.3.0");
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSignatureFailed);
    // This signature is genuine as well, but its comment names no version, and that is refused
    // like a wrong one.
    publish("0.2.0", "new program", "file:corvalen.AppImage");
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSignatureFailed);
}

TEST_F(UpdateCommands, TransferFaultsAreDownloadFailures) {
    manage_update();
    const auto name = publish("0.2.0", std::string(10'000, 'z'));
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    const Json faults[] = {
        {{"kind", "status"}, {"status", 301}, {"location", "https://tessil.example/releases/corvalen-desktop/b"}},
        {{"kind", "status"}, {"status", 500}},
        {{"kind", "stall"}, {"seconds", 60}},
        {{"kind", "cut"}},
        {{"kind", "wrong_length"}, {"extra", 10}},
        // A body that stops moving fails once the time limit passes
        // without a byte, long before the host would go on.
        {{"kind", "pause"}, {"after", 4096}, {"seconds", 60}},
    };
    for (const Json& fault : faults) {
        // Each call writes the whole faults file anew, so one fault at a time is in force.
        host.faults({{release_path(name), fault}});
        EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())),
                  kDownloadFailed)
            << fault.dump();
        // More than a result: the next round downloads without a new check, which works because
        // the phase has gone back to available.
        EXPECT_EQ(record().phase, UpdatePhase::Available);
    }
    // An empty package is refused for its size.
    host.faults(Json::object());
    // The empty package is correctly signed and arrives whole, so the size rule refuses it, and
    // with its own message.
    publish("0.2.0", "");
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSizeRefused);
}

TEST_F(UpdateCommands, OversizedPackageIsRefusedAsSoonAsItShows) {
    manage_update();
    const auto name = publish("0.2.0", "small");
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    host.faults({{release_path(name), {{"kind", "announce"}, {"length", kMaxPackageBytes + 1}}}});
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSizeRefused);
    EXPECT_EQ(record().phase, UpdatePhase::Available);
    // The announced length alone is enough to refuse, before a byte of the body is counted.
    EXPECT_EQ(record().downloaded_bytes, 0u);
    host.faults({{release_path(name), {{"kind", "stream"}, {"size", kMaxPackageBytes + 1}}}});
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())), kSizeRefused);
    // Here the body has to run past the limit before the excess shows. The count stops at the
    // limit and does not include the byte beyond it.
    EXPECT_EQ(record().downloaded_bytes, kMaxPackageBytes);
}

TEST_F(UpdateCommands, PackageStillArrivingAfterTheTimeLimitIsAccepted) {
    // The limit bounds a stretch without bytes, not the whole download: a
    // package that keeps coming on a slow line arrives however long it takes.
    auto s = settings();
    s.time_limit = std::chrono::milliseconds(2000);
    manage_update(s);
    const auto name = publish("0.2.0", std::string(48 * 1024, 's'));
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    // 48 chunks 100 ms apart take about 4.8 seconds, more than twice the limit of 2 seconds, while
    // each gap is a twentieth of it.
    host.faults({{release_path(name), {{"kind", "chunks"}, {"size", 1024}, {"interval_ms", 100}}}});
    const auto started = std::chrono::steady_clock::now();
    auto a = update_call(desktop_update_download, "desktop_update_download", channel_arg());
    ASSERT_TRUE(a.ok) << text_of(a);
    // Guards the test itself: if the host sent faster than asked, the download would end within
    // the limit and prove nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
    EXPECT_EQ(record().package->size(), 48u * 1024);
}

TEST_F(UpdateCommands, PackageOfExactlyTheLimitIsAccepted) {
    manage_update();
    // The other side of the oversized case: the largest size allowed passes and one byte more does
    // not.
    publish("0.2.0", std::string(kMaxPackageBytes, '\0'));
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    auto a = update_call(desktop_update_download, "desktop_update_download", channel_arg());
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(record().package->size(), kMaxPackageBytes);
}

// --- install -----------------------------------------------------------------------

class UpdateInstall : public UpdateFixture {
protected:
    // Takes the update as far as ready. The ASSERT macros need a function returning void, and a
    // failure leaves this helper but not the test that called it.
    void ready(const std::string& package = "#!/bin/sh\nexit 0\n") {
        manage_update();
        publish("0.2.0", package);
        ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
        ASSERT_TRUE(update_call(desktop_update_download, "desktop_update_download", channel_arg()).ok);
    }
    // The defaults match what ready() publishes, so a test names just the argument it wants to be
    // wrong.
    shell::IpcAnswer install(std::string version = "0.2.0", bool safe = true) {
        return update_call(desktop_update_install, "desktop_update_install",
                           {{"expectedVersion", version}, {"safeToRestart", safe}});
    }
};

TEST_F(UpdateInstall, ReplacesTheAppImageKeepingItsModeAndRestarts) {
    ready("#!/bin/sh\necho new\n");
    // Differs from the 0755 set by the fixture, so an install that gave the new file a fixed mode
    // would be caught.
    std::filesystem::permissions(appimage, std::filesystem::perms(0751));
    auto a = install();
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(read_file(appimage), "#!/bin/sh\necho new\n");
    struct stat st{};
    ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(restarted, std::vector<std::filesystem::path>{appimage});
    // One entry in the folder means the replacement left no temporary file or backup beside the
    // program.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(appimage.parent_path()), {}), 1);
    // The fixture's restart merely records the path and returns, so the phase can still be read
    // here. It stays at installing, a phase in which a further install is refused.
    EXPECT_EQ(record().phase, UpdatePhase::Installing);
}

TEST_F(UpdateInstall, RefusalsBeforeInstallingLeaveTheUpdateReady) {
    ready();
    EXPECT_EQ(text_of(install("0.2.0", false)), error_json("unsafe_restart", "保存・試遊を終えてから更新してください。"));
    // The version is compared as text, not by value: "0.2.00", a leading "v" or a stray space is
    // enough to refuse.
    for (const std::string v : {"0.2.0 ", " 0.2.0", "v0.2.0", "0.2.00", "0.2"}) {
        EXPECT_EQ(text_of(install(v)),
                  error_json("update_not_ready", "更新するバージョンが変わりました。確認し直してください。"));
    }
    EXPECT_EQ(record().phase, UpdatePhase::Ready);
    EXPECT_EQ(read_file(appimage), "old program");
    {
        // The phase is set by hand, and the block ends the lock before install() has to take it.
        auto lock = lock_update_state(*update_state);
        (*lock)->phase = UpdatePhase::Installing;
    }
    EXPECT_EQ(text_of(install()),
              error_json("update_not_ready", "更新ファイルをダウンロードしてから適用してください。"));
    {
        // Ready without a package is made by hand to reach the separate check for it, which has
        // its own message.
        auto lock = lock_update_state(*update_state);
        (*lock)->phase = UpdatePhase::Ready;
        (*lock)->package.reset();
    }
    EXPECT_EQ(text_of(install()), error_json("update_not_ready", "更新ファイルをダウンロードしてください。"));
    EXPECT_TRUE(restarted.empty());
}

TEST_F(UpdateInstall, AnotherRunningProcessRefusesUntilItEnds) {
    ready();
    int ready_pipe[2];
    int release_pipe[2];
    ASSERT_EQ(::pipe(ready_pipe), 0);
    ASSERT_EQ(::pipe(release_pipe), 0);
    // The child ends through _exit and so never returns into the test runner, where the fixture's
    // destructor would stop the release host its parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
        // Stands for an MCP process: registered until told to end.
        auto registry = register_startup_activity(app_folder, std::chrono::milliseconds(2000));
        // Reports a failed registration too, so the parent gets a clear answer instead of waiting
        // for one.
        const char ok = registry ? 'y' : 'n';
        (void)::write(ready_pipe[1], &ok, 1);
        char c;
        (void)::read(release_pipe[0], &c, 1);
        ::_exit(0);
    }
    char got = 0;
    // Blocks until the child has registered. Without this the install could run first and find no
    // other process.
    ASSERT_EQ(::read(ready_pipe[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    EXPECT_EQ(text_of(install()),
              error_json("other_instances_running", "他の制作ツールやAI接続を終了してから更新してください。"));
    EXPECT_EQ(record().phase, UpdatePhase::Ready);
    EXPECT_EQ(read_file(appimage), "old program");
    // This GUI's own commands still work.
    EXPECT_TRUE(guard_activity(state.activity));
    (void)::write(release_pipe[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    // The refused install left the update ready, so it goes through now without another download.
    // The child has been waited for, so its registration no longer stands in the way.
    EXPECT_TRUE(install().ok);
    EXPECT_EQ(restarted.size(), 1u);
}

TEST_F(UpdateInstall, BusyCommandRefusesTheInstall) {
    ready();
    // Stands for a command still at work in this same process and is held to the end of the test.
    // The install refuses at once instead of waiting for it.
    auto guard = guard_activity(state.activity);
    ASSERT_TRUE(guard);
    EXPECT_EQ(text_of(install()), error_json("update_busy", "保存や読み込みを完了してから更新してください。"));
    EXPECT_EQ(record().phase, UpdatePhase::Ready);
}

TEST_F(UpdateInstall, PackageThatNoLongerVerifiesIsNotInstalled) {
    ready();
    {
        // Replaces the verified bytes in memory after the download. The install has to check the
        // signature again and must not rely on the result from then.
        auto lock = lock_update_state(*update_state);
        (*lock)->package = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'x'});
    }
    EXPECT_EQ(text_of(install()),
              error_json("update_install_failed",
                         "更新を適用できませんでした。アプリを終了してから、もう一度お試しください。"));
    EXPECT_EQ(record().phase, UpdatePhase::Ready);
    EXPECT_TRUE(record().package);
    EXPECT_EQ(read_file(appimage), "old program");
    EXPECT_TRUE(restarted.empty());
}

TEST_F(UpdateInstall, LinkedAppImageIsNeverWrittenThrough) {
    ready();
    const auto real = tmp.path() / "real.AppImage";
    // The program moves aside and a link takes its place. Writing through the link would change a
    // file elsewhere, so the install fails and leaves both the link and its target as they were.
    std::filesystem::rename(appimage, real);
    std::filesystem::create_symlink(real, appimage);
    EXPECT_FALSE(install().ok);
    EXPECT_EQ(read_file(real), "old program");
    EXPECT_TRUE(std::filesystem::is_symlink(appimage));
}

// The restart of a real install: the old process holds its locks until it
// exits, and the program it started registers all the same.
TEST(UpdateRestart, NewProgramStartsWhileTheOldOneExits) {
    TempFolder tmp;
    const auto data = tmp.path() / "data";
    const auto app = data / "com.tallowmarsh.corvalen.authoring";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(tmp.path() / "workspace");
    const auto status_file = tmp.path() / "status";
    const auto program = tmp.path() / "Corvalen.AppImage";
    // The script passes its arguments on to the real binary and then writes the exit code as one
    // line. Input comes from /dev/null, so the program reads an end of input at once and has no
    // reason to keep running.
    write_file(program, "#!/bin/sh\n'" + std::string(CORVALEN_DESKTOP_BINARY) + "' \"$@\" </dev/null >/dev/null 2>'" +
                            (tmp.path() / "stderr").string() + "'\necho $? > '" + status_file.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // Runs in the child, so that a real process holds the registration and the install lock
        // when it restarts. Exit codes 2, 3 and 4 tell which step failed.
        auto registry = register_startup_activity(app, std::chrono::milliseconds(0));
        if (!registry) ::_exit(2);
        auto install = lock_for_install(*registry);
        if (!install) ::_exit(3);
        auto env = process_update_environment({"--mcp", "--workspace", (tmp.path() / "workspace").string()});
        // A restart that works does not come back here; returning is itself the failure and leads
        // to exit code 4.
        auto failed = env.restart(program);
        (void)failed;
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Zero can come only from the restart ending the process itself, since the child's own exits
    // use 2, 3 and 4.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The script writes the status line once the new program has ended; a
    // sanitizer build on a busy machine may take a while to get there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the line end and not just for the file, because the shell creates the file before
    // it writes the code into it.
    while (!read_file(status_file).ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Zero means the new program registered and ended normally. Otherwise its error output is
    // shown with the failure.
    EXPECT_EQ(read_file(status_file), "0\n") << read_file(tmp.path() / "stderr");
}

}  // namespace
}  // namespace corvalen::desktop::testing

namespace corvalen::desktop::testing {
namespace {

TEST_F(UpdateCommands, CheckAndDownloadRefuseEachOtherWhileRunning) {
    // Download and check each last three seconds or more, well within a
    // time limit long enough for a loaded machine, so the test's thread
    // sees each of them running.
    auto s = settings();
    s.time_limit = std::chrono::milliseconds(30'000);
    manage_update(s);
    const auto name = publish("0.2.0", std::string(30 * 256, 'r'));
    ASSERT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok);
    // Set after the first check, which would otherwise stall as well. 7,680 bytes in pieces of 256
    // make 30 chunks, about 3 seconds at 100 ms each.
    host.faults({{release_path(name), {{"kind", "chunks"}, {"size", 256}, {"interval_ms", 100}}},
                 {release_path("updater.json"), {{"kind", "stall"}, {"seconds", 3}}}});
    std::thread download([&] { EXPECT_TRUE(update_call(desktop_update_download, "desktop_update_download", channel_arg()).ok); });
    while (record().phase != update::UpdatePhase::Downloading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The polling above makes sure the download is under way; a check sent earlier could run
    // before it and succeed.
    EXPECT_EQ(text_of(update_call(desktop_update_check, "desktop_update_check")),
              to_compact_json(Json{{"code", "update_busy"}, {"message", "更新の処理が進行中です。完了をお待ちください。"}}));
    download.join();
    {
        // The finished download left the phase at ready, where a check answers without asking the
        // host. Setting it back to available makes the next check go out and meet the stall.
        auto lock = update::lock_update_state(*update_state);
        (*lock)->phase = update::UpdatePhase::Available;
    }
    std::thread check([&] { EXPECT_TRUE(update_call(desktop_update_check, "desktop_update_check").ok); });
    while (record().phase != update::UpdatePhase::Checking) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // While a check runs the phase is not available, so the download gets the message asking for a
    // check first, not the one about work in progress.
    EXPECT_EQ(text_of(update_call(desktop_update_download, "desktop_update_download", channel_arg())),
              to_compact_json(Json{{"code", "update_busy"}, {"message", "更新情報を確認してからダウンロードしてください。"}}));
    check.join();
}

}  // namespace
}  // namespace corvalen::desktop::testing

namespace corvalen::desktop::testing {
namespace {

// The client itself refuses anything but https, whatever address reaches it.
TEST_F(UpdateCommands, ClientRefusesPlainHttp) {
    // Builds the client directly and so passes by the address check of the commands, which would
    // have refused this address earlier.
    auto updater = update::Updater::build(settings());
    ASSERT_TRUE(updater);
    update::PendingUpdate pending;
    pending.version = "0.2.0";
    // publish puts a real package there and returns its name, so the scheme is what is wrong with
    // the address.
    pending.package_address = "http://tessil.example/releases/corvalen-desktop/" + publish("0.2.0", "p");
    auto downloaded = updater->download(pending, [](std::uint64_t, std::optional<std::uint64_t>) {});
    ASSERT_FALSE(downloaded);
    // The pending update carries no signature, so the kind Network shows that the refusal came
    // before the signature was looked at.
    EXPECT_EQ(downloaded.error().kind, update::UpdaterError::Kind::Network);
    EXPECT_EQ(host.requests(), "");
}

}  // namespace
}  // namespace corvalen::desktop::testing
