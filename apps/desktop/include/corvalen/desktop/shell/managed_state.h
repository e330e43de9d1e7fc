#pragma once
// Application objects registered once under their type and looked up by
// type (the desktop state, later the update and account states). Filled
// before the event loop starts and read-only afterwards, so lookups need no
// lock; each object guards its own data.

#include <map>
#include <memory>
#include <typeindex>

namespace corvalen::desktop::shell {

class ManagedStates {
public:
    // A second object of the same type replaces nothing: the first stays.
    template <class T>
    bool manage(T value) {
        return objects_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
    }
    template <class T>
    T* find() const {
        const auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace corvalen::desktop::shell
