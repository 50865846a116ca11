// The GoogleTest side of the fixtures: the support library's builders and runners, with the checks
// that make a test fail when a fixture cannot be read, written or run.
#pragma once

#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"
#include "support/buffers.h"
#include "support/files.h"
#include "support/save_builder.h"
#include "support/tool_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvtest {

using kv::Bytes;
using kvsupport::buildSave;
using kvsupport::ByteOrder;
using kvsupport::consoleText;
using kvsupport::kNoFill;
using kvsupport::kPathSeparator;
using kvsupport::saveFile;
using kvsupport::SaveOptions;
using kvsupport::toBytes;
using kvsupport::toString;
using kvsupport::toText;
using kvsupport::zlibStream;

// A GoogleTest name made of a row's label: ASCII letters and digits kept, every other run of bytes
// one '_'.
std::string paramName(std::string_view label);

// Names each row of a value-parameterised test after its `name` field.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return paramName(info.param.name);
    }
};

// The words of a command line, each in brackets, for failure messages: " [-c] [a] [b]", " (none)".
std::string describeArgs(const std::vector<std::string>& args);

// The header a sound save of `text` carries, for the body `body`.
kv::SaveHeader headerFor(std::string_view text, const Bytes& body);

// A sound PC save, or console save as the game writes it (version 21, big-endian), of `text`.
Bytes pcSave(std::string_view text);
Bytes consoleSave(std::string_view text);

// The header words of a file read in `order`; fails the test if the file is shorter than a header.
kv::SaveHeader headerOf(const Bytes& file, ByteOrder order);
kv::SaveHeader headerOf(const Bytes& file, bool bigEndian);

// The text inside a save file, inflated with the system zlib; fails the test if it does not inflate.
std::string textOf(const Bytes& file, ByteOrder order);
std::string textOf(const Bytes& file, bool bigEndian);

// Whole files; each fails the test when the file cannot be read or written.
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
void writeFile(const std::filesystem::path& path, std::string_view text);

// A fresh folder, removed with everything in it when the object goes. The test's working folder is
// set to it while it lives, so that tests name files the way a user in that folder would.
class ScratchDir {
public:
    ScratchDir() = default;
    const std::filesystem::path& path() const { return scratch_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return scratch_ / name; }
    // Every file below the folder with its bytes, sorted by name, to see that nothing else was written
    // or changed.
    std::vector<std::pair<std::string, Bytes>> snapshot() const;

private:
    kvsupport::ScratchDir scratch_;
    kvsupport::CurrentFolder here_{scratch_.path()};
};

// Runs the command line in-process with `args` after the program name; returns what it printed.
// Fails the test if the exit status is not 1.
std::string runTool(const std::vector<std::string>& args);

using BinaryRun = kvsupport::ToolRun;

// Runs the built executable in the current folder with `args`, as a user would from a console.
BinaryRun runBinary(const std::vector<std::string>& args);

} // namespace kvtest
