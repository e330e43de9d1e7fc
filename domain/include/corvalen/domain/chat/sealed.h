#pragma once
// Sealed posts: chat text hidden from everyone but its poster until the
// poster, or a GM who may see the channel, reveals it. A post is sealed by
// its `secret` flag or by starting with "s:" / "S:"; a game command can
// never be sealed.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A copy of the payload with a leading "s:" or "S:" taken off its
// `command` (when that is a text) or else its `text`, leading white space
// after it removed and `secret` set to true. Anything else is copied as is.
Json apply_secret_prefix(const Json& payload);

// INVALID_COMMAND "本文は1文字以上・8KiBまでです" for a text that is blank
// or over 8192 bytes; SECRET_COMMAND "操作コマンドは秘密投稿にできません"
// when it starts, after white space, with "/" or ":".
std::expected<void, DomainError> check_sealed_text(std::string_view text);

struct SealedPost {
    // The speaking character's record as the chat operation prepared it, or
    // null.
    const Json& character;
    std::string_view channel_id;
    std::string_view text;
    std::string_view operation_id;
    // The speaking character's id; none when the poster speaks as
    // themselves.
    const std::string* character_id = nullptr;
};

// Appends the sealed post to `messages` and returns {"message_id": id}.
std::expected<Json, DomainError> post_sealed(Json& state, const Json& participant, const SealedPost& post,
                                             std::int64_t now);

// The whole of "chat.reveal": checks every id (in byte order, the first
// failure deciding), opens the sealed ones, moves them to the end of
// `messages` and returns {"message_ids": [opened ids]}. Nothing changes on
// an error.
std::expected<Json, DomainError> reveal_sealed_posts(Json& state, const Json& participant,
                                                     const Json& payload, std::int64_t now);

}  // namespace corvalen::domain
