// Entry point of the web page's WebAssembly module: the tool's command line over emscripten's file
// system, and the tool's own rules for what a file is and which words are options.
#include "file_kind.h"

#include "cli/command_line.h"
#include "common/ascii.h"
#include "platform/file_io.h"
#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"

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

// What the tool takes a file for (a FileKind, as its number), from its first `size` bytes at `head`
// and its NUL-terminated UTF-8 `name`: the header decides before the name.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_file_kind(const char* name, const std::uint8_t* head, std::size_t size) {
    using kv::web::FileKind;
    const std::span<const std::uint8_t> bytes(head, size);
    FileKind kind = FileKind::NotASave;
    if (kv::readSaveHeader(bytes, kv::ByteOrder::Pc)) {
        kind = FileKind::PcSave;
    } else if (kv::readSaveHeader(bytes, kv::ByteOrder::Console)) {
        kind = FileKind::ConsoleSave;
    } else if (size >= kv::kHeaderSize && [&] {
                   const kv::SaveHeader header = kv::parseHeader(bytes, kv::ByteOrder::Console);
                   return header.version == kv::kConsoleWriteVersion && header.tag1 == kv::kTag1 &&
                          header.tag2 == kv::kTag2 && header.tag3 == kv::kTag3;
               }()) {
        kind = FileKind::WrittenConsoleSave;
    } else {
        const std::string_view extension = kv::fileExtension(name);
        if (kv::equalsIgnoreAsciiCase(extension, "xml") || kv::equalsIgnoreAsciiCase(extension, "txt"))
            kind = FileKind::Text;
    }
    return static_cast<int>(kind);
}

// The name an unpack of the save named by the NUL-terminated `name` writes its text to; valid
// until the next call of a naming function.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kv_web_unpacked_name(const char* name) {
    static std::string named;
    named = kv::unpackedPath(name);
    return named.c_str();
}

// The name a repack, reset or convert writing over the NUL-terminated `name` gives the save it
// writes; valid until the next call of a naming function.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kv_web_save_name(const char* name) {
    static std::string named;
    named = kv::cutSavePath(name);
    return named.c_str();
}

// Whether the NUL-terminated `name` is one of the backups the tool keeps of the file `of`.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_is_backup_of(const char* name, const char* of) {
    for (std::size_t age = 0; age < kv::kBackupsKept; ++age)
        if (kv::backupPath(of, age) == name)
            return 1;
    return 0;
}

// Whether the tool's command line takes the NUL-terminated `word` for an option word rather than a
// path: a file of that name must then be given as "./" and its name.
extern "C" EMSCRIPTEN_KEEPALIVE int kv_web_is_option(const char* word) {
    const std::string argument[] = {word};
    return kv::scanArguments(argument).firstPath ? 0 : 1;
}
