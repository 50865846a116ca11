// Entry point of KVsavetool.
#include "cli/command_line.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    kv::prepareProcess();
    const int status = kv::runCommandLine(kv::programArguments(argc, argv), kv::messageStream());
    kv::holdWindowIfAlone();
    return status;
}
