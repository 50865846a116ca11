// The console-to-PC conversion.
#include "edits/convert.h"

#include "common/messages.h"
#include "edits/pawn_reset.h"
#include "edits/text_search.h"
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

// The two files of a conversion. Each is opened once, locked before it is read, and held to the
// end of the command, its head read once and decoded once in each byte order it is tried in. The
// PC save is held for Update (see inputUse), as it is written over; so is a console save given
// second, opened before it could be told from a PC save.
struct Inputs {
    HeldFile second, first;
    HeldFile* pcFile = nullptr;
    HeldFile* consoleFile = nullptr; // set once the console save is open and its head read
    const std::string* pcPath = nullptr;
    const std::string* consolePath = nullptr;
    UnzeroedBytes consoleHead;
    SaveHeader pcHeader;
};

// Opens `path` for `use` into `file` and reads its head into `head`.
bool openWithHead(HeldFile& file, const std::string& path, Use use, UnzeroedBytes& head, std::ostream& out) {
    if (!file.open(path, use, out))
        return false;
    std::optional<UnzeroedBytes> read = readSaveHead(file, out);
    if (!read)
        return false;
    head = std::move(*read);
    return true;
}

// Step 1: the PC save is the file whose `version` reads 21 little-endian, the second path's first.
// Only the heads are read to tell, so that a huge file given by mistake costs neither memory nor
// time. Prints one error line and returns false when a file cannot be read or neither is one.
bool findPcSave(const std::string& firstPath, const std::string& secondPath, Inputs& in, std::ostream& out) {
    // The second file is opened as the PC save it is likely to be, and stays open as the console
    // save when it is not.
    UnzeroedBytes head;
    if (!openWithHead(in.second, secondPath, inputUse(secondPath), head, out))
        return false;
    if (std::optional<SaveHeader> header = readSaveHeader(head, ByteOrder::Pc)) {
        in.pcFile = &in.second;
        in.pcPath = &secondPath;
        in.pcHeader = *header;
        in.consolePath = &firstPath;
        return true;
    }
    // The first path naming that same file is no PC save either; opened again, it would wait for
    // this run's own lock.
    if (in.second.isNamed(firstPath)) {
        out << msg::kNoPcSave;
        return false;
    }
    in.consoleFile = &in.second;
    in.consolePath = &secondPath;
    in.consoleHead = std::move(head);
    if (!openWithHead(in.first, firstPath, inputUse(firstPath), head, out))
        return false;
    const std::optional<SaveHeader> header = readSaveHeader(head, ByteOrder::Pc);
    if (!header) {
        out << msg::kNoPcSave;
        return false;
    }
    in.pcFile = &in.first;
    in.pcPath = &firstPath;
    in.pcHeader = *header;
    return true;
}

// Step 2: the PC save's account line, from the key's "<u64" up to, not including, the next line
// feed, and within that up to its first zero byte. The PC save's body is read on after its head and
// its text released on return. Prints one error line and returns nothing when the body does not
// inflate or there is no such line.
std::optional<Bytes> takeAccountLine(Inputs& in, std::ostream& out) {
    const std::optional<SaveText> pcText = readSaveText(*in.pcFile, in.pcHeader, out);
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
// account line and the longer ending, so that the splice works in place. The console save, when step
// 1 did not open it, is opened now and held for reading alone. Prints one error line and returns
// nothing when a check fails.
std::optional<SaveText> loadConsoleText(Inputs& in, std::ostream& out) {
    if (!in.consoleFile) {
        // The PC save under a second name is no console save; opened again, it would wait for this
        // run's own lock.
        if (in.pcFile->isNamed(*in.consolePath)) {
            out << msg::kNoConsoleSave;
            return std::nullopt;
        }
        if (!openWithHead(in.first, *in.consolePath, Use::Read, in.consoleHead, out))
            return std::nullopt;
        in.consoleFile = &in.first;
    }
    const std::optional<SaveHeader> header = readSaveHeader(in.consoleHead, ByteOrder::Console);
    if (!header) {
        out << msg::kNoConsoleSave;
        return std::nullopt;
    }
    // Read on only once its header showed a console save.
    SaveText room;
    room.reserve(initialTextRoom(*header) + kMaxAccountLine + 1);
    std::optional<SaveText> text = readSaveText(*in.consoleFile, *header, out, std::move(room));
    in.consoleFile->close();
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
    Inputs in;
    if (!findPcSave(firstPath, secondPath, in, out))
        return;
    const std::optional<Bytes> accountLine = takeAccountLine(in, out);
    if (!accountLine)
        return;
    std::optional<SaveText> text = loadConsoleText(in, out);
    if (!text)
        return;
    // The counters are zeroed before the account line goes in, so that its quotes close no value.
    zeroPawnCounters(*text, out);
    SaveText converted = spliceAccountLine(std::move(*text), *accountLine);
    text.reset();
    // Step 5: a PC save over the PC save's path, into the file held since its read.
    if (const std::optional<std::string> saved =
            packSave(std::move(converted), *in.pcFile, *in.pcPath, TargetPlatform::Pc, out))
        out << msg::converted(*saved);
}

} // namespace kv
