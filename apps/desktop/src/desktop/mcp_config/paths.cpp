/*
 * Splits, compares and joins slash-separated path text without touching the disk; real_path alone
 * asks the system to resolve a path. The components are views into the caller's text, so that text
 * must outlive them.
 */
#include "desktop/mcp_config/paths.h"

#include <stdlib.h>

#include <memory>

namespace corvalen::desktop::mcp_config::detail {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") out.push_back(part);
        at = end + 1;
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // The splitter drops the leading slash, so "/a/b" and "a/b" would give equal components; the
    // root is therefore compared first.
    if (a.starts_with('/') != b.starts_with('/')) return false;
    return path_components(a) == path_components(b);
}

std::string join_path(std::string_view left, std::string_view right) {
    std::string out(left);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(right);
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which has to be released with free.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace corvalen::desktop::mcp_config::detail
