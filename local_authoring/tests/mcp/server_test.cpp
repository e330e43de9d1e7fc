/*
 * Runs the MCP server from request bytes to reply bytes: input lines go in through one file,
 * replies come out through another, and the tests compare exact text or parsed JSON. The McpServer
 * fixture owns a temporary directory, a FakeStore in place of the real backend and one
 * workspace-scope connection that keeps its state between sessions. run_session passes that
 * connection to serve_mcp_stdio, while initialized_session first marks it as initialized so a test
 * can leave out the handshake. The McpReplyWriter tests call the reply writer directly or give the
 * server a broken pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring {
namespace {

using testing::FakeStore;
using testing::FakeWorld;
using testing::TempDir;

struct SessionOutcome {
    std::expected<void, LocalApiError> result;
    std::string output;
};

// Runs the server over files: `input` as standard input, the replies
// collected from standard output.
SessionOutcome run_session(McpConnection& connection, const std::string& input, const TempDir& dir) {
    const auto in_path = dir / "in.txt";
    const auto out_path = dir / "out.txt";
    std::ofstream(in_path, std::ios::binary) << input;
    const int in = ::open(in_path.c_str(), O_RDONLY);
    // O_TRUNC matters because a test may run several sessions in one directory: without it, a
    // short second output would leave the tail of the first one behind.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SessionOutcome outcome{serve_mcp_stdio(connection, in, out), {}};
    ::close(in);
    ::close(out);
    std::ifstream read_back(out_path, std::ios::binary);
    std::stringstream buffer;
    buffer << read_back.rdbuf();
    outcome.output = buffer.str();
    return outcome;
}

// append_json_string writes the text with its surrounding quotes, so the first and last characters
// are cut off. What remains is the escaped inside of a JSON string, ready to go between quotes
// that already stand in a transcript line.
std::string json_string_content(std::string_view text) {
    std::string quoted;
    append_json_string(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
}

// The position moves on by the length of the inserted text, so a replacement that itself contains
// `from` is not searched again and the loop ends. `from` must not be empty, since an empty pattern
// matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
}

// Members are built in the order of their declarations: the directory first, because the
// connection's scope needs its path, then the store, which the connection shares. A new connection
// is not yet initialized.
class McpServer : public ::testing::Test {
protected:
    McpServer()
        : store_(std::make_shared<FakeStore>()),
          connection_(WorkspaceScope{dir_.path()}, store_) {
        store_->add_world(dir_ / "alpha", FakeWorld{"world_alpha", {"draft_a", "draft_b"}, "draft_a", {}});
    }

    // Sets the flag by hand in place of an initialize request, so the output holds replies to
    // `lines` alone. The session result is dropped; a test that must see how the server ended
    // calls run_session itself.
    std::string initialized_session(const std::string& lines) {
        connection_.initialized = true;
        return run_session(connection_, lines, dir_).output;
    }

    TempDir dir_;
    std::shared_ptr<FakeStore> store_;
    McpConnection connection_;
};

// Replays a dialogue kept in a data file. `> ` lines are sent, `< ` lines are the replies wanted
// in that order, and other lines are skipped. The connection is not marked as initialized first,
// so the dialogue meets the server in its starting state.
TEST_F(McpServer, WorkspaceTranscript) {
    std::ifstream file(std::string(CORVALEN_MCP_TEST_DATA) + "/workspace_session.transcript");
    ASSERT_TRUE(file);
    std::string input;
    std::string expected;
    std::string line;
    const std::string guide = *authoring_guide_topic("guide");
    while (std::getline(file, line)) {
        if (line == ">" || line.starts_with("> ")) {
            input += (line.size() > 2 ? line.substr(2) : std::string()) + "\n";
        } else if (line.starts_with("< ")) {
            std::string reply = line.substr(2);
            // The two texts are escaped because they land inside JSON strings. The directory path
            // goes in as it is, so it must hold no character that JSON would escape.
            replace_all(reply, "@INSTRUCTIONS@", json_string_content(mcp_server_instructions()));
            replace_all(reply, "@GUIDE@", json_string_content(guide));
            replace_all(reply, "@ROOT@", dir_.path().native());
            expected += reply + "\n";
        }
    }
    const auto outcome = run_session(connection_, input, dir_);
    EXPECT_TRUE(outcome.result);
    // Compare line by line so a failure names the reply that differs.
    std::istringstream got(outcome.output);
    std::istringstream want(expected);
    std::string got_line;
    std::string want_line;
    int n = 0;
    while (std::getline(want, want_line)) {
        ++n;
        ASSERT_TRUE(std::getline(got, got_line)) << "missing reply " << n << ": " << want_line;
        EXPECT_EQ(got_line, want_line) << "reply " << n;
    }
    EXPECT_FALSE(std::getline(got, got_line)) << "extra reply: " << got_line;
}

// Neither message has an id, which makes them notifications, and JSON-RPC allows no answer to
// those. The second names an unknown method and has params of the wrong type, yet even that must
// not produce an error line.
TEST_F(McpServer, NotificationsBeforeInitializeProduceNothing) {
    const auto outcome = run_session(connection_,
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n"
                                     "{\"jsonrpc\":\"2.0\",\"method\":\"nothing\",\"params\":1}\n",
                                     dir_);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.output, "");
    EXPECT_FALSE(connection_.initialized);
}

TEST_F(McpServer, AcceptedProtocolVersionsAreEchoed) {
    for (const std::string version : {"2025-06-18", "2025-03-26", "2024-11-05"}) {
        McpConnection fresh(WorkspaceScope{dir_.path()}, store_);
        const auto outcome = run_session(
            fresh, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"" + version + "\"}}\n",
            dir_);
        auto reply = parse_json_value(outcome.output);
        ASSERT_TRUE(reply) << outcome.output;
        EXPECT_EQ((*reply)["result"]["protocolVersion"], version);
        EXPECT_TRUE(fresh.initialized);
    }
}

TEST_F(McpServer, CarriageReturnLineFeedAndUnterminatedLastLine) {
    const auto out = initialized_session(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}");
    EXPECT_EQ(out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// An id of 200 characters is echoed, while the extra `i` of the second request makes 201 and is
// refused. The refusal carries a null id, not the long one.
TEST_F(McpServer, StringIdLimitFromBothSides) {
    const std::string id200(200, 'i');
    const auto out = initialized_session("{\"jsonrpc\":\"2.0\",\"id\":\"" + id200 +
                                         "\",\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"id\":\"" + id200 +
                                         "i\",\"method\":\"ping\"}\n");
    EXPECT_EQ(out, "{\"id\":\"" + id200 +
                       "\",\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                       "{\"error\":{\"code\":-32600,\"message\":\"Invalid request\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
}

TEST_F(McpServer, ToolsListInWorkspaceScopeHasNoListProjects) {
    const auto out = initialized_session("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\",\"params\":{\"cursor\":\"c\"}}\n");
    auto reply = parse_json_value(out);
    ASSERT_TRUE(reply);
    EXPECT_FALSE((*reply)["result"].contains("nextCursor"));
    std::vector<std::string> names;
    for (const auto& tool : (*reply)["result"]["tools"]) names.push_back(tool["name"].get<std::string>());
    EXPECT_EQ(names.size(), 26u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "list_projects"), 0);
    EXPECT_TRUE(json_equal((*reply)["result"]["tools"], tool_definitions(RegisteredFlag::No)));
}

TEST_F(McpServer, ToolCallWithoutArgumentsPassesAnEmptyObject) {
    const auto out = initialized_session(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_authoring_guide\"}}\n");
    auto reply = parse_json_value(out);
    ASSERT_TRUE(reply);
    const auto& result = (*reply)["result"]["structuredContent"]["result"];
    EXPECT_EQ(result["topic"], "guide");
    EXPECT_EQ(result["local"], true);
    EXPECT_EQ(result["draft_edit_mode"], "overwrite");
    EXPECT_FALSE((*reply)["result"].contains("isError"));
}

// A request line may hold 16,777,216 bytes with its line feed; one byte
// more ends the server without a reply and without reading further.
TEST_F(McpServer, RequestLineLimitFromBothSides) {
    std::string fits = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
    // Spaces after a JSON value are legal, so padding lengthens the line without changing the
    // request. The text is one byte short of the limit and the line feed added below fills it
    // exactly. Ping is answered here although the connection is not initialized.
    fits.resize(kMaxMcpRequestLineBytes - 1, ' ');
    auto outcome = run_session(connection_, fits + "\n", dir_);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

    // Now the text alone fills the limit and its line feed is one byte over. If the server went on
    // reading it would answer the ping with id 2, so the empty output shows that it stopped.
    std::string too_long = fits + " ";
    outcome = run_session(connection_, too_long + "\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n", dir_);
    EXPECT_EQ(outcome.result, std::unexpected(invalid_request_error("MCPリクエストが容量上限を超えています。")));
    EXPECT_EQ(outcome.output, "");

    // Also when the over-long line never ends.
    outcome = run_session(connection_, too_long + too_long, dir_);
    EXPECT_FALSE(outcome.result);
}

TEST_F(McpServer, OversizeReplyBecomesResponseTooLargeWithTheSameId) {
    // A tool reply carries its result twice, as structured content and as text, so 6,000,000
    // letters take up more than 12,000,000 bytes. The ping that follows shows that the session
    // goes on after the replacement.
    store_->add_world(dir_ / "big", FakeWorld{"world_big", {"d"}, "d", std::string(6'000'000, 'x')});
    const auto out = initialized_session(
        "{\"jsonrpc\":\"2.0\",\"id\":\"open\",\"method\":\"tools/call\",\"params\":{\"name\":\"open_project\",\"arguments\":{\"relative_path\":\"big\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n");
    const std::string expected =
        "{\"id\":\"open\",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\\"error\\\":{\\\"code\\\":\\\"response_too_large\\\",\\\"message\\\":\\\"応答が大きすぎます。画像サイズや取得する内容を小さくしてください。\\\"},\\\"ok\\\":false}\",\"type\":\"text\"}],\"isError\":true,\"structuredContent\":{\"error\":{\"code\":\"response_too_large\",\"message\":\"応答が大きすぎます。画像サイズや取得する内容を小さくしてください。\"},\"ok\":false}}}\n"
        "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
    EXPECT_EQ(out, expected);
    // The tool's work is done even though its answer was dropped.
    ASSERT_TRUE(connection_.selected_project);
    EXPECT_EQ(connection_.selected_project->root(), dir_ / "big");
}

TEST(McpReplyWriter, LimitFromBothSides) {
    // {"id":1,"jsonrpc":"2.0","result":{"s":"..."}} with the string sized so
    // that the whole reply is exactly the limit.
    const std::string frame = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"s\":\"\"}}";
    Json reply = Json::object({{"id", 1}, {"jsonrpc", "2.0"}});
    // The frame with its empty string is 42 bytes, so the limit minus 42 letters gives a reply of
    // exactly the limit.
    reply["result"] = Json::object({{"s", std::string(kMaxMcpReplyBytes - frame.size(), 'a')}});
    TempDir dir;
    const auto path = dir / "out";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(write_mcp_response(fd, reply));
    ::close(fd);
    // The extra byte is the line feed, which the reply limit does not count. The request limit
    // does count it.
    EXPECT_EQ(std::filesystem::file_size(path), kMaxMcpReplyBytes + 1);

    // One more letter crosses the limit. The write still succeeds, but what it leaves in the file
    // is a short replacement.
    reply["result"]["s"] = std::string(kMaxMcpReplyBytes - frame.size() + 1, 'a');
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC, 0600);
    ASSERT_TRUE(write_mcp_response(fd, reply));
    ::close(fd);
    EXPECT_LT(std::filesystem::file_size(path), 1000u);

    // An error reply that is too large is replaced by a success reply too.
    Json error = mcp_error_response("x", -32601, std::string(kMaxMcpReplyBytes, 'm'));
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC, 0600);
    ASSERT_TRUE(write_mcp_response(fd, error));
    ::close(fd);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    auto parsed = parse_json_value(line);
    ASSERT_TRUE(parsed);
    // The id is kept so that the client can match the reply, and the failure shows as isError
    // inside `result`, not as a JSON-RPC `error` member.
    EXPECT_EQ((*parsed)["id"], "x");
    EXPECT_EQ((*parsed)["result"]["isError"], true);
}

// With the read end closed, writing to the pipe fails with EPIPE. SIGPIPE would by default end the
// test process before that error could be returned, so it is ignored during the call and the old
// handler is put back afterwards.
TEST(McpReplyWriter, ClosedOutputEndsTheServerWithIoError) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);
    // The process entry ignores SIGPIPE; do the same here for the write.
    auto old = signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    McpConnection connection(WorkspaceScope{dir.path()}, std::make_shared<FakeStore>());
    const auto in_path = dir / "in";
    std::ofstream(in_path) << "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const auto result = serve_mcp_stdio(connection, in, pipe_fds[1]);
    signal(SIGPIPE, old);
    ::close(in);
    ::close(pipe_fds[1]);
    EXPECT_EQ(result, std::unexpected(api_error("io_error", "接続が切れました。")));
}

}  // namespace
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {
namespace {

// Every tool reply stays within the reply limit: documents too large for the
// budget come back as the short summary of the saving and preparing tools,
// and reading tools, which are not cut, get the response_too_large result.
TEST_F(McpServer, LargeDocumentsStayWithinTheReplyLimit) {
    // Over the document budget, and over the reply limit once a reading
    // tool repeats it as text.
    const Json big_document = Json::object({{"blob", std::string(kMaxMcpReplyBytes / 2 + 1000, 'x')}});
    // Half the limit plus 1000 letters fits in a reply once but not twice: two copies alone come
    // to the limit plus 2000.
    const Json big_draft = Json::object({{"document", big_document}, {"draft_revision", 3}, {"id", "draft_a"},
                                         {"name", "a"}, {"world_id", "world_alpha"}});
    Json big_copy = big_draft;
    big_copy["id"] = "draft_c";
    Json big_version = Json::object({{"document", big_document}, {"id", "v1"}, {"source_revision", 3}});
    store_->answers["GET /worlds/world_alpha/drafts/draft_a"] = big_draft;
    store_->answers["GET /worlds/world_alpha/versions/v1"] = big_version;
    store_->answers["POST /worlds/world_alpha/draft-copies"] = big_copy;
    store_->answers["POST /worlds/world_alpha/drafts"] = big_copy;
    store_->answers["POST /worlds/world_alpha/versions"] = big_version;
    const auto call_line = [](int id, const char* name, const char* arguments) {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
               name + "\",\"arguments\":" + arguments + "}}\n";
    };
    // open_project has to come first, because the connection starts without a project and the
    // calls after it need one. Ids count from 1, so the reply to id 4 is replies[3].
    const std::string out = initialized_session(
        call_line(1, "open_project", "{\"relative_path\":\"alpha\"}") +
        call_line(2, "get_draft", "{\"draft_id\":\"draft_a\"}") +
        call_line(3, "get_version", "{\"version_id\":\"v1\"}") +
        call_line(4, "prepare_draft", "{\"draft_id\":\"draft_a\",\"operation_id\":\"p\"}") +
        call_line(5, "create_working_draft", "{\"source_draft_id\":\"draft_a\",\"name\":\"c\",\"operation_id\":\"w\"}") +
        call_line(6, "create_draft", "{\"name\":\"c\",\"operation_id\":\"d\"}") +
        call_line(7, "save_version", "{\"draft_id\":\"draft_a\",\"draft_revision\":3,\"name\":\"v\"}"));
    std::istringstream lines(out);
    std::vector<Json> replies;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), kMaxMcpReplyBytes);
        auto reply = parse_json_value(line);
        ASSERT_TRUE(reply);
        replies.push_back((*reply)["result"]["structuredContent"]);
    }
    ASSERT_EQ(replies.size(), 7u);
    EXPECT_EQ(replies[1]["error"]["code"], "response_too_large");
    EXPECT_EQ(replies[2]["error"]["code"], "response_too_large");
    // The summary keeps short fields of the answer and marks the document as omitted. Preparing
    // also adds mode, prepared and source_draft_id, while the saving tools add `saved`.
    EXPECT_EQ(to_compact_json(replies[3]["result"]),
              "{\"document_omitted\":true,\"draft_revision\":3,\"id\":\"draft_a\",\"mode\":\"overwrite\",\"name\":\"a\","
              "\"prepared\":true,\"source_draft_id\":\"draft_a\",\"world_id\":\"world_alpha\"}");
    EXPECT_EQ(to_compact_json(replies[4]["result"]),
              "{\"document_omitted\":true,\"draft_revision\":3,\"id\":\"draft_c\",\"name\":\"a\",\"saved\":true,"
              "\"world_id\":\"world_alpha\"}");
    EXPECT_TRUE(json_equal(replies[5], replies[4]));
    EXPECT_EQ(to_compact_json(replies[6]["result"]),
              "{\"document_omitted\":true,\"id\":\"v1\",\"saved\":true,\"source_revision\":3}");
}

}  // namespace
}  // namespace corvalen::local_authoring
