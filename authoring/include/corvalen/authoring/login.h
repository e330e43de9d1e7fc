#pragma once
// Account-level operations on the web service: logging in, the account
// summary, the account check of a sync run, the editable-world list, the
// check of one target world, and the check and making of a project's link.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/authoring/client.h"
#include "corvalen/authoring/preferences.h"
#include "corvalen/authoring/sync_link.h"
#include "corvalen/authoring/sync_progress.h"
#include "corvalen/authoring/sync_status.h"

namespace corvalen::authoring {

// The signed-in account of a sync run.
struct SyncAccount {
    std::string user_id;
    WebClient client;
    std::shared_ptr<SyncProgress> progress;
    std::optional<ScopeFilter> scope;  // the desktop's own runs leave it absent
};

struct EditableWorld {
    std::string id;
    std::string name;
    bool operator==(const EditableWorld&) const = default;
};

// Logs in with an e-mail address and a password. On success the client
// holds the new session cookie and CSRF token (the caller stores them) and
// the result is the LoginUser object {display_name, guest, id}. A failed
// login leaves the client unchanged; the address and password are never
// kept nor shown.
std::expected<Json, Error> web_login(WebClient& client, std::string_view email, std::string_view password);

// {display_name, guest, id} of a user value; missing members are null,
// guest is false unless it is the boolean true.
Json summarize_login_user(const Json& user);

// Checks that the stored login belongs to a registered account.
std::expected<SyncAccount, Error> check_web_account(std::optional<WebClient> client,
                                                    std::shared_ptr<SyncProgress> progress);

std::expected<std::vector<EditableWorld>, Error> fetch_editable_worlds(const WebClient& client);

std::expected<WebWorld, Error> check_world_access(const WebClient& client, std::string_view world_id,
                                                  const std::optional<ScopeFilter>& scope);

// The link must be the account's, on the client's endpoint, for this
// project; a link of the former service origin moves to the built-in one.
std::expected<void, Error> check_link_account(const SyncAccount& account, Link& link, std::string_view project_id);

Link make_link(const SyncAccount& account, std::string_view project_id);

}  // namespace corvalen::authoring
