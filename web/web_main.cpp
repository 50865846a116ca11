// Entry point of the web page's WebAssembly module: the tool's command line over emscripten's file
// system, and the tool's own rules for what a file is and which words are options.
#include "cli/command_line.h"
#include "common/ascii.h"
#include "save/save_format.h"

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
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

// What the tool takes a file for, from its first `size` bytes at `head` and its NUL-terminated
// UTF-8 `name`: 1 a save whose header reads as a PC save (little-endian version 21), 2 one that reads
// as a console save (big-endian version 21), 3 a save the tool wrote for Xbox 360 / PS3 (big-endian
// version 5 with the three tags), which the tool cannot read, 4 no save but a name ending in .xml or
// .txt (what the tool repacks when no command is given), 0 anything else.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_file_kind(const char* name, const std::uint8_t* head, std::size_t size) {
    const std::span<const std::uint8_t> bytes(head, size);
    if (kv::readSaveHeader(bytes, kv::ByteOrder::Pc))
        return 1;
    if (kv::readSaveHeader(bytes, kv::ByteOrder::Console))
        return 2;
    if (size >= kv::kHeaderSize) {
        const kv::SaveHeader header = kv::parseHeader(bytes, kv::ByteOrder::Console);
        if (header.version == kv::kConsoleWriteVersion && header.tag1 == kv::kTag1 && header.tag2 == kv::kTag2 &&
            header.tag3 == kv::kTag3)
            return 3;
    }
    const std::string_view extension = kv::fileExtension(name);
    if (kv::equalsIgnoreAsciiCase(extension, "xml") || kv::equalsIgnoreAsciiCase(extension, "txt"))
        return 4;
    return 0;
}

// Whether the tool's command line takes the NUL-terminated `word` for an option word rather than a
// path: a file of that name must then be given as "./" and its name.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_is_option(const char* word) {
    const std::string argument[] = {word};
    return kv::scanArguments(argument).firstPath ? 0 : 1;
}
