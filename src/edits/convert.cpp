// The console-to-PC conversion.
#include "edits/convert.h"
#include "edits/pawn_reset.h"
#include "edits/text_search.h"
#include "common/messages.h"
#include "platform/file_io.h"
#include "save/save_pack.h"

#include <cstring>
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

bool isPcSave(std::span<const std::uint8_t> file) { return file.size() >= kHeaderSize && load32le(file.data()) == kSaveVersion; }

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The PC account line: from the key's "<u64" up to, not including, the next line feed, and within
// that up to its first zero byte. Prints one error line and returns nothing when there is none.
std::optional<Bytes> takeAccountLine(const SaveText& text, std::ostream& out) {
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

// The text of a converted save: `consoleText` without its closing "</class>\n", then `accountLine`,
// then "\n</class>\n". `consoleText` must end with the closing line. In place: the console text is
// inflated with room for the longest account line, so a text of several MB is not copied and never
// held twice.
SaveText spliceAccountLine(SaveText consoleText, std::span<const std::uint8_t> accountLine) {
    consoleText.resize(consoleText.size() - kClosingLine.size());
    consoleText.insert(consoleText.end(), accountLine.begin(), accountLine.end());
    consoleText.insert(consoleText.end(), kNewEnding.begin(), kNewEnding.end());
    return consoleText;
}

} // namespace

void convertConsoleSave(const std::string& firstPath, const std::string& secondPath, std::ostream& out) {
    // 1. The PC save is the one whose version reads 21 little-endian, the second path first.
    std::optional<UnzeroedBytes> pcFile = readWholeFile(secondPath, out);
    if (!pcFile)
        return;
    const std::string* pcPath = &secondPath;
    const std::string* consolePath = &firstPath;
    if (!isPcSave(*pcFile)) {
        pcFile = readWholeFile(firstPath, out);
        if (!pcFile)
            return;
        if (!isPcSave(*pcFile)) {
            out << msg::kNoPcSave;
            return;
        }
        pcPath = &firstPath;
        consolePath = &secondPath;
    }

    // 2. Its account line.
    std::optional<Bytes> accountLine;
    {
        const SaveHeader pcHeader = parseHeader(*pcFile);
        LoadedSave pc{std::move(*pcFile), pcHeader};
        pcFile.reset();
        std::optional<SaveText> pcText = decompressSaveBody(std::move(pc), out);
        if (!pcText)
            return;
        accountLine = takeAccountLine(*pcText, out);
        if (!accountLine)
            return;
    }

    // 3. The console save: a big-endian header, taken as such without trying the other order.
    std::optional<UnzeroedBytes> consoleFile = readWholeFile(*consolePath, out);
    if (!consoleFile)
        return;
    if (consoleFile->size() < kHeaderSize) {
        out << msg::kNoConsoleSave;
        return;
    }
    SaveHeader consoleHeader = parseHeader(*consoleFile);
    swapHeaderWords(consoleHeader);
    if (consoleHeader.version != kSaveVersion) {
        out << msg::kNoConsoleSave;
        return;
    }
    // Room for the account line and the longer ending, so that the splice below works in place.
    SaveText room;
    room.reserve(initialTextCapacity(consoleHeader) + kMaxAccountLine + 1);
    std::optional<SaveText> text =
        decompressSaveBody(LoadedSave{std::move(*consoleFile), consoleHeader}, out, std::move(room));
    if (!text)
        return;

    // 4. Its text must end with the closing line.
    const std::string_view consoleText = asText(*text);
    if (!consoleText.ends_with(kClosingLine)) {
        out << msg::kBadFinalLine;
        return;
    }

    // 5. and 6. Reset the pawns, then move the account line in before the closing line.
    zeroPawnCounters(*text, out);
    SaveText converted = spliceAccountLine(std::move(*text), *accountLine);
    text.reset();

    // 7. Write a PC save over the PC save's path.
    std::string savePath = *pcPath;
    packSave(std::move(converted), savePath, TargetPlatform::PC, out, msg::converted);
}

} // namespace kv
