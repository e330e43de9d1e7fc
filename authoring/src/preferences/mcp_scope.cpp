/*
 * Works out which worlds an account may reach and whether it may create new ones, and stores that
 * choice per account in a file whose path is derived from the login file. Loading and saving share
 * the key built by compute_owner_key, so an entry is found again only with the same endpoint text
 * and user id. Selections pass through make_selected_scope on the way in and on the way out. The
 * ScopeFilter functions stand apart from that storage and test JSON world items against a filter.
 */
#include <openssl/sha.h>

#include "corvalen/authoring/preferences.h"

namespace corvalen::authoring {
namespace {

Error bad_selection() { return make_error("invalid_request", "許可するワールドか新規作成を選んでください。"); }
Error not_registered() { return make_error("invalid_request", "登録済みのアカウントでログインしてください。"); }

// A JSON string of the key's array text: only the escapes JSON requires,
// everything else (including "/" and non-ASCII) as its bytes.
void append_key_string(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xE3 could turn
        // negative, pass the test for control characters below and be escaped instead of copied.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(digits[c >> 4]);
                    out.push_back(digits[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

// An empty list is accepted only together with allow_create. A malformed id or a repeated one
// rejects the whole selection rather than being dropped. The set holds views into worlds, so the
// strings must not change while the loop runs.
std::expected<McpScope, Error> make_selected_scope(std::vector<std::string> worlds, bool allow_create) {
    if (!allow_create && worlds.empty()) return std::unexpected(bad_selection());
    std::set<std::string_view> seen;
    for (const auto& w : worlds) {
        if (!is_valid_remote_id(w) || !seen.insert(w).second) return std::unexpected(bad_selection());
    }
    return ScopeSelected{std::move(worlds), allow_create};
}

bool scope_allows_world(const ScopeFilter& filter, const Json& item) {
    if (!item.is_object()) return false;
    const auto id = item.find("id");
    // The id is checked before the form, so an item without a well-formed id is refused under
    // every filter.
    if (id == item.end() || !id->is_string() || !is_valid_remote_id(id->get_ref<const std::string&>())) return false;
    switch (filter.form) {
        case ScopeFilter::Form::Unset: return false;
        case ScopeFilter::Form::Worlds: return filter.worlds.contains(id->get<std::string>());
        case ScopeFilter::Form::Owner: {
            const auto owner = item.find("owner");
            if (owner == item.end() || !owner->is_string() || owner->get_ref<const std::string&>() != filter.user_id) {
                return false;
            }
            const auto can_edit = item.find("can_edit");
            // can_edit can only narrow access: false refuses an owned world, while a missing or
            // non-boolean value leaves ownership as sufficient.
            if (can_edit != item.end() && can_edit->is_boolean()) return can_edit->get<bool>();
            return true;
        }
    }
    return false;
}

bool world_in_scope(const Json& items, std::string_view world_id, const ScopeFilter& filter) {
    if (!items.is_array()) return false;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != world_id) continue;
        // A refused match does not end the search; a later item with the same id can still be
        // accepted.
        if (scope_allows_world(filter, item)) return true;
    }
    return false;
}

// The key is the SHA-256 of a compact JSON array, as 64 lowercase hex digits. For endpoint E and
// id u1 the hashed text is ["E","u1"]. Any change to that text, even added spaces, gives another
// key, and entries saved earlier are no longer found.
std::expected<std::string, Error> compute_owner_key(std::string_view endpoint, const Json& user) {
    if (!user.is_object()) return std::unexpected(not_registered());
    const auto id = user.find("id");
    if (id == user.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::unexpected(not_registered());
    }
    const auto guest = user.find("guest");
    // Only a boolean true marks a guest; a missing or differently typed field passes.
    if (guest != user.end() && guest->is_boolean() && guest->get<bool>()) return std::unexpected(not_registered());
    std::string text = "[";
    // Quoting keeps the boundary between the two values. Bare joining would make "a,b" with "c"
    // the same text as "a" with "b,c".
    append_key_string(text, endpoint);
    text.push_back(',');
    append_key_string(text, id->get_ref<const std::string&>());
    text.push_back(']');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A stored entry takes precedence over the worlds in the config, which serve only as a fallback. A
// stored selection is checked again, and a bad one is returned as an error instead of falling
// through to the config. The map is taken by value so that its worlds can be moved out.
std::expected<McpScope, Error> lookup_account_scope(McpScopeMap map, const Config& config, const Json& user) {
    auto key = compute_owner_key(config.endpoint, user);
    if (!key) return std::unexpected(key.error());
    if (auto it = map.find(*key); it != map.end()) {
        if (auto* selected = std::get_if<ScopeSelected>(&it->second)) {
            return make_selected_scope(std::move(selected->worlds), selected->allow_create);
        }
        return it->second;
    }
    // Handled before make_selected_scope, which would report this empty combination as an error
    // instead of an unset scope.
    if (config.worlds.empty() && !config.allowCreate) return ScopeUnset{};
    return make_selected_scope(config.worlds, config.allowCreate);
}

std::expected<McpScope, Error> load_mcp_scope(const std::filesystem::path& login_file, const Config& config,
                                              const Json& user) {
    auto map = read_mcp_scope_file(mcp_scope_file_path(login_file));
    if (!map) return std::unexpected(map.error());
    return lookup_account_scope(map->value_or(McpScopeMap{}), config, user);
}

// The file is written from the whole map, so the entries of other accounts must be read first. A
// failed read stops the save, since going on with an empty map would drop them.
std::expected<void, Error> save_mcp_scope(const std::filesystem::path& login_file, const Config& config,
                                          const Json& user, McpScope scope) {
    const auto path = mcp_scope_file_path(login_file);
    auto read = read_mcp_scope_file(path);
    if (!read) return std::unexpected(read.error());
    auto map = read->value_or(McpScopeMap{});
    auto key = compute_owner_key(config.endpoint, user);
    if (!key) return std::unexpected(key.error());
    // Only a selection has contents to check; other kinds of scope are stored as given.
    if (auto* selected = std::get_if<ScopeSelected>(&scope)) {
        auto checked = make_selected_scope(std::move(selected->worlds), selected->allow_create);
        if (!checked) return std::unexpected(checked.error());
        scope = std::move(*checked);
    }
    map[*key] = std::move(scope);
    return write_mcp_scope_file(map, path);
}

}  // namespace corvalen::authoring
