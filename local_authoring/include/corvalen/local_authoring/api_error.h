#pragma once
// The failure value of every local-API, IPC and MCP operation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

struct LocalApiError {
    std::string code;     // snake_case machine code
    std::string message;  // Japanese text for the author
    // The operation of an edit batch that was refused, counted from 0, for
    // the rules' refusals and the reader's alike; the MCP server shows it as
    // the error's `operation_index`, the local API's answers carry the text
    // alone.
    std::optional<std::size_t> operation_index = std::nullopt;

    bool operator==(const LocalApiError&) const = default;
};

LocalApiError api_error(std::string_view code, std::string_view message);
LocalApiError invalid_request_error(std::string_view message);

// "{code}: {message}", nothing escaped; the text the window receives.
std::string format_local_error(const LocalApiError& error);

// `Error { code: "...", message: "..." }`, for failure texts that show a
// wrapped error.
std::string debug_text(const LocalApiError& error);

// A JSON reading failure as the local API reports it: code "invalid_json".
LocalApiError json_error_to_api_error(const JsonError& error);
// The same for a document the author handed in (a world ZIP's JSON): code
// "invalid_json" with the reader's Japanese text (json_error_author_text).
LocalApiError json_error_to_author_error(const JsonError& error);

// A file-system failure: code "io_error" with the author's text for the
// system's error ("ファイルかフォルダが見つかりません。", "ディスクの空きが足りません。", ...).
LocalApiError io_error_to_api_error(const std::error_code& error);

// code "not_found", "指定したローカルデータがありません。".
LocalApiError not_found_error();

}  // namespace corvalen::local_authoring
