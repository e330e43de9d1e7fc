/*
 * Writes the open world to a ZIP file and brings a ZIP in as a new project, with the places chosen
 * in dialogs. Export checks the world's id under the desktop lock, lets the lock go while the save
 * dialog is up, then locks and checks again, since the world may have been switched meanwhile. It
 * keeps the second lock until the archive is in place, because it works on the open session
 * itself. Import asks and unpacks without the lock and takes it just to register the result. A
 * cancelled dialog answers null before anything is written.
 */
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/files/replace_file.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/protocol/utf8.h"
#include "frame.h"

namespace corvalen::desktop {

using namespace detail;
using shell::ArgReader;
using shell::CommandContext;
using shell::DialogKind;
using shell::DialogRequest;
using shell::IpcCall;

namespace {

// This text is for a mismatch found before the save dialog, the next one for a mismatch found
// after it.
constexpr std::string_view kWorldChangedBefore = "ワールドが切り替わりました。書き出しをやり直してください。";
constexpr std::string_view kWorldChanged = "ワールドが切り替わりました。";

const std::vector<shell::FileFilter> kZipFilter{{"ワールドZIP", {"zip"}}};

// The open world's overview when its id is `world_id`.
std::optional<Json> open_world(const RegisteredState& state, std::string_view world_id) {
    // state.open is used unchecked, so a caller must hold the lock and have seen that a project is
    // open.
    Json overview = local_authoring::project_overview(state.open->root, state.open->state);
    const auto id = overview.is_object() ? overview.find("id") : overview.end();
    // The order matters: the id is known to be present and a string before get reads it, as get
    // throws on another type.
    if (!overview.is_object() || id == overview.end() || !id->is_string() || id->get<std::string>() != world_id) {
        return std::nullopt;
    }
    return overview;
}

// The temporary name lies in the target's own folder because rename cannot move a file across file
// systems.
std::string unique_sibling(const std::filesystem::path& target) {
    return (target.parent_path() / corvalen::files::temp_name(".zip-export-")).string();
}

// The archive never replaces a file, but the author confirmed replacing
// the chosen one in the save dialog: write a new file beside it and rename
// it over the target, so the old file stays intact on any failure.
Outcome export_replacing(local_authoring::ProjectSession& session, const std::filesystem::path& target,
                         const std::optional<std::string>& version_id, const std::optional<std::string>& draft_id) {
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link to nothing counts as an existing
    // file. The rename below then replaces the link, not what it points to.
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        auto summary = local_authoring::export_selection_to_zip(session, target, version_id, draft_id);
        if (!summary) return failure(summary.error());
        return std::move(*summary);
    }
    const std::filesystem::path temporary = unique_sibling(target);
    auto summary = local_authoring::export_selection_to_zip(session, temporary, version_id, draft_id);
    if (!summary) return failure(summary.error());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // errno is kept before unlink, which may overwrite it.
        const int e = errno;
        ::unlink(temporary.c_str());
        return failure(persist_error_text(std::error_code(e, std::generic_category()), target));
    }
    // Without the folder's sync the replacement may not outlive a power cut.
    if (auto synced = local_authoring::sync_folder(target.parent_path()); !synced) return failure(synced.error());
    // The export was given the temporary name, so the summary's path is set to the file the author
    // chose.
    if (summary->is_object()) (*summary)["path"] = target.string();
    return std::move(*summary);
}

// The ZIP's file name without its last extension ("world" when it has no
// usable name).
std::string archive_base_name(const std::filesystem::path& zip) {
    const std::string name = zip.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "world";
    // Only the last extension goes: "town.v2.zip" gives "town.v2". A name whose only dot comes
    // first, such as ".zip", is kept whole.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

IpcAnswer desktop_export_zip(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    const ArgReader args(call);
    auto world_id = args.text("worldId");
    if (!world_id) return IpcAnswer::reject(world_id.error());
    auto version_id = args.optional_text("versionId");
    if (!version_id) return IpcAnswer::reject(version_id.error());
    auto draft_id = args.optional_text("draftId");
    if (!draft_id) return IpcAnswer::reject(draft_id.error());
    return guarded(*state, [&]() -> Outcome {
        // This name is offered in the dialog when the overview has no text under "name".
        std::string world_name = "world";
        {
            // This lock ends with the block, so it is not held while the author is choosing a
            // file.
            auto lock = lock_desktop_state(*state);
            if (!lock) return failure(lock.error());
            if (!(*lock)->open) return failure(kNoOpenProject);
            auto overview = open_world(**lock, *world_id);
            if (!overview) return failure(kWorldChangedBefore);
            if (const auto name = overview->find("name"); name != overview->end() && name->is_string()) {
                world_name = name->get<std::string>();
            }
        }
        if (context.dialogs == nullptr) return failure(kNoDialogs);
        auto picked =
            context.dialogs->ask(DialogRequest{DialogKind::SaveFile, "素材込みZIPを書き出す", world_name + ".zip", kZipFilter});
        if (!picked) return failure(picked.error());
        if (!*picked) return Json(nullptr);
        auto lock = lock_desktop_state(*state);
        if (!lock) return failure(lock.error());
        // What was checked before the dialog no longer counts: the project may be closed or
        // another one open, so both tests run again under the new lock.
        if (!(*lock)->open) return failure(kNoOpenProject);
        if (!open_world(**lock, *world_id)) return failure(kWorldChanged);
        // The session is passed by reference into the guarded state, so the lock must last until
        // the export returns.
        return export_replacing(*(*lock)->open, **picked, *version_id, *draft_id);
    });
}

IpcAnswer desktop_import_zip(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    return guarded(*state, [&]() -> Outcome {
        if (context.dialogs == nullptr) return failure(kNoDialogs);
        auto zip = context.dialogs->ask(DialogRequest{DialogKind::OpenFile, "ワールドZIPを取り込む", {}, kZipFilter});
        if (!zip) return failure(zip.error());
        if (!*zip) return Json(nullptr);
        auto parent = context.dialogs->ask(DialogRequest{DialogKind::PickFolder, "取り込むワールドの保存先を選択", {}, {}});
        if (!parent) return failure(parent.error());
        if (!*parent) return Json(nullptr);
        // The new folder is named after the ZIP file, not after the world inside it: "town.zip"
        // hands "town" to make_world_folder_path.
        const auto folder = make_world_folder_path(**parent, archive_base_name(**zip));
        auto imported = local_authoring::import_zip_as_new_project(**zip, folder);
        if (!imported) return failure(imported.error());
        // The lock is taken only now, so neither the dialogs nor the unpacking hold it.
        auto lock = lock_desktop_state(*state);
        if (!lock) return failure(lock.error());
        return register_project(**lock, std::move(*imported));
    });
}

}  // namespace corvalen::desktop
