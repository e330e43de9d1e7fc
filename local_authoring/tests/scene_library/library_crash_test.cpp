// Kills a child process with SIGKILL at random moments while it saves,
// patches and deletes library entries in a loop, then reopens the library:
// the catalogue must parse, every entry's scene file and every asset it
// names must be there with its recorded size and hash, and resending the
// killed operation must give exactly one outcome. Bounded in rounds and in
// time so that it stays a unit test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::text_of;

// The clock is checked only between rounds, so whichever limit is met first ends the loop but a
// round already begun still runs to its end.
constexpr int kMaxRounds = 60;
constexpr auto kTimeBudget = std::chrono::seconds(10);
constexpr int kMaxKillDelayMicros = 40000;
// Larger assets give the copies more moments to be killed in.
constexpr std::size_t kAssetBytes = 512 * 1024;

// Everything needed to send a request again. The body carries its operation_id and expected
// revision, so a resend is the same operation and not a new one.
struct Request {
    std::string method;
    std::string path;
    Json body;
};

// Writes the whole line in one call. An error or a short write ends the child with status 6, which
// the parent reports, since a child that exits by itself fails the test.
void send_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(6);
}

// The child: one request after another on its own session, announcing each
// before it starts ("B", method, path, body) and after it ends ("D").
[[noreturn]] void change_forever(const std::filesystem::path& root, int report_fd, int round) {
    // The child opens its own session after the fork and does not use the one copied from the
    // parent. Each failure has its own exit status (2 open, 3 list, 4 request, 6 report), and
    // _exit keeps the child from running destructors and test teardown that belong to the parent.
    auto opened = open_project_session(root);
    if (!opened) _exit(2);
    ProjectSession session = std::move(*opened);
    const std::string world = text_of(session.state.world, "id");
    const std::string draft = session.state.active_draft_id;
    send_line(report_fd, "R");
    for (int i = 0;; ++i) {
        auto list = handle_api_request(session, "GET", "/api/scene-library", Json());
        if (!list) _exit(3);
        Request request;
        // The id joins round and step, so round 4, step 7 gives "4-7", with s, p or d in front. No
        // two requests of the whole run share an id, so a fresh request cannot be taken for a
        // repeat of an older one.
        const std::string op = std::to_string(round) + "-" + std::to_string(i);
        // From an empty library the steps go save, patch, delete, then save again at i = 3.
        // Entries left by an earlier round shift this pattern, and three or more of them force a
        // delete, which keeps the library small. An empty list falls through to the save, because
        // the other two branches need an entry to act on.
        if (list->size() >= 3 || (i % 3 == 2 && !list->empty())) {
            const Json& entry = (*list)[0];
            request = {"DELETE", "/api/scene-library/" + text_of(entry, "id"),
                       Json::object({{"operation_id", "d" + op}, {"expected_revision", entry["revision"]}})};
        } else if (i % 3 == 1 && !list->empty()) {
            const Json& entry = (*list)[0];
            request = {"PATCH", "/api/scene-library/" + text_of(entry, "id"),
                       Json::object({{"operation_id", "p" + op}, {"expected_revision", entry["revision"]}, {"name", "n" + op}})};
        } else {
            request = {"POST", "/api/scene-library",
                       Json::object({{"operation_id", "s" + op},
                                     {"world_id", world},
                                     {"draft_id", draft},
                                     {"expected_draft_revision", session.state.drafts.at(draft)["draft_revision"]},
                                     {"scene_id", text_of(session.state.drafts.at(draft)["document"], "initial_scene_id")},
                                     {"name", "s" + op}})};
        }
        // The announcement must go out before the call: a kill inside the call then leaves a "B"
        // without its "D". Tabs can separate the fields because JSON escapes control characters
        // inside strings, so the body stays on one line and in one field.
        send_line(report_fd, "B\t" + request.method + "\t" + request.path + "\t" + to_compact_json(request.body));
        auto answer = handle_api_request(session, request.method, request.path, request.body);
        if (!answer) _exit(4);
        send_line(report_fd, "D");
    }
}

// The request announced last without its "D", if any.
std::optional<Request> killed_request(const std::string& reports) {
    std::optional<Request> pending;
    std::istringstream lines(reports);
    std::string line;
    while (std::getline(lines, line)) {
        // getline reaches the end of the stream only on a line without its newline. Dropping a cut
        // "B" loses nothing, because the child calls the handler only after the write of that line
        // has returned.
        if (lines.eof()) break;  // a line cut short by the kill
        if (line == "R") continue;
        if (line == "D") {
            pending.reset();
            continue;
        }
        std::istringstream fields(line);
        std::string tag, method, path, body;
        std::getline(fields, tag, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, path, '\t');
        // The body is last and is read up to the end of the line, not up to a tab.
        std::getline(fields, body);
        auto parsed = parse_json_value(body);
        if (tag == "B" && parsed) pending = Request{method, path, *parsed};
    }
    return pending;
}

// What must hold after any crash; each broken promise is one loss.
int count_losses(const std::filesystem::path& library_root) {
    // A library that does not open counts as one loss, since no entry can be checked any further.
    auto library = open_scene_library(library_root, LibraryAccess::Read);
    if (!library) {
        std::cout << "[ crash ] library does not open: " << format_local_error(library.error()) << "\n";
        return 1;
    }
    int losses = 0;
    for (const auto& [id, entry] : library->catalog()["entries"].items()) {
        auto scene = read_library_scene(*library, id);
        if (!scene || !(*scene)["assets"].is_object() || !(*scene)["snapshot"].is_object()) {
            std::cout << "[ crash ] scene file of " << id << " is unusable\n";
            ++losses;
            continue;
        }
        // The hash is computed again from the bytes on disk, so a copy cut short at any point
        // differs from its record in both size and hash.
        for (const auto& [asset_id, record] : (*scene)["assets"].items()) {
            const std::string bytes = testing::read_text(library_root / text_of(record, "path"));
            if (!json_equal(Json(bytes.size()), record["size"]) || sha256_hex(bytes) != text_of(record, "content_hash")) {
                std::cout << "[ crash ] asset " << asset_id << " of " << id << " is missing or changed\n";
                ++losses;
            }
        }
    }
    return losses;
}

TEST(SceneLibraryCrash, SigkillDuringSavesPatchesAndDeletesLosesNothing) {
    testing::TempDir dir;
    testing::LibraryProject p = testing::make_library_project(dir);
    testing::write_text(p.session.root / "assets/asset_model.bin", std::string(kAssetBytes, 'm'));
    testing::write_text(p.session.root / "assets/asset_texture.bin", std::string(kAssetBytes, 't'));
    for (const char* id : {"asset_model", "asset_texture"}) {
        // The fixture recorded the size and hash of its short texts. The files have just been
        // replaced by larger ones, so the old values are dropped instead of being left to
        // contradict them.
        p.session.state.assets.at(id).erase("size");
        p.session.state.assets.at(id).erase("content_hash");
    }
    // Each child opens the project from disk, so the change has to be committed before the first
    // fork.
    ASSERT_TRUE(commit_project_state(p.session.root, p.session.state).has_value());

    // The seed is printed so that a run's delays can be drawn again. It does not fix where in a
    // request the kill lands, which also depends on scheduling.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, kMaxKillDelayMicros);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    int losses = 0;
    int resent = 0;
    int completed = 0;
    while (rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kTimeBudget) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // This call never returns, so the child cannot fall through into the parent's half of
            // the loop.
            change_forever(p.session.root, fds[1], rounds);
        }
        ::close(fds[1]);
        // The kill falls among the requests, not into the child's start.
        std::string reports;
        // Reads single bytes until "R\n" is complete, so the delay starts once the child's session
        // is open. If the child dies first, the read returns 0 and the assertion below fails
        // instead of waiting.
        for (char c = 0; reports.size() < 2 && ::read(fds[0], &c, 1) == 1;) reports.push_back(c);
        ASSERT_EQ(reports, "R\n");
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
        char buffer[4096];
        // What the child wrote stays in the pipe after its death. The loop ends because no write
        // end is left open: the parent has closed its own and the child is gone.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) reports.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        // Counts finished requests. The search matches the newline before the "D", so a "D" inside
        // a body is not counted.
        for (std::size_t at = 0; (at = reports.find("\nD\n", at)) != std::string::npos; ++at) ++completed;

        // Checks what the crash itself left behind, before a resend could repair or hide it. The
        // count at the end of the round then covers the resend.
        losses += count_losses(p.library_root());
        const auto killed = killed_request(reports);
        // The kill fell between two requests or before the first one, so there is nothing to
        // resend.
        if (!killed) continue;
        ++resent;
        // The killed request, resent, lands once whether or not it had.
        auto answer = handle_api_request(p.session, killed->method, killed->path, killed->body);
        if (!answer) {
            std::cout << "[ crash ] resending " << killed->method << " " << killed->path
                      << " failed: " << format_local_error(answer.error()) << "\n";
            ++losses;
        }
        // A save can show a double outcome as two entries, so it gets an extra check. It is sent
        // once more, the entries carrying its operation id are counted, and the count must be 1: 0
        // would mean a lost save, 2 a repeated one. Both answers must also be equal.
        if (killed->method == "POST") {
            auto again = handle_api_request(p.session, killed->method, killed->path, killed->body);
            int made = 0;
            const std::string op = text_of(killed->body, "operation_id");
            auto catalog = testing::read_json(p.library_root() / "catalog.json");
            for (const auto& [id, entry] : catalog["entries"].items()) made += text_of(entry, "operation_id") == op;
            if (!again || !answer || made != 1 || !json_equal(*again, *answer)) {
                std::cout << "[ crash ] save " << op << " made " << made << " entries\n";
                ++losses;
            }
        }
        losses += count_losses(p.library_root());
    }
    std::cout << "[ crash ] rounds " << rounds << ", requests completed " << completed << ", killed requests resent "
              << resent << ", losses " << losses
              << ", seed " << seed << "\n";
    RecordProperty("rounds", rounds);
    RecordProperty("losses", losses);
    EXPECT_EQ(losses, 0) << "seed " << seed;
    // A run that used up its time in fewer than five rounds fails, so that a pass always rests on
    // several kills.
    EXPECT_GE(rounds, 5);
}

}  // namespace
}  // namespace corvalen::local_authoring
