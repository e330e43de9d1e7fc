#include "corvalen/authoring/sync_push.h"

#include <algorithm>

#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/preferences.h"
#include "files/private_files.h"

namespace corvalen::authoring {

namespace {

Error relink_error() { return make_error("invalid_request", "連携先を変更するには先に連携を解除してください。"); }

const Json* push_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string newest_web_id(const WebWorld& world) { return world.versions.empty() ? "none" : world.versions.front().id; }

bool has_web_version(const WebWorld& world, std::string_view id) {
    return std::any_of(world.versions.begin(), world.versions.end(), [&](const Item& v) { return v.id == id; });
}

// A first attempt's failure that shows the service stored nothing.
bool shows_not_stored(const Error& error) {
    return (error.status && *error.status >= 400 && *error.status <= 499) || error.code == "storage_error" ||
           error.code == "cancelled";
}

}  // namespace

std::expected<std::variant<Json, NeverReceived>, Error> check_previous_push(const WebClient& client,
                                                                              SyncProgress& progress,
                                                                              const Pending& pending) {
    if (!is_valid_remote_id(pending.operation_id)) {
        return std::unexpected(make_error("invalid_request", "再試行する操作IDが不正です。"));
    }
    const std::string path = pending.target
                                 ? "/api/worlds/" + *pending.target + "/imports/zip/sync/" + pending.operation_id
                                 : "/api/imports/zip/sync/" + pending.operation_id;
    if (auto ok = begin_sync_phase(progress, "前回の送信結果を確認しています", std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    auto answer = send_api_request(client, "GET", path);
    if (answer) return std::variant<Json, NeverReceived>(std::move(*answer));
    if (answer.error().status == std::uint16_t{404}) return std::variant<Json, NeverReceived>(NeverReceived{});
    return std::unexpected(answer.error());
}

Json conflict_status(const SyncContext& context, const WebWorld& world) {
    Json status = web_sync_status(context.local_versions, &context.link, &world);
    status["conflict"] = true;
    return status;
}

std::expected<Json, Error> push_result(SyncContext& context, const Json& answer, const WebWorld* target) {
    const Json* world_value = push_member(answer, "world");
    const Json* version_value = push_member(answer, "version");
    if (world_value == nullptr || version_value == nullptr) return std::unexpected(invalid_response_error());
    auto world = read_version_item(*world_value);
    if (!world) return std::unexpected(world.error());
    auto version = read_version_item(*version_value);
    if (!version) return std::unexpected(version.error());
    if (!context.link.pending) return std::unexpected(invalid_response_error());
    const Pending& pending = *context.link.pending;
    const Json* operation = push_member(answer, "operation_id");
    const Json* result = push_member(answer, "result");
    const Json* result_version = result != nullptr ? push_member(*result, "version") : nullptr;
    const Json* result_world = result_version != nullptr ? push_member(*result_version, "world_id") : nullptr;
    if ((pending.target && *pending.target != world->id) || operation == nullptr || !operation->is_string() ||
        operation->get_ref<const std::string&>() != pending.operation_id || result_world == nullptr ||
        !result_world->is_string() || result_world->get_ref<const std::string&>() != world->id) {
        return std::unexpected(invalid_response_error());
    }

    Link updated = context.link;
    updated.world_id = world->id;
    updated.pairs.push_back(Pair{pending.local_id, version->id, PairDirection::Upload});
    if (auto ok = clear_pending_link(context.handle, updated); !ok) return std::unexpected(ok.error());
    context.link = std::move(updated);

    WebWorld shown = target ? *target : WebWorld{*world, {}, true};
    if (!has_web_version(shown, version->id)) shown.versions.push_back(*version);
    return web_sync_status(context.local_versions, &context.link, &shown);
}

std::expected<Json, Error> push_version(const SyncAccount& account, SyncContext& context, SyncProjectStore& store,
                                        const PushRequest& request) {
    Link& link = context.link;
    // 1. The target world.
    std::optional<WebWorld> target;
    if (request.create) {
        if (request.world_id || request.expected_latest_version_id || link.world_id) return std::unexpected(relink_error());
    } else {
        if (request.world_id && link.world_id && *request.world_id != *link.world_id) {
            return std::unexpected(relink_error());
        }
        if (!request.world_id && !link.world_id) {
            return std::unexpected(make_error("invalid_request", "初回は送信先ワールドか新規作成を指定してください。"));
        }
        const std::string world_id = request.world_id ? std::string(*request.world_id) : *link.world_id;
        auto world = check_world_access(account.client, world_id, account.scope);
        if (!world) return std::unexpected(world.error());
        target = std::move(*world);
    }
    const WebWorld* target_world = target ? &*target : nullptr;

    // 2. An unsettled push first.
    std::optional<std::string> version_id = request.version_id ? std::optional<std::string>(*request.version_id)
                                                               : std::nullopt;
    const bool resend = link.pending.has_value();
    if (resend) {
        const Pending pending = *link.pending;
        bool same = !version_id || *version_id == pending.local_id;
        if (pending.target) {
            same = same && !request.create && target && target->world.id == *pending.target;
        } else {
            same = same && request.create;
        }
        if (!same) {
            return std::unexpected(make_error(
                "pending_sync", "前回の送信結果が未確認です。同じバージョンと送信先で再試行してください。"));
        }
        version_id = pending.local_id;
        auto previous = check_previous_push(account.client, *account.progress, pending);
        if (!previous) return std::unexpected(previous.error());
        if (const Json* answer = std::get_if<Json>(&*previous)) return read_push_result(context, *answer, target_world);
    }

    // 3. The local version.
    const Item* local = nullptr;
    if (version_id) {
        const auto it = std::find_if(context.local_versions.begin(), context.local_versions.end(),
                                     [&](const Item& v) { return v.id == *version_id; });
        if (it != context.local_versions.end()) local = &*it;
    } else if (!context.local_versions.empty()) {
        local = &context.local_versions.front();
    }
    if (local == nullptr) return std::unexpected(make_error("invalid_request", "送信するバージョンをPCで保存してください。"));
    const Item version = *local;

    // 4. An existing world: already sent, or moved on without us.
    if (target) {
        const auto pair = std::find_if(link.pairs.begin(), link.pairs.end(),
                                       [&](const Pair& p) { return p.local_id == version.id; });
        if (pair != link.pairs.end()) {
            if (has_web_version(*target, pair->web_id)) return web_sync_status(context.local_versions, &link, target_world);
            return std::unexpected(make_error(
                "invalid_request", "連携したWeb版のバージョンが削除されています。新しいバージョンを保存して送ってください。"));
        }
        std::optional<std::string> expectation;
        if (request.expected_latest_version_id) {
            expectation = std::string(*request.expected_latest_version_id);
        } else if (link.pending) {
            expectation = link.pending->expected;
        }
        if (expectation) {
            if (*expectation != newest_web_id(*target)) return conflict_status(context, *target);
        } else if (!target->versions.empty() && !find_link_pair(link.pairs, target->versions)) {
            return conflict_status(context, *target);
        }
    }

    // 5. The ZIP, in a private folder removed on every path.
    if (auto ok = begin_sync_phase(*account.progress, "送信用のZIPを準備しています", std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    auto folder = SyncTempFolder::create_in_system_temp();
    if (!folder) return std::unexpected(folder.error());
    if (auto ok = store.export_version(context, version.id, folder->zip_path()); !ok) return std::unexpected(ok.error());
    if (auto ok = check_sync_cancel(*account.progress); !ok) return std::unexpected(ok.error());

    // 6. The record of the attempt, on disk before the first byte is sent.
    Pending pending;
    if (resend) {
        pending.operation_id = link.pending->operation_id;
    } else {
        auto uuid = files::random_uuid();
        if (!uuid) return std::unexpected(wrap_io_error());
        pending.operation_id = std::move(*uuid);
    }
    pending.local_id = version.id;
    if (target) pending.target = target->world.id;
    pending.expected = target ? newest_web_id(*target) : "none";
    Link recorded = link;
    recorded.pending = pending;
    if (auto ok = write_web_link(context.handle, recorded); !ok) return std::unexpected(ok.error());
    link = std::move(recorded);

    // 7. The upload.
    UploadRequest upload{folder->zip_path(), pending.operation_id, version.name, std::nullopt, pending.expected};
    if (pending.target) upload.world_id = *pending.target;
    auto answer = upload_world_archive(account.client, upload, account.progress);
    if (answer) return read_push_result(context, *answer, target_world);

    // 9. The failure.
    const Error failure = answer.error();
    if (!resend && shows_not_stored(failure)) {
        if (auto ok = clear_pending_link(context.handle, link); !ok) return std::unexpected(ok.error());
    }
    if (failure.status == std::uint16_t{409} && target) {
        auto refreshed = check_world_access(account.client, target->world.id, account.scope);
        if (!refreshed) return std::unexpected(refreshed.error());
        if (newest_web_id(*refreshed) != pending.expected) return conflict_status(context, *refreshed);
    }
    return std::unexpected(failure);
}

}  // namespace corvalen::authoring
