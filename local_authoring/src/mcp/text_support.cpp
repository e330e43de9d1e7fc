#include "mcp/text_support.h"

#include <system_error>

#include "corvalen/protocol/utf8.h"

namespace corvalen::local_authoring::mcp_detail {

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

}  // namespace corvalen::local_authoring::mcp_detail
