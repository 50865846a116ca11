// Entry point of the web page's WebAssembly module: the tool's command line over emscripten's file
// system.
#include "cli/command_line.h"

#include <emscripten/emscripten.h>

#include <sstream>
#include <string>
#include <vector>

// Runs the command line as the executable's main does, with `argc` NUL-terminated UTF-8 arguments
// (the program name first), on the files of emscripten's file system relative to its current
// folder. Returns everything the tool printed, as UTF-8 without a terminating line of its own;
// the text stays valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kv_web_run(int argc, const char* const* argv) {
    static std::string printed;
    std::vector<std::string> arguments(argv, argv + argc);
    std::ostringstream out;
    kv::runCommandLine(arguments, out);
    printed = out.str();
    return printed.c_str();
}
