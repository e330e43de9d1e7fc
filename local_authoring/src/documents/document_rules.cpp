/*
 * Checks the basic shape of a world document and derives two sets from it: the asset ids it names
 * and the features it declares. The id search is a recursive walk that judges each member by its
 * key, with Markdown bodies scanned for image destinations. All of it only reads the document, and
 * the sets drop duplicates.
 */
#include "documents/document_rules.h"

#include "text_format.h"

#include "corvalen/local_authoring/project_state.h"

namespace corvalen::local_authoring::detail {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Destinations of "![alt](destination ...)" in a Markdown text.
void collect_markdown_images(std::string_view text, std::set<std::string>& out) {
    // Example: from "![a](img1 "t") ![b](<img2>)" the loop takes img1, as the space ends the
    // destination, and then img2 without its angle brackets.
    std::size_t pos = 0;
    while ((pos = text.find("![", pos)) != std::string_view::npos) {
        const std::size_t close = text.find("](", pos + 2);
        // No "](" from here on means no later image can be complete either, so the scan ends.
        if (close == std::string_view::npos) return;
        std::size_t start = close + 2;
        while (start < text.size() && text[start] == ' ') ++start;
        std::size_t end = start;
        while (end < text.size() && text[end] != ')' && text[end] != ' ' && text[end] != '\n') ++end;
        if (end > start) {
            std::string_view dest = text.substr(start, end - start);
            if (dest.size() >= 2 && dest.front() == '<' && dest.back() == '>') dest = dest.substr(1, dest.size() - 2);
            if (!dest.empty()) out.emplace(dest);
        }
        // Resumes at the character that ended the destination, so the search always moves forward.
        pos = end;
    }
}

// The key alone decides how a value is read: as one id, a list of ids, an object whose keys are
// ids, or Markdown. Empty strings and values of another type are ignored without an error. The
// suffix rule covers keys such as "normal_asset_id".
void collect_under(std::string_view key, const Json& value, std::set<std::string>& out) {
    if (key == "asset" || key == "asset_id" || key == "asset_ref" || ends_with(key, "_asset_id")) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
            out.insert(value.get_ref<const std::string&>());
        }
    } else if (key == "assets" || key == "asset_ids" || key == "dependency_asset_ids") {
        if (value.is_array()) {
            for (const auto& e : value) {
                if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.insert(e.get_ref<const std::string&>());
            }
        }
    } else if (key == "asset_refs" || key == "model_lod_sets") {
        if (value.is_object()) {
            // Only the keys are taken here; ids inside the values, such as those of the levels,
            // are found when walk() descends into them.
            for (const auto& [k, v] : value.items()) out.insert(k);
        }
    } else if (key == "body") {
        if (value.is_string()) collect_markdown_images(value.get_ref<const std::string&>(), out);
    }
}

void walk(const Json& value, std::set<std::string>& out) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // These members are skipped with everything below them, so ids that occur only there
            // are not collected.
            if (key == "_asset_use_sources" || key == "avatar_motion_sources" || key == "_avatar_set_sources") continue;
            collect_under(key, member, out);
            // Descends even after the key matched, because a matching member can hold further
            // references.
            walk(member, out);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) walk(element, out);
    }
}

}  // namespace

// Returns the first problem found, or an empty string when the shape is acceptable. A member that
// is present but null is reported as a wrong type, not as missing.
std::string world_document_shape_error(const Json& document) {
    if (!document.is_object()) {
        return detail::format("invalid type: {}, expected struct WorldDocument", describe_json_value(document));
    }
    for (const char* field : {"schema_version", "root_object_id"}) {
        const auto it = document.find(field);
        if (it == document.end()) return detail::format("missing field `{}`", field);
        if (!it->is_string()) return detail::format("invalid type: {}, expected a string", describe_json_value(*it));
    }
    const auto objects = document.find("objects");
    if (objects == document.end()) return "missing field `objects`";
    if (!objects->is_object()) return detail::format("invalid type: {}, expected a map", describe_json_value(*objects));
    for (const auto& [id, object] : objects->items()) {
        if (!object.is_object()) {
            return detail::format("invalid type: {}, expected struct DocumentObject", describe_json_value(object));
        }
        for (const char* field : {"id", "kind", "transform"}) {
            const auto it = object.find(field);
            if (it == object.end()) return detail::format("missing field `{}`", field);
            // "transform" must be an object, the other two must be strings; the message below
            // makes the same distinction.
            const bool ok = std::string_view(field) == "transform" ? it->is_object() : it->is_string();
            if (!ok) {
                return detail::format("invalid type: {}, expected {}", describe_json_value(*it),
                                   std::string_view(field) == "transform" ? "struct Transform" : "a string");
            }
        }
    }
    return {};
}

// Adds to `out` without clearing it, so several values can be gathered into one set.
void collect_asset_ids(const Json& value, std::set<std::string>& out) { walk(value, out); }

// Sections that are missing or of the wrong type declare nothing. An object with "physics": {} and
// "audio": null yields object.transform and object.physics, since an empty component counts and a
// null one does not.
std::set<std::string> collect_feature_declarations(const Json& document) {
    std::set<std::string> features;
    static constexpr std::pair<const char*, const char*> kComponentFeatures[] = {
        {"visibility", "object.visibility"}, {"collision", "object.collision"}, {"physics", "object.physics"},
        {"material", "material.preset"},     {"audio", "audio.playback"},       {"effect", "effect.playback"},
        {"animation", "animation.playback"},
    };
    if (const auto objects = document.find("objects"); objects != document.end() && objects->is_object()) {
        for (const auto& [id, object] : objects->items()) {
            // Declared for each object before its components are looked at, so an object without
            // any still counts.
            features.insert("object.transform");
            const auto components = object.find("components");
            if (components == object.end() || !components->is_object()) continue;
            for (const auto& [component, feature] : kComponentFeatures) {
                const auto it = components->find(component);
                if (it != components->end() && !it->is_null()) features.insert(feature);
            }
        }
    }
    // An empty script map does not declare Lua.
    if (const auto scripts = document.find("lua_scripts");
        scripts != document.end() && scripts->is_object() && !scripts->empty()) {
        features.insert("lua.execute");
    }
    return features;
}

}  // namespace corvalen::local_authoring::detail
