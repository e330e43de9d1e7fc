#pragma once
// world.json as the store compares and writes it, without copying the world
// document: every open, reload and commit needs the package, and the document
// is by far its largest part.

#include <string>

#include "corvalen/local_authoring/project_state.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

class DocumentTexts;

struct WorldPackageView {
    Json shell;              // every member but `document`
    const Json* document;    // points into the state, or at the template
    // The key of the draft or version whose document it is (neither for
    // the template).
    const std::string* draft_id = nullptr;
    const std::string* version_id = nullptr;
};

// Valid while `state` lives and is not changed.
WorldPackageView world_package_view(const ProjectState& state);
// json_equal(file, build_world_package(state)), without building it.
bool package_equals(const WorldPackageView& view, const Json& file);
// to_pretty_json(build_world_package(state)), without building it; with
// `texts`, those of the view's document (DocumentTexts::write).
std::string package_text(const WorldPackageView& view, DocumentTexts* texts = nullptr);

}  // namespace corvalen::local_authoring::detail
