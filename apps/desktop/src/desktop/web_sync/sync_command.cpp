/*
 * Turns a sync request from the page into a typed action and runs it, with at most one clone,
 * unlink, pull or push going at a time. web_sync_command takes project_id out, lets read_action
 * parse the rest against kVariants, takes the activity guard and, for those four actions, the
 * slot, then moves everything into run_web_sync. The slot in Active is shared state behind one
 * mutex: begin_sync_run fills it, SyncRunGuard empties it, and write_sync_progress and
 * cancel_active_sync reach the running sync through it from other calls.
 */
#include <algorithm>
#include <array>

#include "corvalen/desktop/web_sync.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::desktop {

namespace web_sync {

namespace {

enum class Kind { RequiredText, OptionalText, Flag };
struct Member {
    std::string_view name;
    Kind kind;
};
struct Variant {
    std::string_view tag;
    bool unit;
    std::vector<Member> members;
};

// A tag added here also needs its own branch in read_action, because whatever falls through to the
// end there is built as a Push.
const std::array<Variant, 7> kVariants{{
    {"worlds", true, {}},
    {"versions", false, {{"world_id", Kind::RequiredText}}},
    {"clone", false, {{"world_id", Kind::RequiredText}, {"version_id", Kind::OptionalText}}},
    {"status", true, {}},
    {"unlink", true, {}},
    {"pull", false, {{"version_id", Kind::OptionalText}}},
    {"push",
     false,
     {{"version_id", Kind::OptionalText},
      {"world_id", Kind::OptionalText},
      {"create", Kind::Flag},
      {"expected_latest_version_id", Kind::OptionalText}}},
}};

// The members of a struct variant, checked: none outside the list, each of
// its kind. Absent and null optional texts are not given.
struct Read {
    std::map<std::string, std::string, std::less<>> texts;
    bool create = false;
};

std::optional<Read> read_members(const Json& value, const Variant& variant) {
    Read read;
    for (const auto& [key, member] : value.items()) {
        if (key == "type") continue;
        const auto it = std::find_if(variant.members.begin(), variant.members.end(),
                                     [&](const Member& m) { return m.name == key; });
        // An unknown member refuses the whole action instead of being dropped:
        // {"type":"pull","versionid":"v1"} ends here rather than pulling as if no version had been
        // named.
        if (it == variant.members.end()) return std::nullopt;
        switch (it->kind) {
            case Kind::RequiredText:
                if (!member.is_string()) return std::nullopt;
                read.texts[key] = member.get<std::string>();
                break;
            case Kind::OptionalText:
                if (member.is_null()) break;
                if (!member.is_string()) return std::nullopt;
                read.texts[key] = member.get<std::string>();
                break;
            case Kind::Flag:
                // The value goes to create whatever the member is called, which holds while create
                // is the one Flag in kVariants. A null flag is refused, unlike a null optional
                // text.
                if (!member.is_boolean()) return std::nullopt;
                read.create = member.get<bool>();
                break;
        }
    }
    // The loop above sees just the members that are present, so a missing one is looked for here:
    // a clone that carries version_id but no world_id fails at this point.
    for (const auto& m : variant.members) {
        if (m.kind == Kind::RequiredText && !read.texts.contains(m.name)) return std::nullopt;
    }
    return read;
}

std::optional<std::string> text_of(const Read& read, std::string_view key) {
    const auto it = read.texts.find(key);
    if (it == read.texts.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<Action> read_action(const Json& value, std::span<const std::string> repeated_members) {
    if (!value.is_object()) return std::nullopt;
    // A parsed object holds one value per key, so names given twice arrive separately. Two types
    // leave the action unknown, even for the tags that take no members.
    if (std::ranges::find(repeated_members, "type") != repeated_members.end()) return std::nullopt;
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    const auto variant = std::find_if(kVariants.begin(), kVariants.end(),
                                      [&](const Variant& v) { return v.tag == type->get_ref<const std::string&>(); });
    if (variant == kVariants.end()) return std::nullopt;
    // These three tags carry nothing, so other members beside type, repeated or not, are ignored.
    // The strict checks below are for the variants with members.
    if (variant->tag == "worlds") return Worlds{};
    if (variant->tag == "status") return Status{};
    if (variant->tag == "unlink") return Unlink{};
    if (!repeated_members.empty()) return std::nullopt;
    const auto read = read_members(value, *variant);
    if (!read) return std::nullopt;
    // world_id holds a value here and in the clone below, since read_members returns nothing when
    // a required text is absent.
    if (variant->tag == "versions") return Versions{*text_of(*read, "world_id")};
    if (variant->tag == "clone") return Clone{*text_of(*read, "world_id"), text_of(*read, "version_id")};
    if (variant->tag == "pull") return Pull{text_of(*read, "version_id")};
    return Push{text_of(*read, "version_id"), text_of(*read, "world_id"), read->create,
                text_of(*read, "expected_latest_version_id")};
}

}  // namespace web_sync

SyncRunGuard::~SyncRunGuard() {
    // An empty guard must return before locking: begin_sync_run still holds the mutex when the
    // temporary it returns from is destroyed, and a second lock on the same thread would hang.
    if (!active_) return;
    std::lock_guard lock(active_->mutex);
    active_->slot.reset();
}

std::expected<SyncRunGuard, std::string> begin_sync_run(const Active& active,
                                                        std::shared_ptr<authoring::SyncProgress> progress) {
    // Test and fill happen under one lock, so of two runs starting together one gets the slot and
    // the other gets kWebBusy.
    std::lock_guard lock(active.shared->mutex);
    if (active.shared->slot) return std::unexpected(std::string(kWebBusy));
    active.shared->slot = std::move(progress);
    return SyncRunGuard(active.shared);
}

std::string write_sync_progress(const Active& active) {
    std::lock_guard lock(active.shared->mutex);
    if (!active.shared->slot) return "null";
    const auto snapshot = authoring::sync_progress_snapshot(*active.shared->slot);
    // Written member by member: a JSON value would list its keys in byte
    // order, and this record keeps its own.
    JsonWriter writer;
    writer.begin_object();
    writer.key("message").string(snapshot.message);
    writer.key("bytes").unsigned_integer(snapshot.bytes);
    writer.key("total");
    if (snapshot.total) {
        writer.unsigned_integer(*snapshot.total);
    } else {
        writer.null();
    }
    writer.key("cancellable").boolean(snapshot.cancellable);
    writer.end_object();
    return writer.take();
}

void cancel_active_sync(const Active& active) {
    std::lock_guard lock(active.shared->mutex);
    // This only asks. The slot stays filled until the run's guard goes, so a new run is still
    // refused as busy until the cancelled one has ended.
    if (active.shared->slot) authoring::request_sync_cancel(*active.shared->slot);
}

std::string format_sync_error(const authoring::Error& error) {
    // Three conditions keep a code in front of the text, so that the caller can tell them apart;
    // any other error is its bare message. Cancelled is tested first and so wins over a 401
    // status. A 401 becomes login_required whatever its own code is.
    if (error.code == "cancelled") return "cancelled: " + error.message;
    if (error.status == std::uint16_t{401} || error.code == "login_required") {
        return "login_required: Web版にログインしてください。";
    }
    if (error.code == "account_mismatch") return "account_mismatch: " + error.message;
    return error.message;
}

std::expected<Json, std::string> web_sync_command(std::string_view window_label, Json action,
                                                  const DesktopState& desktop, const WebAccount& account,
                                                  const Active& active, shell::DialogFacility* dialogs,
                                                  std::span<const std::string> repeated_members) {
    if (window_label != "main") return std::unexpected(std::string(kMainWindowOnly));
    // Two project ids leave the project meant unknown, whatever the action.
    std::vector<std::string> repeated(repeated_members.begin(), repeated_members.end());
    if (std::erase(repeated, "project_id") != 0) return std::unexpected(std::string(kBadSyncAction));
    std::optional<std::string> project_id;
    if (action.is_object()) {
        // project_id belongs to no variant, so read_members would refuse it if it stayed. One that
        // is not a string is removed too and counts as not given; run_web_sync then refuses the
        // actions that need it.
        if (const auto it = action.find("project_id"); it != action.end()) {
            if (it->is_string()) project_id = it->get<std::string>();
            action.erase(it);
        }
    }
    auto read = web_sync::read_action(action, repeated);
    if (!read) return std::unexpected(std::string(kBadSyncAction));
    auto guard = guard_activity(desktop.activity);
    if (!guard) return std::unexpected(guard.error().message);

    WebSyncInput input{std::move(project_id), std::move(*read), std::move(*guard), desktop, account,
                       authoring::new_sync_progress(), std::nullopt, dialogs};
    // Worlds, versions and status leave the slot alone, so they can run beside a long pull or
    // push. Their progress object is not reachable through Active.
    const bool takes_slot = std::holds_alternative<web_sync::Clone>(input.action) ||
                            std::holds_alternative<web_sync::Unlink>(input.action) ||
                            std::holds_alternative<web_sync::Pull>(input.action) ||
                            std::holds_alternative<web_sync::Push>(input.action);
    if (takes_slot) {
        auto run = begin_sync_run(active, input.progress);
        if (!run) return std::unexpected(run.error());
        input.run.emplace(std::move(*run));
    }
    try {
        return run_web_sync(std::move(input));
    } catch (...) {
        // The run's guards were released as it unwound.
        return std::unexpected(std::string(kWebTaskFailed));
    }
}

}  // namespace corvalen::desktop
