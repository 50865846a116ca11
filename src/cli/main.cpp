// Entry point of KVsavetool.
#include "cli/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/process.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    kv::prepareProcess();
    const std::vector<std::string> arguments = kv::programArguments(argc, argv);
    const int status = kv::runCommandLine(arguments, kv::messageStream());
    kv::holdWindowIfAlone(kv::usageShown(arguments));
    return status;
}
