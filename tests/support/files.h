// Files for fixtures: whole-file reads and writes, scratch folders, and snapshots of a folder.
#pragma once

#include "common/bytes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvsupport {

using kv::Bytes;

// The whole content of `path`, or nothing when it cannot be opened.
std::optional<Bytes> readFile(const std::filesystem::path& path);

// Creates or truncates `path` to hold `bytes`; false when it cannot be written whole.
bool writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool writeFile(const std::filesystem::path& path, std::string_view text);

// A fresh folder under the system's temporary folder, named after `prefix`, the process and a
// counter so that parallel runs never share one; removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "kvsavetool-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `folder` the working folder while it lives, then returns to the one it found.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// Whether a snapshot lists the folders below its root too.
enum class Folders { Skipped, Listed };

// Every regular file below a folder with its bytes, keyed by its path relative to the folder in
// UTF-8 with "/" between the parts; a listed folder has a key ending in "/" and no bytes.
using FolderSnapshot = std::map<std::string, Bytes>;

FolderSnapshot snapshot(const std::filesystem::path& dir, Folders folders = Folders::Skipped);

// Makes `dir` hold exactly what `files` lists (a key ending in "/" is a folder); false when a file
// cannot be written.
bool restore(const std::filesystem::path& dir, const FolderSnapshot& files);

} // namespace kvsupport
