#pragma once
// Parent-first order of an object hierarchy, straight on the JSON map of
// objects (id -> object). Of each object only "order" (a number) and
// "parent_id" (a text naming another key of the map) are consulted.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::runtime_core {

// Every id exactly once, each after its parent when the parent is in the map,
// otherwise by (order, id); a child with a smaller order pulls its not yet
// listed ancestors forward. A cycle anywhere fails the whole call with
// "オブジェクトの親子関係が循環しています。". A value that is not an object has
// no ids.
std::expected<std::vector<std::string>, CoreError> order_hierarchy(const Json& objects);

// The same order as the positions of the ids in the map's own (byte) order,
// for a caller that walks the map itself rather than look every id up.
std::expected<std::vector<std::size_t>, CoreError> order_hierarchy_positions(const Json& objects);

// Whether `a` sorts before `b`: by the "order" number (+0.0 when missing or
// not a number) in IEEE total order, then by the ids' bytes.
bool compare_hierarchy_order(const Json& objects, std::string_view a, std::string_view b);

}  // namespace corvalen::runtime_core
