/*
 * Turns one JSON action from the main window into a JSON view or an error text.
 * web_account_command checks the action, wipes the password from the arguments, takes an activity
 * guard and calls run_account_action, which holds the shared account lock while
 * account_window_flow runs the matching branch. The branches are tied together by window_state:
 * opening leads to a login or account state, editing needs the account state and leaves a scope
 * editor, and saving needs that editor and closes the window. Before a branch changes the stored
 * login or scope, it compares the login the window remembers with the one on disk.
 */
#include <algorithm>
#include <array>
#include <set>

#include "corvalen/desktop/web_account.h"

namespace corvalen::desktop {

using authoring::Config;
using authoring::Error;
using authoring::make_error;
using authoring::wipe_secret;

namespace {

// The answer of the login, edit, save and logout branches when window_state is not one they can
// start from.
constexpr std::string_view kReopen = "Web連携を開き直してください。";

// The message is a finished text for the user, which error_reply hands on as it stands.
Error request_error(std::string_view message) { return make_error("invalid_request", message); }

// ---- reading the action ------------------------------------------------------

struct Tag {
    std::string_view name;
    std::vector<std::string_view> members;  // empty: a unit variant
};
// This table drives the tag lookup, the unknown-field check and the lists in the error texts. A
// new tag also needs its own branch in read_account_action, since whatever no branch takes there
// is read as a save.
const std::array<Tag, 8> kTags{{
    {"open", {}},
    {"settings", {}},
    {"set_edit_mode", {"mode"}},
    {"login", {"email", "password"}},
    {"edit", {}},
    {"save", {"scope", "worlds", "allow_create"}},
    {"cancel", {}},
    {"logout", {}},
}};

// Joins the names in table order, so the text begins "`open`, `settings`, `set_edit_mode`". The
// separator is added only once something is in the string, so none leads or trails.
std::string tag_list() {
    std::string out;
    for (const auto& tag : kTags) {
        if (!out.empty()) out += ", ";
        out += "`" + std::string(tag.name) + "`";
    }
    return out;
}

std::string member_list(const Tag& tag) {
    std::string out;
    for (const auto& m : tag.members) {
        if (!out.empty()) out += ", ";
        out += "`" + std::string(m) + "`";
    }
    return out;
}

// A missing key and a wrong type give different messages. A JSON null counts as present, so it is
// reported as the wrong type.
std::expected<std::string, std::string> text_member(const Json& value, std::string_view key) {
    const auto it = value.find(key);
    if (it == value.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
    return it->get<std::string>();
}

// ---- texts -------------------------------------------------------------------

bool is_white_space(char32_t c) {
    // These are code points, not bytes: the ideographic space 0x3000 takes three bytes in UTF-8
    // and is matched only because decode_at puts them together first.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes (1 for a byte
// that starts none).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. Everything else counts as one byte, so a caller's loop moves forward on malformed text
    // too.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the loop
    // below from reading past the view.
    if (n == 1 || i + n > s.size()) return {b, 1};
    // The mask keeps the payload bits of the first byte, and each later byte adds six more. For E3
    // 80 80 the mask is 0x0F, so c goes from 0x3 to 0xC0 to 0x3000.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

// Works on whole code points from the front, so a multi-byte character is not split. For " a b "
// start stops at 1 and keep ends at 4, which gives "a b". Text of white space alone gives an empty
// string.
std::string trim_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const auto [c, n] = decode_at(s, start);
        if (!is_white_space(c)) break;
        start += n;
    }
    std::size_t end = start;
    std::size_t keep = start;
    while (end < s.size()) {
        const auto [c, n] = decode_at(s, end);
        end += n;
        // keep moves only past a character that is not white space. Inner spaces are therefore
        // kept as soon as something follows them, and trailing ones stay outside.
        if (!is_white_space(c)) keep = end;
    }
    return std::string(s.substr(start, keep - start));
}

// Gives the text as a quoted and escaped JSON string, so that a quote or backslash in a name
// cannot break the views assembled by hand below.
std::string json_text(std::string_view text) { return to_compact_json(Json(std::string(text))); }

// One flat shape for the three kinds of scope, so the views need not look into the variant. The
// scope member is a view, which holds because summarize_scope fills it from string literals only.
struct ScopeSummary {
    std::string_view scope;
    bool allow_create = false;
    std::size_t world_count = 0;
    std::vector<std::string> selected;
};

ScopeSummary summarize_scope(const authoring::McpScope& scope) {
    // An owned scope lists no worlds, so its count is 0 and says nothing about how many there are.
    // Creating is always reported as allowed, which matches what build_requested_scope demands for
    // "owned".
    if (std::holds_alternative<authoring::ScopeOwned>(scope)) return {"owned", true, 0, {}};
    if (const auto* selected = std::get_if<authoring::ScopeSelected>(&scope)) {
        return {"selected", selected->allow_create, selected->worlds.size(), selected->worlds};
    }
    return {"unset", false, 0, {}};
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// The views are put together as text, which fixes the order of their keys. Strings that are not
// literals of the view go through json_text.
std::string login_view(bool expired) { return R"({"kind":"login","expired":)" + bool_text(expired) + "}"; }
std::string settings_view(authoring::DraftEditMode mode) {
    return R"({"kind":"settings","mode":)" + json_text(authoring::draft_edit_mode_text(mode)) + "}";
}
std::string account_view(const authoring::McpScope& scope, std::string_view display_name) {
    const auto s = summarize_scope(scope);
    return R"({"kind":"account","scope":)" + json_text(s.scope) + R"(,"display_name":)" + json_text(display_name) +
           R"(,"world_count":)" + std::to_string(s.world_count) + R"(,"allow_create":)" + bool_text(s.allow_create) +
           "}";
}
// The worlds come from the editor's list, while the selected ids and allow_create come from the
// scope loaded with it. The two are not matched here, so a selected id need not appear among the
// worlds.
std::string scope_view(const ScopeEditor& editor, std::string_view display_name) {
    const auto s = summarize_scope(editor.loaded_scope);
    std::string worlds = "[";
    for (const auto& w : editor.editable_worlds) {
        // The string starts as "[", so a size above 1 means that a world has already been written
        // and a comma is due.
        if (worlds.size() > 1) worlds += ",";
        worlds += R"({"id":)" + json_text(w.id) + R"(,"name":)" + json_text(w.name) + "}";
    }
    worlds += "]";
    Json selected = Json::array();
    for (const auto& id : s.selected) selected.push_back(id);
    return R"({"kind":"scope","scope":)" + json_text(s.scope) + R"(,"display_name":)" + json_text(display_name) +
           R"(,"worlds":)" + worlds + R"(,"selected":)" + to_compact_json(selected) + R"(,"allow_create":)" +
           bool_text(s.allow_create) + "}";
}
std::string closed_view(bool remote_logout_failed) {
    return R"({"kind":"closed","remote_logout_failed":)" + bool_text(remote_logout_failed) + "}";
}

// Also serves as the check that the user is a registered account: the branches call it before they
// store a login or scope, and its error stops them.
std::expected<std::string, Error> account_display_name(const Json& user) {
    if (user.is_object()) {
        const auto guest = user.find("guest");
        // Only a boolean true marks a guest. A missing or non-boolean member falls through to the
        // name check.
        if (guest != user.end() && guest->is_boolean() && guest->get<bool>()) {
            return std::unexpected(request_error("登録済みのアカウントでログインしてください。"));
        }
        const auto name = user.find("display_name");
        // An empty name is refused like a missing one, so a returned name has at least one byte.
        if (name != user.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
            return name->get<std::string>();
        }
    }
    return std::unexpected(request_error("アカウント情報を確認できませんでした。"));
}

// A reply without a user becomes JSON null instead of an error here; account_display_name then
// refuses it, since null is not an object.
Json user_of(const Json& me) {
    if (me.is_object()) {
        if (const auto it = me.find("user"); it != me.end()) return *it;
    }
    return nullptr;
}

std::expected<Json, Error> fetch_me(const Config& login) {
    auto client = authoring::build_web_client(login);
    if (!client) return std::unexpected(client.error());
    return authoring::send_api_request(*client, "GET", "/api/auth/me");
}

bool same_scope(const authoring::McpScope& a, const authoring::McpScope& b) { return a == b; }

// Checks the request against the list the editor was opened with, not against a fresh one from the
// server.
std::expected<authoring::McpScope, Error> build_requested_scope(const std::vector<authoring::EditableWorld>& editable,
                                                                const AccountSave& save) {
    if (save.owned) {
        // "owned" must come with allow_create true and no worlds. A request such as owned with one
        // world id is refused rather than having the id dropped.
        if (!save.allow_create || !save.worlds.empty()) return std::unexpected(request_error("所有ワールドの指定が不正です。"));
        return authoring::McpScope(authoring::ScopeOwned{});
    }
    std::set<std::string> ids;
    for (const auto& w : editable) ids.insert(w.id);
    for (const auto& id : save.worlds) {
        // One unknown id refuses the whole save. An empty list passes this loop, and repeated ids
        // pass it too; both reach make_selected_scope as they were sent.
        if (!ids.contains(id)) return std::unexpected(request_error("編集可能なワールドを選んでください。"));
    }
    return authoring::make_selected_scope(save.worlds, save.allow_create);
}

// ---- the branches ---------------------------------------------------------------

std::expected<std::string, Error> open_flow(WebAccountFields& fields) {
    // An open editor is not thrown away by opening again: the user has to save or cancel first,
    // and window_state stays as it is.
    if (std::holds_alternative<ScopeEditor>(fields.window_state)) {
        return std::unexpected(request_error("先に編集範囲を保存するか、閉じてください。"));
    }
    auto stored = load_account_config(fields);
    if (!stored) return std::unexpected(stored.error());
    // There are two layers: the outer value says whether the file could be read, the inner one
    // whether a login is stored. With none stored, the login state holds an empty config, which
    // login_flow later expects still to be true on disk.
    if (!*stored) {
        fields.window_state = AccountLoginShown{};
        return login_view(false);
    }
    auto me = fetch_me(**stored);
    if (!me) {
        if (me.error().status == std::uint16_t{401}) {
            // The stored config stays in the login state although the server refused it, so that
            // login_flow can tell whether the file has changed since and logout_flow can still
            // remove it.
            fields.window_state = AccountLoginShown{std::move(*stored)};
            return login_view(true);
        }
        // This also asks for a login, but without telling the user that an earlier one ran out.
        if (me.error().code == "login_required") {
            fields.window_state = AccountLoginShown{std::move(*stored)};
            return login_view(false);
        }
        // Any other failure counts as offline. The account state is set all the same, so the user
        // can still log out or try to edit from this view.
        fields.window_state = AccountShown{std::move(**stored)};
        return std::string(R"({"kind":"offline"})");
    }
    const Json user = user_of(*me);
    auto name = account_display_name(user);
    // On this error and the next one window_state is left as it was, since it is set only once the
    // view can be built.
    if (!name) return std::unexpected(name.error());
    auto scope = authoring::load_mcp_scope(fields.config_path, **stored, user);
    if (!scope) return std::unexpected(scope.error());
    fields.window_state = AccountShown{std::move(**stored)};
    return account_view(*scope, *name);
}

// Logs in on the server first and stores the result locally last. If anything between the two
// fails, the new server session is logged out again, so that a failure does not leave a session
// the app has no record of.
std::expected<std::string, Error> login_flow(WebAccountFields& fields, AccountLogin& login) {
    auto* shown = std::get_if<AccountLoginShown>(&fields.window_state);
    if (shown == nullptr) return std::unexpected(request_error(kReopen));
    // Copied because the check further down needs what the window saw when it opened, which may be
    // no login at all.
    const std::optional<Config> held = shown->held;
    // The password serves this one request; it is gone whatever happens.
    struct Wipe {
        std::string& secret;
        ~Wipe() { wipe_secret(secret); }
    } wipe{login.password};
    const std::string email = trim_white_space(login.email);
    // The sizes are in bytes and the email is measured after trimming. The password is not
    // trimmed, since spaces may belong to it; it must have 1 to 1024 bytes.
    if (email.find('@') == std::string::npos || email.size() > 254 || login.password.empty() ||
        login.password.size() > 1024) {
        return std::unexpected(request_error("メールアドレスとパスワードを確認してください。"));
    }
    auto client = authoring::build_client_for_endpoint(fields.service_origin, false);
    if (!client) return std::unexpected(client.error());
    auto user = authoring::web_login(*client, email, login.password);
    // Wiped as soon as the request returns, so it does not stay in memory during the further calls
    // below. The guard above covers the earlier returns and exceptions.
    wipe_secret(login.password);
    if (!user) {
        // Here a 401 means wrong credentials. Passed on unchanged, error_reply would report it as
        // an expired login.
        if (user.error().status == std::uint16_t{401}) {
            return std::unexpected(request_error("メールアドレスまたはパスワードが違います。"));
        }
        return std::unexpected(user.error());
    }
    // Taken after web_login has returned, because this copy is what gets saved, what web_logout
    // uses and what the window then holds.
    const Config fresh = authoring::clone_config(client->config);
    // Gathers the steps that can fail after the server login, so that one place below can undo it.
    // Saving comes last: the file is written only when the name, the scope and the stored login
    // have passed.
    auto stored = [&]() -> std::expected<std::string, Error> {
        auto name = account_display_name(*user);
        if (!name) return std::unexpected(name.error());
        auto scope = authoring::load_mcp_scope(fields.config_path, fresh, *user);
        if (!scope) return std::unexpected(scope.error());
        // Another window or the command line may have logged in or out meanwhile. Without this
        // check the save would overwrite that login.
        if (auto ok = check_stored_login_unchanged(fields, held); !ok) return std::unexpected(ok.error());
        if (auto ok = authoring::save_login_config(fresh, fields.config_path); !ok) return std::unexpected(ok.error());
        return account_view(*scope, *name);
    }();
    if (!stored) {
        // The logout undoes the new session. If that fails too, its message replaces the first
        // error, because the user should know the session may stay valid until it expires.
        if (!web_logout(fresh)) {
            return std::unexpected(request_error("ログイン情報の保存に失敗しました。ログインが期限まで残る可能性があります。"));
        }
        return std::unexpected(stored.error());
    }
    fields.window_state = AccountShown{fresh};
    return stored;
}

// Collects everything the editor needs before window_state changes, so each error leaves the
// account state in place and the user can try again.
std::expected<std::string, Error> edit_flow(WebAccountFields& fields) {
    auto* shown = std::get_if<AccountShown>(&fields.window_state);
    if (shown == nullptr) return std::unexpected(request_error(kReopen));
    // A copy, since putting the editor into window_state at the end destroys the object shown
    // points to.
    const Config held = shown->held;
    if (auto ok = check_stored_login_unchanged(fields, held); !ok) return std::unexpected(ok.error());
    auto client = authoring::build_web_client(held);
    if (!client) return std::unexpected(client.error());
    auto me = authoring::send_api_request(*client, "GET", "/api/auth/me");
    if (!me) return std::unexpected(me.error());
    // The summary is used to load the scope and is then kept in the editor, so that save_flow
    // loads and saves with the same user data without asking the server again.
    Json summary = authoring::summarize_login_user(user_of(*me));
    auto scope = authoring::load_mcp_scope(fields.config_path, held, summary);
    if (!scope) return std::unexpected(scope.error());
    auto worlds = authoring::fetch_editable_worlds(*client);
    if (!worlds) return std::unexpected(worlds.error());
    auto name = account_display_name(summary);
    if (!name) return std::unexpected(name.error());
    ScopeEditor editor{held, std::move(*worlds), std::move(*scope), std::move(summary)};
    // The view has to be built before the move below empties the editor.
    std::string view = scope_view(editor, *name);
    fields.window_state = std::move(editor);
    return view;
}

// Saves only if neither the login nor the scope on disk has changed since the editor was opened.
// It sends no request of its own to the server and relies on what the editor holds.
std::expected<std::string, Error> save_flow(WebAccountFields& fields, const AccountSave& save) {
    auto* editor = std::get_if<ScopeEditor>(&fields.window_state);
    if (editor == nullptr) return std::unexpected(request_error(kReopen));
    if (auto ok = check_stored_login_unchanged(fields, editor->stored_login); !ok) return std::unexpected(ok.error());
    auto current = authoring::load_mcp_scope(fields.config_path, editor->stored_login, editor->user_summary);
    if (!current) return std::unexpected(current.error());
    // If the scope was changed elsewhere, for example from "owned" to a selection, saving would
    // silently undo that, so the user has to open the editor again.
    if (!same_scope(*current, editor->loaded_scope)) {
        return std::unexpected(request_error("編集範囲が変更されました。開き直してください。"));
    }
    auto scope = build_requested_scope(editor->editable_worlds, save);
    if (!scope) return std::unexpected(scope.error());
    auto name = account_display_name(editor->user_summary);
    if (!name) return std::unexpected(name.error());
    if (auto ok = authoring::save_mcp_scope(fields.config_path, editor->stored_login, editor->user_summary, *scope); !ok) {
        return std::unexpected(ok.error());
    }
    std::string view = account_view(*scope, *name);
    // Closing destroys the editor, so this comes after its last use. The errors above return
    // earlier and keep the editor open with its data.
    fields.window_state = AccountClosed{};
    return view;
}

std::expected<std::string, Error> logout_flow(WebAccountFields& fields) {
    std::optional<Config> held;
    // A login state without a stored config has nothing to log out from. It falls through to the
    // last branch, as do an open editor and a closed window.
    if (const auto* login = std::get_if<AccountLoginShown>(&fields.window_state); login != nullptr && login->held) {
        held = login->held;
    } else if (const auto* shown = std::get_if<AccountShown>(&fields.window_state)) {
        held = shown->held;
    } else {
        return std::unexpected(request_error(kReopen));
    }
    if (auto ok = check_stored_login_unchanged(fields, held); !ok) return std::unexpected(ok.error());
    // The local login goes first, so the user is logged out on this machine even when the server
    // cannot be reached.
    if (auto ok = authoring::delete_login_config(fields.config_path); !ok) return std::unexpected(ok.error());
    // A failed server logout is no error at this point, because the file is already gone. It is
    // only reported in the view as remote_logout_failed.
    const bool confirmed = web_logout(*held);
    fields.window_state = AccountClosed{};
    return closed_view(!confirmed);
}

// The status is tested before the code, so a 401 is always told as an expired login, whatever code
// it carries.
std::string error_reply(const Error& error) {
    if (error.status == std::uint16_t{401}) return "ログインの有効期限が切れました。Web連携を開き直してください。";
    if (error.code == "network_error") return "Web版に接続できませんでした。通信環境を確認してください。";
    return error.message;
}

}  // namespace

// Reads the action strictly and in a fixed order: the type, then unknown fields, then each field
// the tag needs. The first problem found is the one reported.
std::expected<AccountAction, std::string> read_account_action(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected internally tagged enum AccountAction"));
    const auto type = value.find("type");
    if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
    const auto tag = std::find_if(kTags.begin(), kTags.end(), [&](const Tag& t) {
        return type->is_string() && type->get_ref<const std::string&>() == t.name;
    });
    if (tag == kTags.end()) {
        // A type that is not a string matches no tag and is quoted as JSON, so {"type":5} is
        // reported as unknown variant `5`.
        const std::string given = type->is_string() ? type->get<std::string>() : to_compact_json(*type);
        return std::unexpected("unknown variant `" + given + "`, expected one of " + tag_list());
    }
    // Tags without members skip this check, so extra keys beside "open" or "cancel" are ignored,
    // while a stray key beside "login" is an error.
    if (!tag->members.empty()) {
        for (const auto& [key, member] : value.items()) {
            if (key == "type") continue;
            if (std::find(tag->members.begin(), tag->members.end(), key) == tag->members.end()) {
                return std::unexpected("unknown field `" + key + "`, expected one of " + member_list(*tag));
            }
        }
    }
    if (tag->name == "open") return AccountOpen{};
    if (tag->name == "settings") return AccountSettings{};
    if (tag->name == "edit") return AccountEdit{};
    if (tag->name == "cancel") return AccountCancel{};
    if (tag->name == "logout") return AccountLogout{};
    if (tag->name == "set_edit_mode") {
        auto mode = text_member(value, "mode");
        if (!mode) return std::unexpected(mode.error());
        if (*mode == "overwrite") return AccountSetEditMode{authoring::DraftEditMode::Overwrite};
        if (*mode == "copy") return AccountSetEditMode{authoring::DraftEditMode::Copy};
        return std::unexpected("unknown variant `" + *mode + "`, expected `overwrite` or `copy`");
    }
    if (tag->name == "login") {
        auto email = text_member(value, "email");
        if (!email) return std::unexpected(email.error());
        auto password = text_member(value, "password");
        if (!password) return std::unexpected(password.error());
        return AccountLogin{std::move(*email), std::move(*password)};
    }
    // "save"
    auto scope = text_member(value, "scope");
    if (!scope) return std::unexpected(scope.error());
    if (*scope != "owned" && *scope != "selected") {
        return std::unexpected("unknown variant `" + *scope + "`, expected `owned` or `selected`");
    }
    const auto worlds = value.find("worlds");
    if (worlds == value.end()) return std::unexpected(std::string("missing field `worlds`"));
    if (!worlds->is_array()) return std::unexpected(std::string("invalid type for `worlds`, expected a sequence"));
    AccountSave save;
    save.owned = *scope == "owned";
    // An empty array is accepted here; build_requested_scope decides what it means for the chosen
    // scope.
    for (const auto& w : *worlds) {
        if (!w.is_string()) return std::unexpected(std::string("invalid type for `worlds`, expected a string"));
        save.worlds.push_back(w.get<std::string>());
    }
    const auto allow = value.find("allow_create");
    if (allow == value.end()) return std::unexpected(std::string("missing field `allow_create`"));
    if (!allow->is_boolean()) return std::unexpected(std::string("invalid type for `allow_create`, expected a boolean"));
    save.allow_create = allow->get<bool>();
    return save;
}

// True only if the server accepted the logout. The reason for a failure is dropped, since both
// callers need just the yes or no. It leaves the local file alone.
bool web_logout(const Config& login) {
    auto client = authoring::build_web_client(login);
    if (!client) return false;
    return authoring::send_api_request(*client, "POST", "/api/auth/logout", Json::object()).has_value();
}

// The action is taken by mutable reference because login_flow wipes the password inside it.
// Reading or setting the edit mode does not touch window_state, so both work in every state of the
// window.
std::expected<std::string, Error> account_window_flow(WebAccountFields& fields, AccountAction& action) {
    return std::visit(
        [&](auto& a) -> std::expected<std::string, Error> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, AccountOpen>) {
                return open_flow(fields);
            } else if constexpr (std::is_same_v<A, AccountSettings>) {
                auto mode = authoring::load_edit_mode(fields.config_path);
                if (!mode) return std::unexpected(mode.error());
                return settings_view(*mode);
            } else if constexpr (std::is_same_v<A, AccountSetEditMode>) {
                if (auto ok = authoring::save_edit_mode(fields.config_path, a.mode); !ok) return std::unexpected(ok.error());
                return settings_view(a.mode);
            } else if constexpr (std::is_same_v<A, AccountLogin>) {
                return login_flow(fields, a);
            } else if constexpr (std::is_same_v<A, AccountEdit>) {
                return edit_flow(fields);
            } else if constexpr (std::is_same_v<A, AccountSave>) {
                return save_flow(fields, a);
            } else if constexpr (std::is_same_v<A, AccountCancel>) {
                // Cancelling needs no particular state and contacts neither disk nor server. An
                // open editor is dropped with its unsaved choice, and the stored login stays.
                fields.window_state = AccountClosed{};
                return closed_view(false);
            } else {
                return logout_flow(fields);
            }
        },
        action);
}

std::expected<std::string, std::string> run_account_action(const WebAccount& account, AccountAction& action) {
    // Tries the lock instead of waiting. It is held through the network requests of a branch, so a
    // second action during a slow login is told at once that the account is busy.
    std::unique_lock lock(account.shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(std::string(kWebBusy));
    // Covers the ways out that login_flow's own guard misses, such as its early return when no
    // login is shown. Declared after the lock, it is destroyed first, so the wipe happens while
    // the lock is still held.
    struct WipeLogin {
        AccountAction& action;
        ~WipeLogin() {
            if (auto* login = std::get_if<AccountLogin>(&action)) wipe_secret(login->password);
        }
    } wipe{action};
    try {
        auto view = account_window_flow(account.shared->fields, action);
        if (!view) return std::unexpected(error_reply(view.error()));
        return std::move(*view);
    } catch (...) {
        // The state may be half changed: start the window over, and the
        // lock is released as the scope ends.
        account.shared->fields.window_state = AccountClosed{};
        return std::unexpected(std::string(kWebTaskFailed));
    }
}

std::expected<std::string, std::string> web_account_command(std::string_view window_label, Json& action,
                                                            const ActivityRegistry& activity,
                                                            const WebAccount& account) {
    if (window_label != "main") return std::unexpected(std::string(kMainWindowOnly));
    // The action now has its own copy of the password, so two have to be wiped: the one in the
    // JSON just below, and the one in the action by whoever handles it next.
    auto read = read_account_action(action);
    // The password in the call's arguments is not needed past this point.
    if (action.is_object()) {
        // Done before the read error is returned, so a login refused for an unknown field has its
        // password wiped from the arguments too.
        if (const auto it = action.find("password"); it != action.end() && it->is_string()) {
            wipe_secret(it->get_ref<std::string&>());
        }
    }
    if (!read) return std::unexpected(read.error());
    // The guard lives until this function returns, so lock_for_install answers busy for as long as
    // the action runs.
    auto guard = guard_activity(activity);
    if (!guard) {
        // run_account_action is not reached on this path, so its wipe would not run.
        if (auto* login = std::get_if<AccountLogin>(&*read)) wipe_secret(login->password);
        return std::unexpected(guard.error().message);
    }
    return run_account_action(account, *read);
}

}  // namespace corvalen::desktop
