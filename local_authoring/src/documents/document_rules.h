#pragma once
// The few world-document rules the store needs before the protocol readers
// and the document validation modules provide their full versions.
//
// FIXME: replace with world_document_from_value (protocol), check_world_document
// (domain/validation) and collect_asset_ids / collect_feature_declarations
// (validation) once those exist; these stand-ins cover only what the store's
// own checks and files need.

#include <set>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::detail {

// The structural reading of a world document: an object with a text
// `schema_version`, a text `root_object_id` and an `objects` map whose entries
// are objects with text `id` and `kind` and an object `transform`. Gives the
// reader's error text on failure, empty on success.
std::string world_document_shape_error(const Json& document);

// Adds every asset id `value` references, by the key under which it stands
// (asset, asset_id, asset_ref, *_asset_id; assets, asset_ids,
// dependency_asset_ids; the keys of asset_refs and model_lod_sets; image
// links of a Markdown `body`). Empty texts inside id lists are skipped.
void collect_asset_ids(const Json& value, std::set<std::string>& out);

// The feature names an object-level walk of the document finds, ascending.
std::set<std::string> collect_feature_declarations(const Json& document);

}  // namespace corvalen::local_authoring::detail
