// Every line the tool prints, each written once.
#pragma once

#include "common/version.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::msg {

inline std::string withPath(std::string_view before, std::string_view path, std::string_view after) {
    std::string line;
    line.reserve(before.size() + path.size() + after.size());
    line.append(before).append(path).append(after);
    return line;
}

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

inline constexpr std::string_view kConvertNeedsPc =
    "Error: Target platform must be PC when converting savegame.\n";

// Reading files and saves.
inline std::string cannotOpenForReading(std::string_view path) {
    return withPath("Error: Could not open file ", path, " for reading.\n");
}
inline std::string cannotRead(std::string_view path) {
    return withPath("Error: Could not read file ", path, ".\n");
}
inline std::string fileTooLarge(std::string_view path) {
    return withPath("Error: File ", path, " is too large (4 GiB or more).\n");
}
inline constexpr std::string_view kNotASave = "Error: Not a valid savegame.\n";
inline constexpr std::string_view kBodyPastEnd =
    "Error: Savegame is truncated (its body runs past the end of the file).\n";
inline constexpr std::string_view kUncompressStreamError = "Error: Uncompress failed. Stream error.\n";
inline constexpr std::string_view kUncompressDataError = "Error: Uncompress failed. Data error.\n";
inline constexpr std::string_view kUncompressMemoryError = "Error: Uncompress failed. Memory error.\n";
inline constexpr std::string_view kUncompressBufferError = "Error: Uncompress failed. Buffer error.\n";

// Writing files and saves.
inline std::string cannotOpenForWriting(std::string_view path) {
    return withPath("Error: Could not open file ", path, " for writing.\n");
}
inline std::string cannotWrite(std::string_view path) {
    return withPath("Error: Could not write file ", path, ".\n");
}
// The backup written before an existing file is overwritten, and a write that fails after it.
inline std::string backupFailed(std::string_view path, std::string_view backup) {
    return withPath("Error: Could not back up file ", path,
                    withPath(" to ", backup, ", so it was not changed.\n"));
}
inline std::string writeFailedBackupKept(std::string_view path, std::string_view backup) {
    return withPath("Error: Could not write file ", path,
                    withPath(", nor put its previous content back: that content is in ", backup, ".\n"));
}
// A file another run of the tool (or another program) keeps locked for longer than a run waits.
inline std::string fileInUse(std::string_view path) {
    return withPath("Error: File ", path, " is in use by another program, so it was not changed.\n");
}
inline std::string writeFailedNotRemoved(std::string_view path) {
    return withPath("Error: Could not write file ", path, ", nor remove the incomplete file.\n");
}
inline constexpr std::string_view kOutOfMemory = "Error: Out of memory; no file was changed.\n";
inline constexpr std::string_view kCompressMemoryError = "Error: Compress failed. Memory error.\n";
inline constexpr std::string_view kCompressFailed = "Error: Compress failed.\n";
inline std::string saveTooLarge(std::size_t textBytes) {
    return withPath("Error: Text of ", std::to_string(textBytes),
                    " bytes is too large: its compressed form does not fit in a savegame.\n");
}

// Success lines.
inline std::string unpacked(std::string_view path) { return withPath("Unpacked save to ", path, "\n"); }
inline std::string repacked(std::string_view path) { return withPath("Repacked save to ", path, "\n"); }
inline std::string pawnsReset(std::string_view path) {
    return withPath("Successfully reset online pawn data in ", path, "\n");
}
inline std::string converted(std::string_view path) { return withPath("Converted save to ", path, "\n"); }

// Text edits.
inline constexpr std::string_view kPawnKeyMissing =
    "Error: Failed to reset online pawn data (could not find string).\n";
inline std::string pawnValueMissing(std::string_view key) {
    return withPath("Error: Failed to reset online pawn data (no quoted value after ", key, ").\n");
}
inline constexpr std::string_view kNoPcSave = "Error: Neither file is a PC savegame.\n";
inline constexpr std::string_view kNoAccountLine =
    "Error: Could not find steam id or gog id in PC savegame.\n";
inline constexpr std::string_view kAccountLineTooLong =
    "Error: The steam id or gog id line in PC savegame is too long (600 bytes or more).\n";
inline constexpr std::string_view kAccountLineUnended =
    "Error: The steam id or gog id line in PC savegame has no line end.\n";
inline constexpr std::string_view kNoConsoleSave = "Error: Neither file is a Talvane console savegame.\n";
inline constexpr std::string_view kBadFinalLine =
    "Error: Final line is not as expected in console savegame.\n";

// The console window, when the tool has it to itself: after the usage text, how a player who
// double-clicked the exe uses it; after the last message, the line asking for a key.
inline constexpr std::string_view kDropHint =
    "\nDrop a save (or a text, or two saves) onto KVsavetool.exe. More in README.txt.\n";
inline constexpr std::string_view kPressAnyKey = "\nPress any key to close this window.";

} // namespace kv::msg
