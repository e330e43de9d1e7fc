#include "corvalen/desktop/error_text.h"

#include "corvalen/desktop/activity_error.h"
#include "corvalen/protocol/debug_text.h"

namespace corvalen::desktop {

std::string persist_error_text(const std::error_code& cause) {
    return "failed to persist temporary file: " + cause.message();
}

std::string debug_text(const ActivityError& error) {
    return DebugRecord("ActivityError").text("code", error.code).text("message", error.message).finish();
}

}  // namespace corvalen::desktop
