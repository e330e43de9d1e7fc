/*
 * Logs in to the web service and decides which worlds an account may work on. web_login fills the
 * client's session cookie and CSRF token, and check_web_account turns a client with a working
 * login into a SyncAccount. That account is then held against a stored Link by check_link_account,
 * which calls check_world_access when an unfinished operation names a target world. Server answers
 * are checked for type before their members are used, and failures come back as Error values.
 */
#include <set>

#include "corvalen/authoring/login.h"

namespace corvalen::authoring {
namespace {

Error login_required() { return make_error("login_required", "Web版にログインしてください。"); }
Error world_not_allowed() { return make_error("world_not_allowed", "このワールドはMCPの編集範囲外です。"); }

// Tab passes along with 0x20 to 0x7E. The cast matters where char is signed: a UTF-8 byte such as
// 0xE3 would otherwise be compared as a negative number.
bool visible_ascii_text(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (l(a[i]) != l(b[i])) return false;
    }
    return true;
}

bool is_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

}  // namespace

// The result has the same three members whatever the input, so a user that is not an object gives
// null, null and false. The id and display_name are copied with whatever JSON type they have;
// guest is taken over when it is a boolean.
Json summarize_login_user(const Json& user) {
    Json out = Json::object();
    out["id"] = nullptr;
    out["display_name"] = nullptr;
    out["guest"] = false;
    if (!user.is_object()) return out;
    if (const auto it = user.find("id"); it != user.end()) out["id"] = *it;
    if (const auto it = user.find("display_name"); it != user.end()) out["display_name"] = *it;
    if (const auto it = user.find("guest"); it != user.end() && it->is_boolean()) out["guest"] = *it;
    return out;
}

// Changes the client as its last step, so any failed login leaves the earlier cookie and token in
// place.
std::expected<Json, Error> web_login(WebClient& client, std::string_view email, std::string_view password) {
    auto request = build_api_request(client, "POST", "/api/auth/login", LongTimeout::No);
    if (!request) return std::unexpected(request.error());
    {
        Json body = Json::object();
        body["email"] = std::string(email);
        body["password"] = std::string(password);
        request->headers.emplace_back("Content-Type", "application/json");
        request->body = to_compact_json(body);
        wipe_secret(body["password"].get_ref<std::string&>());
    }
    // Every copy of the password is overwritten before its memory goes.
    struct Wipe {
        std::string& text;
        ~Wipe() { wipe_secret(text); }
    } wipe_body{request->body};
    auto response = send_http_request(*request);
    // Without a response it is unknown whether the server handled the login, hence an error of its
    // own kind.
    if (!response) return std::unexpected(unconfirmed_send_error());

    std::optional<std::string> cookie;
    for (const auto& [name, value] : response->headers) {
        // The first Set-Cookie value that parses as a session cookie wins, and later ones are not
        // looked at. Attributes are cut off first: "a=b; Path=/" is tried as "a=b". A value
        // without a semicolon is tried whole, since find then gives npos.
        if (cookie) break;
        if (ascii_iequal(name, "set-cookie") && visible_ascii_text(value)) {
            const std::string cut = value.substr(0, value.find(';'));
            if (parse_session_cookie(cut, client.config.endpoint)) cookie = cut;
        }
    }
    std::vector<std::string> secrets = response_secrets(client);
    secrets.emplace_back(cookie ? std::string(*parse_session_cookie(*cookie, client.config.endpoint)) : std::string());
    secrets.emplace_back(email);
    // The password must stay the last entry, because the wipe after the mapping call addresses it
    // as secrets.back().
    secrets.emplace_back(password);
    auto value = map_api_response(*response, "POST", secrets);
    wipe_secret(secrets.back());
    if (!value) return std::unexpected(value.error());

    std::optional<std::string> csrf;
    if (value->is_object()) {
        if (const auto it = value->find("csrf_token"); it != value->end() && it->is_string()) {
            const auto& token = it->get_ref<const std::string&>();
            if (!token.empty() && is_token_text(token)) csrf = token;
        }
    }
    const Json* user = nullptr;
    if (value->is_object()) {
        if (const auto it = value->find("user"); it != value->end() && it->is_object()) user = &*it;
    }
    // A login counts as complete when the cookie, the token and the user's two text members are
    // all there; a successful status alone is not enough.
    if (!cookie || !csrf || user == nullptr || !is_text(*user, "id") || !is_text(*user, "display_name")) {
        return std::unexpected(make_error("invalid_auth", "ログイン応答に必要な認証情報がありません。"));
    }
    client.config.cookie = std::move(*cookie);
    client.config.csrfToken = std::move(*csrf);
    return summarize_login_user(*user);
}

// Cancellation is tested before any request goes out. No client, no user object, an empty id and a
// guest user all give the same login_required error, while a failed request keeps its own error.
std::expected<SyncAccount, Error> check_web_account(std::optional<WebClient> client,
                                                    std::shared_ptr<SyncProgress> progress) {
    if (auto ok = check_sync_cancel(*progress); !ok) return std::unexpected(ok.error());
    if (!client) return std::unexpected(login_required());
    auto me = send_api_request(*client, "GET", "/api/auth/me");
    if (!me) return std::unexpected(me.error());
    const Json* user = nullptr;
    if (me->is_object()) {
        if (const auto it = me->find("user"); it != me->end() && it->is_object()) user = &*it;
    }
    if (user == nullptr) return std::unexpected(login_required());
    const auto id = user->find("id");
    if (id == user->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::unexpected(login_required());
    }
    // An absent or non-boolean guest member counts as a full account.
    if (const auto guest = user->find("guest"); guest != user->end() && guest->is_boolean() && guest->get<bool>()) {
        return std::unexpected(login_required());
    }
    return SyncAccount{id->get<std::string>(), std::move(*client), std::move(progress), std::nullopt};
}

// One malformed id fails the whole list, whereas a world that cannot be edited is left out
// quietly.
std::expected<std::vector<EditableWorld>, Error> fetch_editable_worlds(const WebClient& client) {
    auto list = send_api_request(client, "GET", "/api/worlds");
    if (!list) return std::unexpected(list.error());
    if (!list->is_array()) return std::unexpected(make_error("invalid_request", "ワールド一覧の応答が不正です。"));
    std::vector<EditableWorld> worlds;
    std::set<std::string> seen;
    for (const auto& item : *list) {
        // For an item that is not an object, id is just a placeholder; the is_object test below
        // comes first and keeps it from being dereferenced.
        const Json::const_iterator id = item.is_object() ? item.find("id") : item.end();
        if (!item.is_object() || id == item.end() || !id->is_string() ||
            !is_valid_remote_id(id->get_ref<const std::string&>())) {
            return std::unexpected(make_error("invalid_request", "ワールド一覧のIDが不正です。"));
        }
        const std::string world_id = id->get<std::string>();
        // The first entry for an id decides, even if it was skipped as not editable; a repeat
        // causes no second request.
        if (!seen.insert(world_id).second) continue;
        Json detail;
        const Json* judged = &item;
        // A list entry without a boolean can_edit costs one extra request, and the detail answer
        // then replaces the entry for both the permission and the name.
        if (const auto flag = item.find("can_edit"); flag == item.end() || !flag->is_boolean()) {
            auto answer = send_api_request(client, "GET", "/api/worlds/" + world_id);
            if (!answer) {
                // A world that is forbidden or gone since the list was made is skipped. Other
                // errors, including those with no status, end the whole call, so a network failure
                // does not pass for a shorter list.
                if (answer.error().status == 403 || answer.error().status == 404) continue;
                return std::unexpected(answer.error());
            }
            detail = std::move(*answer);
            judged = &detail;
        }
        if (!judged->is_object()) continue;
        const auto can_edit = judged->find("can_edit");
        if (can_edit == judged->end() || !can_edit->is_boolean() || !can_edit->get<bool>()) continue;
        const auto name = judged->find("name");
        // The id stands in when the judged object has no text name.
        worlds.push_back({world_id, name != judged->end() && name->is_string() ? name->get<std::string>() : world_id});
    }
    return worlds;
}

// Tests run from cheap to costly: the id's form, then the scope, then the world itself. Without a
// scope the server's can_edit alone decides. On success the caller gets the version data read from
// the same answer that was checked.
std::expected<WebWorld, Error> check_world_access(const WebClient& client, std::string_view world_id,
                                                  const std::optional<ScopeFilter>& scope) {
    if (!is_valid_remote_id(world_id)) return std::unexpected(make_error("invalid_request", "ワールドIDを確認してください。"));
    if (scope) {
        switch (scope->form) {
            case ScopeFilter::Form::Unset: return std::unexpected(world_not_allowed());
            case ScopeFilter::Form::Worlds:
                if (!scope->worlds.contains(std::string(world_id))) return std::unexpected(world_not_allowed());
                break;
            // Ownership cannot be told from the id, so this form needs the world list before the
            // world is requested.
            case ScopeFilter::Form::Owner: {
                auto list = send_api_request(client, "GET", "/api/worlds");
                if (!list) return std::unexpected(list.error());
                if (!list->is_array()) return std::unexpected(invalid_response_error());
                if (!world_in_scope(*list, world_id, *scope)) return std::unexpected(world_not_allowed());
                break;
            }
        }
    }
    auto world = send_api_request(client, "GET", "/api/worlds/" + std::string(world_id));
    if (!world) return std::unexpected(world.error());
    const Json::const_iterator id = world->is_object() ? world->find("id") : world->end();
    // The answer must name the world that was asked for; otherwise the permissions below would be
    // read from another world.
    if (!world->is_object() || id == world->end() || !id->is_string() || id->get_ref<const std::string&>() != world_id) {
        return std::unexpected(invalid_response_error());
    }
    // The scope is applied a second time, now to the loaded world, since the test above saw just
    // its id or list entry.
    if (scope && !scope_allows_world(*scope, *world)) return std::unexpected(world_not_allowed());
    const auto can_edit = world->find("can_edit");
    if (can_edit == world->end() || !can_edit->is_boolean() || !can_edit->get<bool>()) {
        return std::unexpected(make_error("permission_denied", "ワールドの編集権限がありません。"));
    }
    auto item = read_version_item(*world);
    if (!item) return std::unexpected(item.error());
    auto versions = read_version_list(*world);
    if (!versions) return std::unexpected(versions.error());
    // An absent can_export means no export and is not an error, unlike can_edit, which must be
    // true.
    const auto can_export = world->find("can_export");
    return WebWorld{std::move(*item), std::move(*versions),
                    can_export != world->end() && can_export->is_boolean() && can_export->get<bool>()};
}

// May modify the link: a former built-in origin is replaced by the current one in memory, and it
// stays replaced even if a later test here fails. Storing the link is up to the caller.
std::expected<void, Error> check_link_account(const SyncAccount& account, Link& link, std::string_view project_id) {
    const Error mismatch =
        make_error("account_mismatch", "連携時と同じアカウントでログインするか、連携を解除してください。");
    if (link.user_id != account.user_id || link.project_id != project_id) return std::unexpected(mismatch);
    const auto& endpoint = account.client.config.endpoint;
    // Both sides must match exactly. A link to the former origin is still a mismatch when the
    // account uses some other endpoint.
    if (link.endpoint == former_service_origin() && endpoint == builtin_service_origin()) {
        link.endpoint = endpoint;
    } else if (link.endpoint != endpoint) {
        return std::unexpected(mismatch);
    }
    if (account.scope && link.pending) {
        if (link.pending->target) {
            // The link already points at the pending target, so no access request is made.
            if (link.world_id == link.pending->target) return {};
            auto access = check_world_access(account.client, *link.pending->target, account.scope);
            // A pending operation without a target would create a world. Unset refuses that,
            // Worlds needs allow_create, and Owner lets it through.
            if (!access) return std::unexpected(access.error());
        } else if (account.scope->form == ScopeFilter::Form::Unset ||
                   (account.scope->form == ScopeFilter::Form::Worlds && !account.scope->allow_create)) {
            return std::unexpected(make_error("invalid_request", "新規作成の権限がありません。"));
        }
    }
    return {};
}

// The link starts with no world and nothing pending; its identity fields are the ones
// check_link_account compares later.
Link make_link(const SyncAccount& account, std::string_view project_id) {
    return Link{std::string(project_id), account.client.config.endpoint, account.user_id, std::nullopt, {}, std::nullopt};
}

}  // namespace corvalen::authoring
