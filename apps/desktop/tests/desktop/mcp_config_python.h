#pragma once
// Reads configuration texts with Python's own tomllib and json, so the
// tests check every produced text against readers this project did not
// write. A repeated JSON key is an error here, as it is for the clients.
// A byte order mark before a TOML text is skipped, as toml++ does.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::desktop::testing {

enum class PythonFormat { Json, Toml };

// The document the text holds as a JSON value (TOML dates as their text),
// or none when Python refuses the text.
inline std::optional<Json> python_read(std::string_view text, PythonFormat format) {
    char pattern[] = "/tmp/corvalen-pyread-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    {
        std::ofstream out(pattern, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const char* script = format == PythonFormat::Toml
        ? "import sys, json, tomllib\n"
          "d = tomllib.loads(open(sys.argv[1], 'rb').read().decode('utf-8-sig'))\n"
          "print(json.dumps(d, ensure_ascii=False, default=str))\n"
        : "import sys, json\n"
          "def pairs(items):\n"
          "    keys = [k for k, _ in items]\n"
          "    if len(set(keys)) != len(keys): raise ValueError('duplicate key')\n"
          "    return dict(items)\n"
          "d = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'), object_pairs_hook=pairs)\n"
          "print(json.dumps(d, ensure_ascii=False))\n";
    const std::string command = std::string(CORVALEN_PYTHON3) + " -c \"$CORVALEN_PY_SCRIPT\" " + pattern + " 2>/dev/null";
    ::setenv("CORVALEN_PY_SCRIPT", script, 1);
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        if (status != 0) output.clear();
    }
    std::filesystem::remove(pattern);
    if (output.empty()) return std::nullopt;
    auto value = parse_json_value(output);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace corvalen::desktop::testing
