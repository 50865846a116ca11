// The GoogleTest side of the fixtures.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kvtest {

std::string noSymbolicLink(const std::error_code& error) {
    return "no symbolic link can be made here (" + error.message() +
           "): Windows lets only an administrator or developer mode make one, and the MinGW library makes none "
           "under Wine; the Linux suite runs this row";
}

std::string paramName(std::string_view label) {
    std::string name;
    // A gap is only remembered here and written before the next kept character, so none appears at
    // either end: "(a) -> b!" becomes "a_b". Labels that differ only in their other characters
    // give the same name, which GoogleTest refuses within one suite.
    bool gap = false;
    for (const char c : label) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += c;
    }
    // GoogleTest takes no empty parameter name, so a label without a letter or digit still gets
    // one.
    return name.empty() ? "_" : name;
}

kv::SaveHeader headerFor(std::string_view text, const Bytes& body) {
    return kvsupport::soundHeader(std::uint32_t(text.size()), body);
}

Bytes pcSave(std::string_view text) { return buildSave(text); }
Bytes consoleSave(std::string_view text) { return buildSave(text, {.byteOrder = ByteOrder::Console}); }

kv::SaveHeader headerOf(const Bytes& file, ByteOrder order) {
    // EXPECT rather than ASSERT, which GoogleTest allows only in functions returning void. The
    // test is marked failed but runs on with a default header.
    const std::optional<kv::SaveHeader> h = kvsupport::readHeader(file, order);
    EXPECT_TRUE(h) << "a file of " << file.size() << " bytes has no header";
    return h.value_or(kv::SaveHeader{});
}

std::string textOf(const Bytes& file, ByteOrder order) {
    const std::optional<std::string> text = kvsupport::inflateText(file, order);
    EXPECT_TRUE(text) << "the save's body does not inflate";
    // The placeholder keeps the test running after the failure and shows up in a later comparison
    // of the text.
    return text.value_or("(no text)");
}

Bytes readFile(const std::filesystem::path& path) {
    std::optional<Bytes> bytes = kvsupport::readFile(path);
    EXPECT_TRUE(bytes) << "cannot read " << path;
    return bytes.value_or(Bytes{});
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(kvsupport::writeFile(path, bytes)) << "cannot write " << path;
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
    ASSERT_TRUE(kvsupport::writeFile(path, text)) << "cannot write " << path;
}

std::vector<std::pair<std::string, Bytes>> ScratchDir::snapshot() const {
    const kvsupport::FolderSnapshot files = kvsupport::snapshot(path());
    return {files.begin(), files.end()};
}

namespace {

// Made while the test program starts, before any ScratchDir moves the working folder.
const std::filesystem::path kToolPath = std::filesystem::absolute(KV_TOOL_PATH);

// The words of KV_TOOL_COMMAND, when it is set: another build of the tool that every run starts
// instead, the in-process ones included, such as `node build-web/KVsavetool.cjs`. Words are split at
// spaces; a word with a slash is a path and is made absolute now, the others are found on PATH.
std::vector<std::string> toolCommand() {
    std::vector<std::string> words;
    const char* command = std::getenv("KV_TOOL_COMMAND");
    std::string_view rest = command ? command : "";
    while (!rest.empty()) {
        // Without a further space `find` gives npos, which is cut to the length left. The same cut
        // below keeps remove_prefix within the view when the last word has no space after it.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string word(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // Spaces in a row, or at the start, give empty words, which are dropped.
        if (word.empty())
            continue;
        words.push_back(word.find('/') == std::string::npos ? word : std::filesystem::absolute(word).string());
    }
    return words;
}
// Read once at program start, so a later change of the environment variable has no effect.
const std::vector<std::string> kToolCommand = toolCommand();

BinaryRun runToolCommand(const std::vector<std::string>& args) {
    // Needs a command that is not empty; callers check that first. The words after the program
    // come before the test's own: `node x.cjs` with `-u a` starts node with `x.cjs -u a`.
    std::vector<std::string> words(kToolCommand.begin() + 1, kToolCommand.end());
    words.insert(words.end(), args.begin(), args.end());
    BinaryRun run = kvsupport::runProgram(kToolCommand.front(), words);
    EXPECT_NE(run.exitStatus, -1) << "cannot run " << kToolCommand.front() << ": " << run.err;
    return run;
}

} // namespace

std::string runTool(const std::vector<std::string>& args) {
    if (!kToolCommand.empty()) {
        const BinaryRun run = runToolCommand(args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "");
        return run.out;
    }
    // An in-process run never fills `err`, so only the exit status is checked here.
    const kvsupport::ToolRun run = kvsupport::runInProcess(args);
    EXPECT_EQ(run.exitStatus, 1);
    return run.out;
}

const std::filesystem::path& toolPath() { return kToolPath; }

BinaryRun runBinary(const std::vector<std::string>& args) {
    if (!kToolCommand.empty())
        return runToolCommand(args);
    BinaryRun run = kvsupport::runProgram(kToolPath, args);
    // Only a run that did not exit normally fails the test here; the exit status and both streams
    // are left to the caller.
    EXPECT_NE(run.exitStatus, -1) << "cannot run " << kToolPath << ": " << run.err;
    return run;
}

void expectToolRun(Way way, const std::vector<std::string>& args, const std::string& expected) {
    // runTool checks the exit status itself, and its output is compared with LF line ends as they
    // are.
    if (way == Way::InProcess) {
        EXPECT_EQ(runTool(args), expected);
        return;
    }
    const BinaryRun run = runBinary(args);
    EXPECT_EQ(run.exitStatus, 1);
    // The executable writes through the console streams, so on Windows an expected "a\n" is
    // compared as "a\r\n".
    EXPECT_EQ(run.out, consoleText(expected));
    EXPECT_EQ(run.err, "");
}

} // namespace kvtest
