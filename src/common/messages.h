// Every line the tool prints, each written once.
#pragma once

#include "common/version.h"

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kv::msg {

// Writes `name` to `sink` (called with std::string_view pieces) so that it shows on one line, every
// byte visible: a control byte (below 0x20, or 0x7F) becomes a backslash, "x" and its two upper-case
// hexadecimal digits ("\x0A" for a line feed, "\x09" for a tab); every other byte goes out as it is,
// so that a name in any UTF-8, with spaces, quotes or backslashes, reads exactly as typed. Allocates
// nothing.
template <class Sink>
void writeName(std::string_view name, Sink&& sink) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0; // the start of the bytes not yet written
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte != 0x7F)
            continue;
        if (i > plain)
            sink(name.substr(plain, i - plain));
        const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        sink(std::string_view(escape, sizeof escape));
        plain = i + 1;
    }
    if (plain < name.size())
        sink(name.substr(plain));
}

// A line that names a path (or a key), kept as its pieces: fixed texts with a name between each two,
// views that must outlive it. Printing it writes the pieces one after another, each name through
// writeName, and allocates nothing, so that a line can be made and printed after a file has changed.
// It converts to the whole line when a string is asked for by name (std::string(line)).
class Line {
public:
    // The line `text1`, `name1`, `text2`, `name2`, `text3`, `name3`, `text4`.
    constexpr Line(std::string_view text1, std::string_view name1, std::string_view text2, std::string_view name2 = {},
                   std::string_view text3 = {}, std::string_view name3 = {}, std::string_view text4 = {})
        : pieces_{text1, name1, text2, name2, text3, name3, text4} {}

    // A line of two fixed texts, naming nothing.
    static constexpr Line ofTexts(std::string_view text1, std::string_view text2) {
        Line line(text1, {}, text2);
        line.names_ = false;
        return line;
    }

    // Hands the line to `sink` (called with std::string_view pieces) in order, names written by
    // writeName.
    template <class Sink>
    void write(Sink&& sink) const {
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (names_ && i % 2 == 1)
                writeName(pieces_[i], sink);
            else if (!pieces_[i].empty())
                sink(pieces_[i]);
        }
    }

    explicit operator std::string() const {
        std::string line;
        write([&line](std::string_view piece) { line.append(piece); });
        return line;
    }

    friend std::ostream& operator<<(std::ostream& out, const Line& line) {
        line.write([&out](std::string_view piece) { out.write(piece.data(), std::streamsize(piece.size())); });
        return out;
    }

private:
    std::array<std::string_view, 7> pieces_;
    bool names_ = true; // whether the second, fourth and sixth pieces are names
};

// Usage text, as its eight pieces.
inline constexpr std::string_view kUsage[] = {
    "Kelvorn savegame tool v" KV_VERSION "\n\n",
    "usage: KVsavetool [options] savefile\n",
    "\t-u\t\tUnpacks savefile to XML.\n",
    "\t-r\t\tRepacks savefile from XML.\n",
    "\t-pc\t\tDefine PC as target platform when repacking.\n",
    "\t-console\tDefine Xbox 360/PS3 as target platform when repacking.\n",
    "\t-c\t\tConvert xbox/ps3 Talvane savefile to pc.\n\t\t\tAlso requires a pc savefile for input.\n",
    "\t\t\tex. KVTVsavetool -c KV_Savedata KVTV.sav\n",
};

inline constexpr std::string_view kConvertNeedsPc = "Error: Target platform must be PC when converting savegame.\n";

// Reading files and saves.
inline Line cannotOpenForReading(std::string_view path) {
    return {"Error: Could not open file ", path, " for reading.\n"};
}
inline Line cannotRead(std::string_view path) { return {"Error: Could not read file ", path, ".\n"}; }
inline Line fileTooLarge(std::string_view path) { return {"Error: File ", path, " is too large (4 GiB or more).\n"}; }
inline constexpr std::string_view kNotASave = "Error: Not a valid savegame.\n";
inline constexpr std::string_view kBodyPastEnd =
    "Error: Savegame is truncated (its body runs past the end of the file).\n";
inline constexpr std::string_view kUncompressStreamError = "Error: Uncompress failed. Stream error.\n";
inline constexpr std::string_view kUncompressDataError = "Error: Uncompress failed. Data error.\n";
inline constexpr std::string_view kUncompressMemoryError = "Error: Uncompress failed. Memory error.\n";
inline constexpr std::string_view kUncompressBufferError = "Error: Uncompress failed. Buffer error.\n";

// Writing files and saves.
inline Line cannotOpenForWriting(std::string_view path) {
    return {"Error: Could not open file ", path, " for writing.\n"};
}
inline Line cannotWrite(std::string_view path) { return {"Error: Could not write file ", path, ".\n"}; }
// The backup written before an existing file is overwritten, and a write that fails after it.
inline Line backupFailed(std::string_view path, std::string_view backup) {
    return {"Error: Could not back up file ", path, " to ", backup, ", so it was not changed.\n"};
}
// A failed write whose undo failed too: the previous content is in `backup`, and `oldest` (or
// nothing, when the chain was not full) is the working name where the oldest backup stands.
inline Line writeFailedBackupKept(std::string_view path, std::string_view backup, std::string_view oldest = {}) {
    return {"Error: Could not write file ",
            path,
            ", nor put its previous content back: that content is in ",
            backup,
            oldest.empty() ? ".\n" : ", and the oldest backup stands as ",
            oldest,
            oldest.empty() ? std::string_view() : ".\n"};
}
// A file another run of the tool (or another program) keeps locked for longer than a run waits.
inline Line fileInUse(std::string_view path) {
    return {"Error: File ", path, " is in use by another program, so it was not changed.\n"};
}
inline Line writeFailedNotRemoved(std::string_view path) {
    return {"Error: Could not write file ", path, ", nor remove the incomplete file.\n"};
}
// A name so long that the names of its backups (and the tool's working names beside it, as long)
// would pass the longest name the file systems take.
inline Line nameTooLongForBackups(std::string_view path) {
    return {"Error: The name ", path, " is too long for the names of its backups; use a shorter name.\n"};
}
// The two lines of an undo that stopped, as `opening` (which names `path`) says what failed: `moved`
// is the name the youngest of the backups still moved had, and `oldest` (or nothing, when the chain
// was not full) the working name that holds the oldest backup now.
inline Line undoStopped(std::string_view opening, std::string_view path, std::string_view afterPath,
                        std::string_view moved, std::string_view oldest) {
    return {opening,
            path,
            afterPath,
            moved,
            oldest.empty() ? " and those older each stand one name older.\n"
                           : " and those older each stand one name older, the oldest as ",
            oldest,
            oldest.empty() ? std::string_view() : ".\n"};
}
// Backups moved one name older to make room, when moving them back failed halfway.
inline Line backupUndoStopped(std::string_view path, std::string_view moved, std::string_view oldest) {
    return undoStopped("Error: Could not back up file ", path,
                       ", so it was not changed, but could not move its backups back: ", moved, oldest);
}
// A failed write whose previous content is back, when moving the backups back failed halfway.
inline Line writeUndoStopped(std::string_view path, std::string_view moved, std::string_view oldest) {
    return undoStopped("Error: Could not write file ", path,
                       "; its previous content is back, but not all its backups: ", moved, oldest);
}
inline constexpr std::string_view kOutOfMemory = "Error: Out of memory; no file was changed.\n";
inline constexpr std::string_view kCompressMemoryError = "Error: Compress failed. Memory error.\n";
inline constexpr std::string_view kCompressFailed = "Error: Compress failed.\n";
// Printed before any file is changed, so the number may be formatted into a string.
inline std::string saveTooLarge(std::size_t textBytes) {
    return "Error: Text of " + std::to_string(textBytes) +
           " bytes is too large: its compressed form does not fit in a savegame.\n";
}

// Success lines, printed once the file is written.
inline Line unpacked(std::string_view path) { return {"Unpacked save to ", path, "\n"}; }
inline Line repacked(std::string_view path) { return {"Repacked save to ", path, "\n"}; }
inline Line pawnsReset(std::string_view path) { return {"Successfully reset online pawn data in ", path, "\n"}; }
inline Line converted(std::string_view path) { return {"Converted save to ", path, "\n"}; }

// Text edits.
inline constexpr std::string_view kPawnKeyMissing =
    "Error: Failed to reset online pawn data (could not find string).\n";
inline Line pawnValueMissing(std::string_view key) {
    return {"Error: Failed to reset online pawn data (no quoted value after ", key, ").\n"};
}
inline constexpr std::string_view kNoPcSave = "Error: Neither file is a PC savegame.\n";
inline constexpr std::string_view kNoAccountLine = "Error: Could not find steam id or gog id in PC savegame.\n";
inline constexpr std::string_view kAccountLineTooLong =
    "Error: The steam id or gog id line in PC savegame is too long (600 bytes or more).\n";
inline constexpr std::string_view kAccountLineUnended =
    "Error: The steam id or gog id line in PC savegame has no line end.\n";
inline constexpr std::string_view kNoConsoleSave = "Error: Neither file is a Talvane console savegame.\n";
inline constexpr std::string_view kBadFinalLine = "Error: Final line is not as expected in console savegame.\n";

// The console window, when the tool has it to itself: after the usage text, how a player who
// double-clicked the exe uses it, or what to do instead with the one thing dropped; after the last
// message, the line asking for a key.
inline constexpr std::string_view kDropHint =
    "\nDrop a save (or a text, or two saves) onto KVsavetool.exe. More in README.txt.\n";
inline constexpr std::string_view kFolderDroppedHint =
    "\nKVsavetool.exe takes files, not folders: drop the save itself (or a text, or two saves) onto it. "
    "More in README.txt.\n";
inline constexpr std::string_view kNoExtensionHint =
    "\nNothing in this path tells the tool what to do with the file: to unpack it, drop it onto a shortcut "
    "that adds -u (README.txt, section 3), or drop a copy whose name ends in .sav.\n";
inline constexpr std::string_view kPressAnyKey = "\nPress any key to close this window.";

} // namespace kv::msg
