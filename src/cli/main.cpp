// Entry point of KVsavetool.
#include "cli/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    return kv::runCommandLine(kv::programArguments(argc, argv), kv::messageStream());
}
