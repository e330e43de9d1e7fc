#include "corvalen/domain/state_basis.h"

#include "corvalen/domain/lookup.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// The document's objects map, by address: a state put in directly (not
// through the host, which counts it as a document write) holds another.
const void* document_objects_of(const Json& state) {
    const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
    return objects.is_object() ? static_cast<const void*>(&objects.get_ref<const Json::object_t&>()) : nullptr;
}

}  // namespace

StateBasis::StateBasis(const Json& state, std::initializer_list<std::string_view> sections)
    : taken_(true),
      document_writes_(session_detail::world_document_writes()),
      document_objects_(document_objects_of(state)) {
    sections_.reserve(sections.size());
    for (std::string_view name : sections) sections_.emplace_back(std::string(name), member_or_null(state, name));
}

bool StateBasis::holds(const Json& state) const {
    if (!taken_ || document_writes_ != session_detail::world_document_writes() ||
        document_objects_ != document_objects_of(state)) {
        return false;
    }
    for (const auto& [name, copy] : sections_) {
        if (!json_identical(copy, member_or_null(state, name))) return false;
    }
    return true;
}

}  // namespace corvalen::domain
