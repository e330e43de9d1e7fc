#include <cstdio>
#include <string>
#include <vector>

#include "corvalen/desktop/cli.h"

int main(int argc, char** argv) {
    // The program path is never examined.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return corvalen::desktop::process_main(args, stdout, stderr);
}
