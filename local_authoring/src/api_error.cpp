/*
 * Builds the code-and-message errors of the local API, all through api_error, and turns them into
 * text.
 */
#include "corvalen/local_authoring/api_error.h"

#include "corvalen/files/error_text.h"
#include "corvalen/protocol/debug_text.h"

namespace corvalen::local_authoring {

// Copies both texts, so callers may pass temporaries such as the result of json_error_text.
LocalApiError api_error(std::string_view code, std::string_view message) {
    return LocalApiError{std::string(code), std::string(message)};
}

LocalApiError invalid_request_error(std::string_view message) {
    return api_error("invalid_request", message);
}

std::string format_local_error(const LocalApiError& error) {
    return error.code + ": " + error.message;
}

std::string debug_text(const LocalApiError& error) {
    return DebugRecord("Error").text("code", error.code).text("message", error.message).finish();
}

LocalApiError json_error_to_api_error(const JsonError& error) {
    return api_error("invalid_json", json_error_text(error));
}

// Same code as json_error_to_api_error, so clients branch alike; only the wording differs.
LocalApiError json_error_to_author_error(const JsonError& error) {
    return api_error("invalid_json", json_error_author_text(error));
}

// Only the number is used, read as an OS error; the category is dropped.
LocalApiError io_error_to_api_error(const std::error_code& error) {
    return api_error("io_error", files::os_error_text(error.value()));
}

LocalApiError not_found_error() {
    return api_error("not_found", "指定したローカルデータがありません。");
}

}  // namespace corvalen::local_authoring
