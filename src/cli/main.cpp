// Entry point of KVsavetool.
#include "cli/command_line.h"
#include "platform/arguments.h"

#include <iostream>

int main(int argc, char** argv) {
    kv::useUtf8Console();
    return kv::runCommandLine(kv::programArguments(argc, argv), std::cout);
}
