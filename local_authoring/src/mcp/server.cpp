/*
 * Speaks JSON-RPC 2.0 over a pair of descriptors, one JSON text per line in each direction.
 * serve_mcp_stdio pulls a line from LineReader, parses it, hands it to handle_message and writes
 * the reply, if there is one, before it reads again, so requests are answered strictly in order.
 * What outlives a request is the reader's buffer and the McpConnection, whose initialized flag has
 * to be set by initialize before methods other than ping are served. Bad requests and failed tools
 * become replies, while an I/O error or an overlong line ends the loop.
 */
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "corvalen/local_authoring/mcp.h"
#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::string_view kGuideUri = "corvalen-local://guide";
constexpr std::string_view kGuideName = "ローカル制作ガイド";
constexpr std::string_view kGuideMime = "text/markdown";
constexpr std::string_view kLatestProtocol = "2025-06-18";
constexpr std::size_t kReadChunkBytes = 65'536;

// Reads request lines from a descriptor; never holds more than one byte over
// the line limit of a line that has not ended.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // End means that the input closed with nothing left over. After TooLong the buffer is kept as
    // it is, so the reader cannot go on to the next line and the caller has to stop.
    enum class Status { Line, End, TooLong };

    // The next line into `line` (line feed included).
    std::expected<Status, LocalApiError> next(std::string& line) {
        line.clear();
        while (true) {
            // Bytes before scanned_ are known to hold no line feed, so a long line that arrives in
            // many reads is not searched from its start each time.
            const std::size_t newline = pending_.find('\n', scanned_);
            if (newline != std::string::npos) {
                if (newline + 1 > kMaxMcpRequestLineBytes) return Status::TooLong;
                line.assign(pending_, 0, newline + 1);
                pending_.erase(0, newline + 1);
                scanned_ = 0;
                return Status::Line;
            }
            scanned_ = pending_.size();
            // The line feed counts towards the limit, so a buffer that is exactly full may still
            // be a last line without one; a single byte more proves the line too long.
            if (pending_.size() > kMaxMcpRequestLineBytes) return Status::TooLong;
            if (at_end_) {
                if (pending_.empty()) return Status::End;
                line.swap(pending_);
                pending_.clear();
                scanned_ = 0;
                return Status::Line;
            }
            // At least 1, since the check above has returned for a fuller buffer. A request for
            // zero bytes would make read return 0, which is taken for the end of input below.
            const std::size_t room = kMaxMcpRequestLineBytes + 1 - pending_.size();
            const std::size_t want = room < kReadChunkBytes ? room : kReadChunkBytes;
            const std::size_t old_size = pending_.size();
            pending_.resize(old_size + want);
            const ssize_t n = ::read(fd_, pending_.data() + old_size, want);
            if (n < 0) {
                pending_.resize(old_size);
                if (errno == EINTR) continue;
                return std::unexpected(mcp_detail::io_error_from_errno(errno));
            }
            pending_.resize(old_size + static_cast<std::size_t>(n));
            if (n == 0) at_end_ = true;
        }
    }

private:
    int fd_;
    std::string pending_;
    // Start of the part of pending_ not yet searched for a line feed; it must go back to 0
    // whenever bytes are removed from the front.
    std::size_t scanned_ = 0;
    bool at_end_ = false;
};

Json success_response(const Json& id, Json result) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["jsonrpc"] = "2.0";
    reply["result"] = std::move(result);
    return reply;
}

// A member of params; anything but an object reads every member as null.
const Json& param(const Json& params, const char* key) {
    // The result refers either to this static null or into params, so params must outlive it. An
    // absent key and an explicit null look the same to callers.
    static const Json null_value = nullptr;
    if (!params.is_object()) return null_value;
    const auto it = params.find(key);
    return it == params.end() ? null_value : *it;
}

// A null id fails here, so a request that spells out "id": null is refused as invalid and not
// treated as a notification.
bool valid_id(const Json& id) {
    if (id.is_number()) return true;
    return id.is_string() && id.get_ref<const std::string&>().size() <= kMaxMcpIdBytes;
}

// Echoes the two older protocol versions and answers anything else with the latest: "2024-11-05"
// comes back as it is, while an unknown "2026-01-01" gets "2025-06-18".
Json initialize_result(std::string_view requested) {
    const std::string_view version =
        requested == "2025-03-26" || requested == "2024-11-05" ? requested : kLatestProtocol;
    Json result = Json::object();
    result["capabilities"] = Json::object({{"resources", Json::object()}, {"tools", Json::object()}});
    result["instructions"] = std::string(mcp_server_instructions());
    result["protocolVersion"] = std::string(version);
    result["serverInfo"] = Json::object({{"name", "corvalen-local"}, {"version", "0.1.0"}});
    return result;
}

std::string guide_text() {
    auto text = authoring_guide_topic("guide");
    // The "guide" topic is built in; only an unknown name can fail.
    return text ? std::move(*text) : std::string();
}

// The reply to one parsed request, or none for a notification.
std::optional<Json> handle_message(McpConnection& connection, const Json& message) {
    const Json null_id = nullptr;
    if (!message.is_object()) return mcp_error_response(null_id, -32600, "Invalid request");
    const auto jsonrpc = message.find("jsonrpc");
    const auto method_it = message.find("method");
    const auto id_it = message.find("id");
    // Checked before the notification test, so a malformed message gets an error even when it has
    // no id. The reply carries a null id, since the id that was sent may itself be the faulty
    // part.
    if (jsonrpc == message.end() || !jsonrpc->is_string() || jsonrpc->get_ref<const std::string&>() != "2.0" ||
        method_it == message.end() || !method_it->is_string() || (id_it != message.end() && !valid_id(*id_it))) {
        return mcp_error_response(null_id, -32600, "Invalid request");
    }
    // No id means a notification. It is dropped before its method is looked at, so an initialize
    // sent without an id does not open the connection.
    if (id_it == message.end()) return std::nullopt;
    const Json& id = *id_it;
    const std::string& method = method_it->get_ref<const std::string&>();
    if (!connection.initialized && method != "ping" && method != "initialize") {
        return mcp_error_response(id, -32002, "Initialize the MCP connection first");
    }
    const auto params_it = message.find("params");
    // This copy lives to the end of the function; the references that param returns below point
    // into it.
    const Json params = params_it == message.end() ? Json(nullptr) : *params_it;

    if (method == "ping") return success_response(id, Json::object());
    if (method == "initialize") {
        if (connection.initialized) return mcp_error_response(id, -32600, "MCP connection is already initialized");
        const Json& version = param(params, "protocolVersion");
        if (!version.is_string()) return mcp_error_response(id, -32602, "protocolVersion is required");
        // Set only after protocolVersion has passed, so a client may repeat an initialize that was
        // refused for lacking it.
        connection.initialized = true;
        return success_response(id, initialize_result(version.get_ref<const std::string&>()));
    }
    if (method == "tools/list") {
        const auto flag = connection.is_registered() ? RegisteredFlag::Yes : RegisteredFlag::No;
        return success_response(id, Json::object({{"tools", tool_definitions(flag)}}));
    }
    if (method == "tools/call") {
        const Json& name = param(params, "name");
        if (!name.is_string()) return mcp_error_response(id, -32602, "Tool name is required");
        // Arguments left out count as an empty object, while an explicit null is passed on and
        // refused by call_mcp_tool as not being an object.
        Json arguments = Json::object();
        if (params.is_object()) {
            if (const auto it = params.find("arguments"); it != params.end()) arguments = *it;
        }
        auto result = call_mcp_tool(connection, name.get_ref<const std::string&>(), arguments);
        // A failed tool is still a successful JSON-RPC call: its error travels inside the result.
        // Replies with an error code are kept for requests that never got as far as call_mcp_tool.
        return success_response(id, result ? std::move(*result) : tool_error_result(result.error()));
    }
    if (method == "resources/list") {
        Json resource = Json::object(
            {{"mimeType", std::string(kGuideMime)}, {"name", std::string(kGuideName)}, {"uri", std::string(kGuideUri)}});
        return success_response(id, Json::object({{"resources", Json::array({std::move(resource)})}}));
    }
    if (method == "resources/templates/list") {
        return success_response(id, Json::object({{"resourceTemplates", Json::array()}}));
    }
    if (method == "resources/read") {
        const Json& uri = param(params, "uri");
        if (!uri.is_string() || uri.get_ref<const std::string&>() != kGuideUri) {
            return mcp_error_response(id, -32602, "Unknown local resource");
        }
        Json content = Json::object(
            {{"mimeType", std::string(kGuideMime)}, {"text", guide_text()}, {"uri", std::string(kGuideUri)}});
        return success_response(id, Json::object({{"contents", Json::array({std::move(content)})}}));
    }
    return mcp_error_response(id, -32601, "Method not found");
}

std::expected<void, LocalApiError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(mcp_detail::io_error_from_errno(errno));
        }
        // A write that takes nothing and reports no error is turned into EIO, because going round
        // again could loop forever.
        if (n == 0) return std::unexpected(mcp_detail::io_error_from_errno(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Json mcp_error_response(const Json& id, int code, std::string_view message) {
    Json reply = Json::object();
    reply["error"] = Json::object({{"code", code}, {"message", std::string(message)}});
    reply["id"] = id;
    reply["jsonrpc"] = "2.0";
    return reply;
}

std::expected<void, LocalApiError> write_mcp_response(int output_fd, const Json& reply) {
    // The size is counted before anything is serialised, so an oversize
    // reply never costs more than the counting.
    auto fits = fits_response_budget(reply, kMaxMcpReplyBytes);
    if (!fits) return std::unexpected(fits.error());
    std::string line;
    if (*fits) {
        append_compact_json(line, reply);
    } else {
        // The replacement keeps the id, so the client can still match it to its request. It goes
        // out as a result holding a tool error and not as a JSON-RPC error, whatever the method
        // was.
        const auto id = reply.is_object() && reply.contains("id") ? reply["id"] : Json(nullptr);
        const auto replacement = success_response(
            id, tool_error_result(api_error("response_too_large",
                                            "応答が大きすぎます。画像サイズや取得する内容を小さくしてください。")));
        append_compact_json(line, replacement);
    }
    line.push_back('\n');
    return write_all(output_fd, line);
}

std::expected<void, LocalApiError> serve_mcp_stdio(McpConnection& connection, int input_fd, int output_fd) {
    LineReader reader(input_fd);
    std::string line;
    while (true) {
        auto status = reader.next(line);
        if (!status) return std::unexpected(status.error());
        if (*status == LineReader::Status::End) return {};
        if (*status == LineReader::Status::TooLong) {
            // The line was never parsed, so there is no id to answer, and the reader cannot move
            // past it; the session ends without a reply.
            return std::unexpected(invalid_request_error("MCPリクエストが容量上限を超えています。"));
        }
        std::optional<Json> reply;
        if (auto message = parse_json_value(line); !message) {
            // Broken JSON costs one error reply with a null id, and the loop goes on with the next
            // line.
            reply = mcp_error_response(nullptr, -32700, "Invalid JSON");
        } else {
            reply = handle_message(connection, *message);
        }
        // The line's buffer is released before the reply is built up.
        std::string().swap(line);
        if (!reply) continue;
        if (auto written = write_mcp_response(output_fd, *reply); !written) return written;
    }
}

}  // namespace corvalen::local_authoring
