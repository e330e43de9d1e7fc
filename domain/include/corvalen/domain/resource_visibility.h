#pragma once
// The one test of whether a participant may see a session resource, and the
// effective audience of a handout.

#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Handouts ("handout"): never a null record; every handout for a GM;
// otherwise the handout's effective audience (visible_handouts) decides.
// Every other kind: a non-null `resource_acl` entry under "{kind}:{id}"
// must admit the viewer, and then the resource's own `audience` must too.
// GMs get no exemption outside handouts.
bool resource_visible_to(const Json& state, std::string_view kind, const Json& resource,
                         const Json& viewer);

// resource_visible_to for a kind other than "handout", given the members it
// reads (each null when missing): a pass over many records need not build
// a record of them, as the objects' audiences live in their visibility
// components.
bool resource_parts_visible_to(const Json& state, std::string_view kind, const Json& id, const Json& owner,
                               const Json& audience, const Json& viewer);

// Whether `resource_acl` may hold an entry for some resource (it is a
// non-empty object). When it may not, whether a resource other than a
// handout is visible depends on its `owner` and `audience` and the viewer
// alone.
bool resource_acl_in_use(const Json& state);

// The copy of an object that resource_visible_to reads for kind "object":
// its top-level `audience` is that of its visibility component (null when
// it has none).
Json visibility_copy(const Json& object);

// The effective audience of the handout whose `id` the argument names, read
// from the stored record in `handouts` and from what earlier forms of
// handout sharing left in the state (the sharing version, publish audit
// entries, access entries, the documents' handouts), narrowed by the
// handout's `resource_acl` entry. A handout that is not stored is GM-only.
// Returns a new value.
Json visible_handouts(const Json& state, const Json& handout);

// Every stored handout becomes GM-only ({"scope": "gm"}) and the state is
// marked as sharing handouts in the current form (`handout_sharing_version`
// 1). A new session starts this way.
void reset_handout_sharing(Json& state);

}  // namespace corvalen::domain
