// The console-to-PC conversion.
#include "edits/convert.h"

#include "common/messages.h"
#include "edits/pawn_reset.h"
#include "edits/text_search.h"
#include "platform/file_io.h"
#include "save/save_format.h"
#include "save/save_load.h"
#include "save/save_pack.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace kv {
namespace {

constexpr std::string_view kAccountKeys[] = {
    "<u64 name=\"mSteamID\" value=\"",
    "<u64 name=\"mGalaxyID\" value=\"",
};
constexpr std::string_view kClosingLine = "</class>\n";
constexpr std::string_view kNewEnding = "\n</class>\n";
// An account line is one short id line; anything of 600 bytes or more is refused, not cut.
constexpr std::size_t kMaxAccountLine = 599;

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The PC save of a conversion: its file with the header read little-endian, the path it was read
// from and so is written back to, and the path of the other file, the console save.
struct PcSave {
    LoadedSave save;
    const std::string& path;
    const std::string& consolePath;
};

bool isPcHeader(std::span<const std::uint8_t> head) { return readSaveHeader(head, ByteOrder::Pc).has_value(); }
bool isConsoleHeader(std::span<const std::uint8_t> head) {
    return readSaveHeader(head, ByteOrder::Console).has_value();
}

// Step 1: the PC save is the file whose `version` reads 21 little-endian, the second path's first.
// Only the headers are read to tell, and the PC save is then read whole, so that a huge file given
// by mistake costs neither memory nor time. Prints one error line and returns nothing when a file
// cannot be read or neither is one.
std::optional<PcSave> findPcSave(const std::string& firstPath, const std::string& secondPath, std::ostream& out) {
    for (const std::string* path : {&secondPath, &firstPath}) {
        const std::optional<UnzeroedBytes> head = readFileHead(*path, kHeaderSize, out);
        if (!head)
            return std::nullopt;
        if (!isPcHeader(*head))
            continue;
        std::optional<UnzeroedBytes> file = readWholeFileIf(*path, kHeaderSize, isPcHeader, msg::kNoPcSave, out);
        if (!file)
            return std::nullopt;
        const SaveHeader header = *readSaveHeader(*file, ByteOrder::Pc);
        return PcSave{LoadedSave{std::move(*file), header}, *path, path == &secondPath ? firstPath : secondPath};
    }
    out << msg::kNoPcSave;
    return std::nullopt;
}

// Step 2: the PC save's account line, from the key's "<u64" up to, not including, the next line
// feed, and within that up to its first zero byte. The PC text is released on return. Prints one
// error line and returns nothing when the body does not inflate or there is no such line.
std::optional<Bytes> takeAccountLine(LoadedSave pc, std::ostream& out) {
    const std::optional<SaveText> pcText = decompressSaveBody(std::move(pc), out);
    if (!pcText)
        return std::nullopt;
    const SaveText& text = *pcText;
    const std::size_t limit = searchLimit(text);
    std::size_t at = kNotFound;
    for (std::string_view key : kAccountKeys) {
        at = KeyFinder(key).find(text, 0, limit);
        if (at != kNotFound)
            break;
    }
    if (at == kNotFound) {
        out << msg::kNoAccountLine;
        return std::nullopt;
    }
    const void* lineFeed = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!lineFeed) {
        out << msg::kAccountLineUnended;
        return std::nullopt;
    }
    const std::size_t end = std::size_t(static_cast<const std::uint8_t*>(lineFeed) - text.data());
    if (end - at > kMaxAccountLine) {
        out << msg::kAccountLineTooLong;
        return std::nullopt;
    }
    const std::span<const std::uint8_t> line = std::span(text).subspan(at, end - at);
    return Bytes(line.begin(), line.begin() + std::ptrdiff_t(searchLimit(line)));
}

// Step 3: the console save's text. Its header is big-endian, taken as such without trying the other
// order, and its text must end with the closing line. The text is inflated with room for the longest
// account line and the longer ending, so that the splice works in place. Prints one error line and
// returns nothing when a check fails.
std::optional<SaveText> loadConsoleText(const std::string& path, std::ostream& out) {
    // Read whole only once its header showed a console save.
    std::optional<UnzeroedBytes> file = readWholeFileIf(path, kHeaderSize, isConsoleHeader, msg::kNoConsoleSave, out);
    if (!file)
        return std::nullopt;
    const std::optional<SaveHeader> header = readSaveHeader(*file, ByteOrder::Console);
    SaveText room;
    room.reserve(initialTextRoom(*header) + kMaxAccountLine + 1);
    std::optional<SaveText> text = decompressSaveBody(LoadedSave{std::move(*file), *header}, out, std::move(room));
    if (!text)
        return std::nullopt;
    if (!asText(*text).ends_with(kClosingLine)) {
        out << msg::kBadFinalLine;
        return std::nullopt;
    }
    return text;
}

// Step 4: the text of a converted save: `consoleText` without its closing "</class>\n", then
// `accountLine`, then "\n</class>\n". `consoleText` must end with the closing line. In place, so a
// text of several MB is not copied and never held twice.
SaveText spliceAccountLine(SaveText consoleText, std::span<const std::uint8_t> accountLine) {
    consoleText.resize(consoleText.size() - kClosingLine.size());
    consoleText.insert(consoleText.end(), accountLine.begin(), accountLine.end());
    consoleText.insert(consoleText.end(), kNewEnding.begin(), kNewEnding.end());
    return consoleText;
}

} // namespace

void convertConsoleSave(const std::string& firstPath, const std::string& secondPath, std::ostream& out) {
    std::optional<PcSave> pc = findPcSave(firstPath, secondPath, out);
    if (!pc)
        return;
    const std::optional<Bytes> accountLine = takeAccountLine(std::move(pc->save), out);
    if (!accountLine)
        return;
    std::optional<SaveText> text = loadConsoleText(pc->consolePath, out);
    if (!text)
        return;
    // The counters are zeroed before the account line goes in, so that its quotes close no value.
    zeroPawnCounters(*text, out);
    SaveText converted = spliceAccountLine(std::move(*text), *accountLine);
    text.reset();
    // Step 5: a PC save over the PC save's path.
    if (const std::optional<std::string> saved = packSave(std::move(converted), pc->path, TargetPlatform::Pc, out))
        out << msg::converted(*saved);
}

} // namespace kv
