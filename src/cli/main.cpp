// Entry point of KVsavetool.
#include "cli/command_line.h"
#include "platform/process/arguments.h"
#include "platform/process/console.h"
#include "platform/process/process.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (!kv::prepareProcess())
        return 1; // a standard stream that cannot be made safe: no file is opened, nothing printed
    const std::vector<std::string> arguments = kv::programArguments(argc, argv);
    // Told before the command runs, so that nothing is allocated once it may have changed a file.
    const kv::UsageShown usage = kv::usageShown(arguments);
    const int status = kv::runCommandLine(arguments, kv::messageStream());
    kv::holdWindowIfAlone(usage);
    return status;
}
