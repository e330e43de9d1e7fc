#pragma once
// What a cache of results built from a session state was built from, to
// tell cheaply whether it still holds: the world document, trusted
// unchanged while no document was handed out to be written (the session
// rules' writable_document), and copies of some of the state's sections,
// small beside a large world.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

class StateBasis {
public:
    // Holds for no state.
    StateBasis() = default;
    StateBasis(const Json& state, std::initializer_list<std::string_view> sections);

    // The document is the one seen (no document written since, the same
    // objects) and every section is identical to its copy.
    bool holds(const Json& state) const;

private:
    bool taken_ = false;
    std::uint64_t document_writes_ = 0;
    const void* document_objects_ = nullptr;
    std::vector<std::pair<std::string, Json>> sections_;
};

}  // namespace corvalen::domain
