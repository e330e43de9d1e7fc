// Whole agent sessions against real project folders, through the folder
// store and the local API, compared line by line with a transcript.
//
// Transcript lines: "> " a request, "< " its exact reply, "# " a comment.
// Ids the project makes at random ("draft_" and 32 hex digits, and so on)
// are written "@ID1@", "@ID2@", ... in order of first appearance, in replies
// and requests alike, so a later request can name what an earlier reply
// made. Clock values are "@TIME@", the workspace folder "@ROOT@".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::TempDir;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
}

class TranscriptRunner {
public:
    TranscriptRunner(McpConnection& connection, const TempDir& dir) : connection_(connection), dir_(dir) {}

    // One request line through the server, as its own run of the loop (the
    // connection keeps its state between runs); gives the reply lines.
    std::string send(std::string line) {
        for (const auto& [actual, token] : tokens_) replace_all(line, token, actual);
        replace_all(line, "@ROOT@", dir_.path().native());
        const auto in_path = dir_ / ".in";
        const auto out_path = dir_ / ".out";
        std::ofstream(in_path, std::ios::binary) << line << "\n";
        const int in = ::open(in_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto served = serve_mcp_stdio(connection_, in, out);
        ::close(in);
        ::close(out);
        EXPECT_TRUE(served);
        return normalise(read_all(out_path));
    }

private:
    std::string normalise(std::string text) {
        static const std::regex id(R"((?:draft|world|version|asset|lease|preset|object|edit)_[0-9a-f]{32})");
        std::string out;
        auto begin = std::sregex_iterator(text.begin(), text.end(), id);
        std::size_t last = 0;
        for (auto it = begin; it != std::sregex_iterator(); ++it) {
            const std::string found = it->str();
            out.append(text, last, static_cast<std::size_t>(it->position()) - last);
            auto [entry, added] = tokens_.try_emplace(found, "@ID" + std::to_string(tokens_.size() + 1) + "@");
            out += entry->second;
            last = static_cast<std::size_t>(it->position()) + found.size();
        }
        out.append(text, last);
        static const std::regex time(R"(((?:created_at|updated_at|expires_at|saved_at)\\?"):[0-9]+)");
        out = std::regex_replace(out, time, "$1:@TIME@");
        replace_all(out, dir_.path().native(), "@ROOT@");
        replace_all(out, instructions_, "@INSTRUCTIONS@");
        return out;
    }

    McpConnection& connection_;
    const TempDir& dir_;
    std::map<std::string, std::string> tokens_;
    const std::string instructions_ = [] {
        std::string quoted;
        append_json_string(quoted, mcp_server_instructions());
        return quoted.substr(1, quoted.size() - 2);
    }();
};

void run_transcript(const std::string& name, McpConnection& connection, const TempDir& dir) {
    std::ifstream file(std::string(CORVALEN_MCP_TEST_DATA) + "/" + name);
    ASSERT_TRUE(file) << name;
    TranscriptRunner runner(connection, dir);
    // With CORVALEN_TRANSCRIPT_OUT set, the replies as they came are written
    // there in transcript form, for reviewing a changed session.
    const char* out_path = std::getenv("CORVALEN_TRANSCRIPT_OUT");
    std::ofstream rewritten;
    if (out_path != nullptr) rewritten.open(out_path, std::ios::binary);
    std::string line;
    std::string pending;  // replies not yet matched
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.starts_with("> ")) {
            EXPECT_EQ(pending, "") << "unexpected reply before line " << number;
            pending = runner.send(line.substr(2));
            if (rewritten.is_open()) {
                rewritten << line << "\n";
                std::istringstream replies(pending);
                for (std::string reply; std::getline(replies, reply);) rewritten << "< " << reply << "\n";
            }
        } else if (line.starts_with("< ")) {
            const auto end = pending.find('\n');
            const std::string got = end == std::string::npos ? pending : pending.substr(0, end);
            pending = end == std::string::npos ? std::string() : pending.substr(end + 1);
            EXPECT_EQ(got, line.substr(2)) << name << " line " << number;
        } else if (rewritten.is_open()) {
            rewritten << line << "\n";
        }
    }
    EXPECT_EQ(pending, "") << "replies left at the end";
}

TEST(AgentSession, WorkspaceCreateCheckAndRead) {
    TempDir dir;
    auto connection = open_mcp_workspace(dir.path().native(), folder_project_store());
    ASSERT_TRUE(connection);
    run_transcript("agent_session.transcript", *connection, dir);
    // The edits are in the project folder: the working copy's floor is
    // renamed, the draft it was copied from is not.
    auto state = parse_json_value(read_all(dir / "harbour/.corvalen/project.json"));
    ASSERT_TRUE(state);
    std::map<std::string, std::string> floor_names;
    for (const auto& [id, draft] : (*state)["drafts"].items()) {
        floor_names[draft["name"].get<std::string>()] =
            draft["document"]["objects"]["object.floor"]["name"].get<std::string>();
    }
    EXPECT_EQ(floor_names["作業用"], "石の床");
    EXPECT_EQ(floor_names["港町"], "床");
}

}  // namespace
}  // namespace corvalen::local_authoring
