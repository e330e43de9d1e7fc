#pragma once
// The protocol codec: the reading rules every protocol record, choice and
// enumeration shares, and the one place its error texts are made.
//
// Declaring a new record reader
// -----------------------------
//   struct ObjectTarget {
//       std::string target_object_id;
//       std::optional<bool> force_release;
//   };
//
//   inline constexpr auto kObjectTargetLayout = record<ObjectTarget>(
//       "ObjectTarget",
//       field<kind::Text>("target_object_id", &ObjectTarget::target_object_id),
//       field<kind::Boolean>("force_release", &ObjectTarget::force_release));
//
//   ReadResult<ObjectTarget> read_object_target(const InputValue& v) {
//       return read_record(v, kObjectTargetLayout);
//   }
//
// - Fields are listed in declaration order; that order is the array form.
// - A std::optional member is optional (absent or null is none, the array may
//   end before it); any other member is required. Pass a Presence for
//   OptionalElementNeeded or Defaulted (the member's initialiser is the default).
// - Kinds: kind::Text, Boolean, U64, I64, F64, Vec3, Vec4, AnyJson, JsonObject,
//   List<K>, Map<K>, Enum<E> (a unit enumeration with UnitEnumTags<E>), and
//   With<&read_other> for a nested record, union or any reader of its own.
// - `.refusing_unknown_keys()` for a record that refuses undeclared keys,
//   `.without_array_form()` for one that only has the object form.
// - Read a JSON value with InputValue::direct(json) (documents, envelopes) or
//   InputValue::buffered(json) (payloads); see input_value.h for the paths.
// - A record that keeps or hands on the keys it does not declare reads its
//   fields with read_record, then takes the rest as
//   v.without_keys(kLayout.keys.names()) (a view; .to_json() copies it).
// - A choice tagged inside its own object is a TaggedUnionLayout (tags.h): its
//   tag key, its tags and one payload reader per tag; read_tagged_union
//   splits off the tag without allocating and calls the tag's reader.
// - Errors are ReadError values made only by read_error.h; never format one
//   yourself.

#include "corvalen/protocol/codec/input_value.h"  // IWYU pragma: export
#include "corvalen/protocol/codec/name_table.h"   // IWYU pragma: export
#include "corvalen/protocol/codec/read_error.h"   // IWYU pragma: export
#include "corvalen/protocol/codec/record.h"       // IWYU pragma: export
#include "corvalen/protocol/codec/tags.h"         // IWYU pragma: export
