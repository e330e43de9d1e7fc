#pragma once
// The debug form of an error record: `Name { field: "text", number: 3 }`.
// Failure texts that wrap another error show it this way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

class DebugRecord {
public:
    explicit DebugRecord(std::string_view name) : out_(name) {}

    DebugRecord& text(std::string_view field, std::string_view value);
    DebugRecord& number(std::string_view field, std::optional<std::int64_t> value);
    std::string finish();

private:
    void separator(std::string_view field);

    std::string out_;
    bool first_ = true;
};

}  // namespace corvalen
