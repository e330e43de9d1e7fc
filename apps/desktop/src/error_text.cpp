#include "corvalen/desktop/error_text.h"

#include <string_view>

#include "corvalen/desktop/activity_error.h"
#include "corvalen/files/error_text.h"
#include "corvalen/protocol/debug_text.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::desktop {

namespace {

// The path's last part as the author knows it: a folder given with a
// trailing slash by its own name, a name that is no text as a question
// mark rather than broken bytes.
std::string shown_name(const std::filesystem::path& path) {
    std::filesystem::path named = path;
    if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
    std::string name = named.filename().string();
    if (name.empty()) name = named.string();
    return is_valid_utf8(name) ? name : std::string("?");
}

}  // namespace

std::string file_error_text(int error_number, const std::filesystem::path& path) {
    return corvalen::files::os_error_text(error_number, shown_name(path));
}

std::string file_error_text(const std::error_code& cause, const std::filesystem::path& path) {
    return file_error_text(cause.value(), path);
}

std::string persist_error_text(const std::error_code& cause, const std::filesystem::path& target) {
    return "保存できませんでした。" + file_error_text(cause, target);
}

std::string debug_text(const ActivityError& error) {
    return DebugRecord("ActivityError").text("code", error.code).text("message", error.message).finish();
}

}  // namespace corvalen::desktop
