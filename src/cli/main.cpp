// Entry point of KVsavetool.
#include "cli/command_line.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return kv::runCommandLine(arguments, std::cout);
}
