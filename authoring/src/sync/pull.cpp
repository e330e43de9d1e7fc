/*
 * Brings one version of a web world into the local project. pull_linked_version picks the version,
 * has the service build a ZIP, imports it through the store and then records the pair in the link
 * file. The export itself runs in fixed steps: preview, job request, polling, download. Progress
 * and cancelling go through the shared SyncProgress, and the final phase begins after the download
 * and before the import.
 */
#include "corvalen/authoring/sync_pull.h"

#include <algorithm>

#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/preferences.h"

namespace corvalen::authoring {

namespace {

// Returns nullptr for a missing key and for a value that is not an object, so callers need no type
// test of their own. The pointer refers into object and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool text_equals(const Json& object, const char* key, std::string_view expected) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

Error export_failed() {
    return make_error("export_failed", "WebでZIPを準備できませんでした。時間をおいて再試行してください。");
}

}  // namespace

// For the built-in service the text starts with the former origin, not the endpoint the requests
// go to. Other endpoints are used as given. Changing this gives a different source text for the
// same version.
std::string web_version_source(std::string_view endpoint, std::string_view world_id, std::string_view version_id) {
    const std::string origin = endpoint == builtin_service_origin() ? former_service_origin() : std::string(endpoint);
    return origin + "/" + std::string(world_id) + "/" + std::string(version_id);
}

// Works as a resumable scan: the iterator is taken by reference and left just past the reported
// asset, so the next call continues from there. nullopt means the end was reached.
std::optional<std::string> describe_unbundled_asset(Json::const_iterator& it, Json::const_iterator end) {
    for (; it != end; ++it) {
        const Json& asset = *it;
        const Json* included = member(asset, "included");
        // Only a boolean true counts as included; a missing or oddly typed field makes the asset a
        // reported one.
        if (included != nullptr && included->is_boolean() && included->get<bool>()) continue;
        std::string name = "素材";
        if (const Json* n = member(asset, "name"); n != nullptr && n->is_string()) {
            name = n->get<std::string>();
        } else if (const Json* id = member(asset, "id"); id != nullptr && id->is_string()) {
            name = id->get<std::string>();
        }
        std::string reason = "同梱不可";
        if (const Json* r = member(asset, "reason"); r != nullptr && r->is_string()) reason = r->get<std::string>();
        // Without this step the caller's loop would receive the same asset forever.
        ++it;
        return name + "（" + reason + "）";
    }
    return std::nullopt;
}

// On success the result is the preview token, not a list of assets. Unbundled assets are gathered
// into one error, so the user sees them together: A with reason X and B without one give
// "A（X）、B（同梱不可）".
std::expected<std::string, Error> non_bundlable_assets(const Json& preview) {
    const Json* assets = member(preview, "assets");
    if (assets == nullptr || !assets->is_array()) return std::unexpected(invalid_response_error());
    std::string labels;
    auto it = assets->cbegin();
    while (auto label = describe_unbundled_asset(it, assets->cend())) {
        if (!labels.empty()) labels += "、";
        labels += *label;
    }
    if (!labels.empty()) return std::unexpected(make_error("missing_asset", "同梱できない素材があります。" + labels));
    const Json* token = member(preview, "preview_token");
    if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
        return std::unexpected(invalid_response_error());
    }
    return token->get<std::string>();
}

std::expected<std::string, Error> export_and_download_version(const WebClient& client, SyncProgress& progress,
                                                              const WebWorld& world, const Item& version,
                                                              const std::filesystem::path& out_path) {
    if (auto ok = begin_sync_phase(progress, "同梱する素材を確認しています", std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    Json request{{"format", "zip"}, {"kind", "world"}, {"resource_id", world.world.id}, {"version_id", version.id}};
    auto preview = send_api_request(client, "POST", "/api/exports/preview", request);
    if (!preview) return std::unexpected(preview.error());
    auto token = non_bundlable_assets(*preview);
    if (!token) return std::unexpected(token.error());
    // The previewed request is reused with the token added, so the export asks for the same
    // version that was checked.
    request["preview_token"] = std::move(*token);
    if (auto ok = begin_sync_phase(progress, "WebでZIPを準備しています", std::nullopt); !ok) {
        return std::unexpected(ok.error());
    }
    auto job = send_api_request(client, "POST", "/api/exports", request);
    if (!job) return std::unexpected(job.error());
    const Json* id = member(*job, "id");
    // The id becomes part of a request path below, so it must have the form of a remote id.
    if (id == nullptr || !id->is_string() || !is_valid_remote_id(id->get_ref<const std::string&>())) {
        return std::unexpected(invalid_response_error());
    }
    const std::string job_id = id->get<std::string>();
    const SyncTiming timing = sync_timing();
    const auto started = timing.now();
    // Any status other than "queued" ends the loop, including an unknown or missing one; the test
    // after it sorts them out.
    while (text_equals(*job, "status", "queued")) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(timing.now() - started);
        // Elapsed time is cut to whole seconds, so with a limit of 60 seconds a wait of 60.9 still
        // goes on. After a timeout the status is still "queued" and the code below returns the
        // export error.
        if (elapsed > timing.wait_limit) break;
        if (auto ok = check_sync_cancel(progress); !ok) return std::unexpected(ok.error());
        timing.sleep(timing.poll_interval);
        // Checked again after the sleep, so a request made during it stops the work before another
        // call to the service.
        if (auto ok = check_sync_cancel(progress); !ok) return std::unexpected(ok.error());
        auto next = send_api_request(client, "GET", "/api/jobs/" + job_id);
        if (!next) return std::unexpected(next.error());
        job = std::move(next);
    }
    // The reply must also name this job and this world; a finished job for something else is
    // refused.
    if (!text_equals(*job, "status", "complete") || !text_equals(*job, "id", job_id) ||
        !text_equals(*job, "resource_id", world.world.id)) {
        return std::unexpected(export_failed());
    }
    if (auto ok = download_world_archive(client, job_id, out_path, progress); !ok) return std::unexpected(ok.error());
    // From here cancel requests are ignored, because the caller goes on to change the project and
    // the link file.
    if (auto ok = begin_final_sync_phase(progress, "バージョンを取り込んでいます"); !ok) return std::unexpected(ok.error());
    return web_version_source(client.config.endpoint, world.world.id, version.id);
}

std::expected<Json, Error> pull_linked_version(const SyncAccount& account, SyncContext& context,
                                               SyncProjectStore& store, const WebWorld& world,
                                               std::optional<std::string_view> version_id) {
    auto version = select_web_version(world, version_id);
    if (!version) return std::unexpected(version.error());
    // A pair counts only while its local version still exists. If that version is gone, the web
    // version is downloaded again.
    const bool exchanged = std::any_of(context.link.pairs.begin(), context.link.pairs.end(), [&](const Pair& p) {
        return p.web_id == version->id &&
               std::any_of(context.local_versions.begin(), context.local_versions.end(),
                           [&](const Item& local) { return local.id == p.local_id; });
    });
    if (exchanged) return web_sync_status(context.local_versions, &context.link, &world);

    auto folder = SyncTempFolder::create_in_system_temp();
    if (!folder) return std::unexpected(folder.error());
    auto source = export_and_download_version(account.client, *account.progress, world, *version, folder->zip_path());
    if (!source) return std::unexpected(source.error());
    auto pulled = store.pull_version(context, folder->zip_path(), *source, version->name);
    if (!pulled) return std::unexpected(pulled.error());

    // The change is made on a copy and reaches context.link only after the file is written, so a
    // failed write leaves the context matching the old file.
    Link updated = context.link;
    // Drops earlier pairs for this web version, such as one whose local version is gone, so that
    // exactly one remains after the push.
    std::erase_if(updated.pairs, [&](const Pair& p) { return p.web_id == version->id; });
    updated.pairs.push_back(Pair{pulled->local_id, version->id, PairDirection::Download});
    if (auto ok = write_web_link(context.handle, updated); !ok) return std::unexpected(ok.error());
    context.link = std::move(updated);

    // The local list is refreshed from the store's result before the status is computed; with the
    // old list the new pair would point to an unknown local version.
    auto versions = read_version_list(pulled->overview);
    if (!versions) return std::unexpected(versions.error());
    context.local_versions = std::move(*versions);
    return web_sync_status(context.local_versions, &context.link, &world);
}

}  // namespace corvalen::authoring
