#include "corvalen/desktop/asset_scheme.h"

#include <algorithm>
#include <charconv>

#include "corvalen/desktop/gui_context.h"
#include "corvalen/protocol/utf8.h"
#include "shell/shell_internal.h"

namespace corvalen::desktop {
namespace {

using shell::SchemeRequest;
using shell::SchemeResponse;

bool visible_ascii(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::string> header(const SchemeRequest& request, std::string_view name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::nullopt;
    return it->second;
}

// The origin the answer names, or nothing when the request is refused. A
// request without a usable origin header is one the page made itself (an
// image, a media element) and counts as the page's own origin, but only
// when the view that made it shows one of the shell's pages.
std::optional<std::string_view> admitted_origin(const SchemeRequest& request) {
    const auto origin = header(request, "origin");
    if (!origin || !visible_ascii(*origin)) {
        if (!request.from_own_page) return std::nullopt;
        return shell::kPageOrigin;
    }
    for (const auto candidate : admitted_asset_origins()) {
        if (candidate == *origin) return candidate;
    }
    return std::nullopt;
}

bool has_control_character(std::string_view text) {
    // U+0000-U+001F and U+007F as bytes; U+0080-U+009F as their two-byte
    // UTF-8 form C2 80 - C2 9F.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::optional<std::string> asset_id_from_path(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string once = shell::detail::percent_decode(path);
    if (!is_valid_utf8(once) || !once.starts_with("id:")) return std::nullopt;
    std::string id = shell::detail::percent_decode(std::string_view(once).substr(3));
    if (!is_valid_utf8(id) || id.empty() || id.size() > kMaxAssetIdBytes || has_control_character(id)) {
        return std::nullopt;
    }
    return id;
}

SchemeResponse empty_answer(int status, std::optional<std::string_view> origin, std::string_view type) {
    SchemeResponse r;
    r.status = status;
    r.headers = {{"content-type", std::string(type)},
                 {"content-length", "0"},
                 {"accept-ranges", "bytes"},
                 {"cache-control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"}};
    if (origin) {
        r.headers.emplace_back("access-control-allow-origin", std::string(*origin));
        r.headers.emplace_back("access-control-allow-credentials", "true");
    }
    return r;
}

SchemeResponse not_found(std::optional<std::string_view> origin) {
    return empty_answer(404, origin, "application/octet-stream");
}

// An unsigned decimal, optionally after one "+"; nothing on any other text
// or on overflow.
std::optional<std::uint64_t> range_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
};

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t total) {
    if (!visible_ascii(value) || total == 0 || !value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view start = value.substr(0, dash);
    const std::string_view end = value.substr(dash + 1);
    if (end.find(',') != std::string_view::npos) return std::nullopt;
    if (start.empty()) {
        const auto suffix = range_number(end);
        if (!suffix || *suffix == 0) return std::nullopt;
        return ByteRange{*suffix >= total ? 0 : total - *suffix, total - 1};
    }
    const auto first = range_number(start);
    if (!first) return std::nullopt;
    std::uint64_t last = total - 1;
    if (!end.empty()) {
        const auto e = range_number(end);
        if (!e) return std::nullopt;
        last = std::min(*e, total - 1);
    }
    if (*first >= total || *first > last) return std::nullopt;
    return ByteRange{*first, last};
}

}  // namespace

SchemeResponse serve_asset_protocol(const DesktopState& state, const SchemeRequest& request) {
    const auto origin = admitted_origin(request);
    if (!origin) return not_found(std::nullopt);
    if (request.method != "GET" && request.method != "HEAD") return not_found(origin);
    const auto id = asset_id_from_path(request.path);
    // Library references ("scene-library:{entry}:{asset}") are read like
    // project asset ids, through the library of the open project.
    if (!id) return not_found(origin);

    // Only the bytes the answer carries are read: a range its span, a HEAD
    // none, so parallel range requests of a large asset each cost their part.
    const auto range_value = header(request, "range");
    const bool head = request.method == "HEAD";
    std::optional<ByteRange> range;
    bool unsatisfiable = false;
    const local_authoring::AssetSpanChoice choose = [&](std::uint64_t total) -> local_authoring::AssetSpan {
        if (range_value) {
            range = parse_range(*range_value, total);
            if (!range) unsatisfiable = true;
        }
        if (head || unsatisfiable) return {};
        if (range) return {range->first, range->last - range->first + 1};
        return {0, total};
    };
    local_authoring::AssetContent content;
    {
        auto lock = lock_desktop_state(state);
        if (!lock || !(*lock)->open) return not_found(origin);
        auto read = local_authoring::read_asset_content(*(*lock)->open, *id, choose);
        if (!read) return not_found(origin);
        content = std::move(*read);
    }
    // A MIME type that is no header value must not break the answer.
    std::string type = content.mime_type;
    if (type.empty() || !std::ranges::all_of(type, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; })) {
        type = "application/octet-stream";
    }

    const std::uint64_t total = content.size;
    if (unsatisfiable) {
        SchemeResponse refused = empty_answer(416, origin, type);
        refused.headers.emplace_back("content-range", "bytes */" + std::to_string(total));
        return refused;
    }
    SchemeResponse r;
    r.status = range ? 206 : 200;
    r.body = std::move(content.bytes);
    const std::uint64_t length = range ? range->last - range->first + 1 : total;
    r.headers = {{"content-type", type},
                 {"content-length", std::to_string(length)},
                 {"accept-ranges", "bytes"},
                 {"cache-control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"access-control-allow-origin", std::string(*origin)},
                 {"access-control-allow-credentials", "true"}};
    if (range) {
        r.headers.emplace_back("content-range", "bytes " + std::to_string(range->first) + "-" +
                                                    std::to_string(range->last) + "/" + std::to_string(total));
    }
    return r;
}

}  // namespace corvalen::desktop
