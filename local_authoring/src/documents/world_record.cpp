/*
 * Turns a world package and a manifest's asset list into a new project state with a single, active
 * draft. The checks run in a fixed order (package kind and version, name, document, settings,
 * assets) before the state is put together, so a failure returns its error and no partial state.
 * The document and settings checks can also be called on their own.
 */
#include "corvalen/domain/world_document_check.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/protocol/documents.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::string_view kBadPackage = "world.jsonの形式が不正です。";
// Longest world name, in characters.
constexpr std::size_t kMaxWorldNameChars = 120;
// Longest dice system name, in bytes (all ASCII).
constexpr std::size_t kMaxDiceSystemBytes = 128;

bool is_text(const Json& object, const char* key, std::string_view expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

Json default_world_settings() { return {{"dice_system", "DiceBot"}}; }

// Accepts exactly one member, `dice_system`, of 1 to 128 bytes. "DiceBot" passes, "Dice Bot" fails
// at the space, and `{}` fails because the member is required.
std::expected<void, LocalApiError> check_world_settings(const Json& settings) {
    if (!settings.is_object()) return std::unexpected(invalid_request_error("ワールド設定の形式が不正です。"));
    const auto bad_dice = [] { return std::unexpected(invalid_request_error("判定システムの指定が不正です。")); };
    for (const auto& [key, value] : settings.items()) {
        if (key != "dice_system") return bad_dice();
    }
    const auto dice = settings.find("dice_system");
    if (dice == settings.end() || !dice->is_string()) return bad_dice();
    const std::string& text = dice->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxDiceSystemBytes) return bad_dice();
    // Bytes of multi-byte UTF-8 characters fall outside these ranges whether char is signed or
    // not, so an accepted name has as many characters as bytes.
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == ':' || c == '-';
        if (!ok) return bad_dice();
    }
    return {};
}

// The structure is read before the rules are applied, and the two report differently: a structural
// failure is an invalid request, a broken rule keeps the code the rule check gave it.
std::expected<void, LocalApiError> parse_and_check_world_document(const Json& document) {
    if (auto read = protocol::world_document_from_value(document); !read) {
        return std::unexpected(invalid_request_error(read.error()));
    }
    // Built on the first call that gets this far and shared by later ones; C++ makes this
    // initialisation happen once even with several threads.
    static const domain::DocumentRules rules = domain::validation_document_rules();
    if (auto checked = domain::check_world_document(document, rules); !checked) {
        return std::unexpected(api_error(checked.error().code, checked.error().message));
    }
    return {};
}

void strip_default_version_id(ProjectState& state) {
    if (state.world.is_object()) state.world.erase("default_version_id");
}

std::expected<ProjectState, LocalApiError> project_state_from_package(const Json& package,
                                                                      const Json& manifest_assets) {
    // The object test must come first, as the others look up members. A package with its own
    // `assets` is refused, since the assets are taken from `manifest_assets`.
    if (!package.is_object() || !is_text(package, "kind", "world") ||
        !is_text(package, "schema_version", "1.0.0") || package.contains("assets")) {
        return std::unexpected(invalid_request_error(kBadPackage));
    }
    auto name = require_text_field(package, "name", kMaxWorldNameChars);
    if (!name) return std::unexpected(std::move(name.error()));
    const auto document_it = package.find("document");
    // A missing document becomes null and goes through the same check as a present one, so it
    // needs no error path of its own.
    const Json document = document_it == package.end() ? Json(nullptr) : *document_it;
    if (auto ok = parse_and_check_world_document(document); !ok) return std::unexpected(std::move(ok.error()));
    const std::string world_id = new_local_id("world");
    const std::string draft_id = new_local_id("draft");
    const auto settings_it = package.find("settings");
    // Only an absent member gets the defaults; an explicit `"settings": null` reaches
    // check_world_settings and is refused.
    Json settings = settings_it == package.end() ? default_world_settings() : *settings_it;
    if (auto ok = check_world_settings(settings); !ok) return std::unexpected(std::move(ok.error()));
    auto assets = read_manifest_assets(manifest_assets);
    if (!assets) return std::unexpected(std::move(assets.error()));

    ProjectState state;
    state.format_version = 1;
    state.generation = 0;
    // The draft carries the same world id as the world record below, and `document` is the value
    // that was just checked.
    state.drafts.emplace(draft_id, new_draft_record(draft_id, world_id, *name, document));
    const std::uint64_t created_at = now_epoch_ms();
    const std::uint64_t updated_at = now_epoch_ms();
    state.world = {
        {"created_at", created_at},
        {"description", ""},
        {"general_access", "restricted"},
        {"general_role", "viewer"},
        {"id", world_id},
        {"members", Json::object()},
        {"name", *name},
        {"owner", "local-author"},
        {"pending_invites", Json::object()},
        {"settings", std::move(settings)},
        {"settings_revision", 0},
        {"shared", false},
        {"updated_at", updated_at},
    };
    // Must equal the key the draft was stored under. Otherwise world_package_view would not find
    // the draft and, with drafts not empty, would fall back to the template.
    state.active_draft_id = draft_id;
    state.assets = std::move(*assets);
    return state;
}

}  // namespace corvalen::local_authoring
