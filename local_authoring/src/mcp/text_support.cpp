/*
 * Cuts UTF-8 text at character boundaries and builds io_error values for the MCP layer. The fixed
 * halves in kOwnIoErrorTexts serve both missing_target_folder_error, which puts a folder name
 * between them, and is_own_io_error_text, which recognises the result, so the two cannot drift
 * apart.
 */
#include "mcp/text_support.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "corvalen/protocol/utf8.h"

namespace corvalen::local_authoring::mcp_detail {

// Walks whole sequences and cuts at the byte reached: "あbc" with a count of 2 advances 3 bytes,
// then 1, and gives "あb".
std::string truncate_to_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < count && pos < text.size(); ++chars) {
        // An ill-formed byte counts as one character of its own.
        const std::size_t n = utf8_sequence_length(text, pos);
        pos += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, pos));
}

LocalApiError io_error_from_errno(int error_number) {
    return io_error_to_api_error(std::error_code(error_number, std::generic_category()));
}

namespace {

// The server's own io_error texts, each a fixed text around what the agent
// wrote.
struct OwnIoErrorText {
    std::string_view before;
    std::string_view after;
};
constexpr std::array<OwnIoErrorText, 1> kOwnIoErrorTexts = {{
    {"書き出し先のフォルダ「", "」がありません。作成してから書き出してください。"},
}};
constexpr const OwnIoErrorText& kMissingTargetFolder = kOwnIoErrorTexts[0];

}  // namespace

LocalApiError missing_target_folder_error(std::string_view folder) {
    std::string message(kMissingTargetFolder.before);
    message += folder;
    message += kMissingTargetFolder.after;
    return api_error("io_error", std::move(message));
}

bool is_own_io_error_text(std::string_view message) {
    return std::any_of(kOwnIoErrorTexts.begin(), kOwnIoErrorTexts.end(), [&](const OwnIoErrorText& own) {
        // The strict size test asks for at least one byte of folder name and keeps prefix and
        // suffix from overlapping.
        return message.size() > own.before.size() + own.after.size() && message.starts_with(own.before) &&
               message.ends_with(own.after);
    });
}

}  // namespace corvalen::local_authoring::mcp_detail
