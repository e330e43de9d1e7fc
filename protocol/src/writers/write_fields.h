#pragma once
// The field kinds of the record writers, in one place: every writer builds
// its object with put(), which picks the JSON form by the member's C++ type.
// A std::optional that holds nothing puts nothing. Records nested in others
// are written by their own public writer through a value() overload.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/codec/tags.h"
#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol::write {

// A float field: a float number even when whole; no JSON form for NaN and
// the infinities, so they become null.
inline Json f64(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

inline Json value(const std::string& s) { return Json(s); }
inline Json value(bool b) { return Json(b); }
inline Json value(std::uint64_t v) { return Json(v); }
// Signed fields: the unsigned kind when non-negative, as a reader of the
// text would hold them.
inline Json value(std::int64_t v) { return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v); }
inline Json value(double d) { return f64(d); }
template <std::size_t N>
Json value(const std::array<double, N>& a) {
    Json out = Json::array();
    for (double d : a) out.push_back(f64(d));
    return out;
}
inline Json value(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}
inline Json value(const Json& j) { return j; }
inline Json value(const Audience& a) { return write_audience(a); }
inline Json value(const runtime_core::Transform& t) { return runtime_core::write_transform(t); }
template <class E>
    requires requires { UnitEnumTags<E>::tags; }
Json value(E e) {
    return Json(std::string(unit_enum_tag(e)));
}

template <class T>
void put(Json& out, std::string_view key, const T& v) {
    out[std::string(key)] = value(v);
}
template <class T>
void put(Json& out, std::string_view key, const std::optional<T>& v) {
    if (v) put(out, key, *v);
}
inline void put_tag(Json& out, std::string_view key, std::string_view tag) { out[std::string(key)] = std::string(tag); }

// Nested records and lists of them, written by the record's own writer.
template <class T, class Write>
Json list(const std::vector<T>& items, Write&& write_one) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(write_one(item));
    return out;
}
template <class T, class Write>
void put_with(Json& out, std::string_view key, const std::optional<T>& v, Write&& write_one) {
    if (v) out[std::string(key)] = write_one(*v);
}
template <class T, class Write>
void put_list(Json& out, std::string_view key, const std::vector<T>& v, Write&& write_one) {
    out[std::string(key)] = list(v, write_one);
}
template <class T, class Write>
void put_list(Json& out, std::string_view key, const std::optional<std::vector<T>>& v, Write&& write_one) {
    if (v) out[std::string(key)] = list(*v, write_one);
}

}  // namespace corvalen::protocol::write
