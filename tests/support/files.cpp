// Files for fixtures: whole-file reads and writes, scratch folders, and snapshots of a folder.
#include "support/files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include <unistd.h>

namespace kvsupport {
namespace fs = std::filesystem;

namespace {

// Going through std::u8string makes the path constructor read the name as UTF-8; on Windows a
// plain std::string would be read in the narrow code page. This reverses the naming in snapshot.
std::filesystem::path utf8Path(const std::string& name) { return std::u8string(name.begin(), name.end()); }

} // namespace

std::optional<Bytes> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a last write that fails, on a full disk say, shows in the
    // stream's state before it is returned. A failed open gives false too.
    out.close();
    return bool(out);
}

bool writeFile(const fs::path& path, std::string_view text) {
    return writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TempFolder::TempFolder(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(stamp) + "-" + std::to_string(counter++));
        // create_directories returns false when the folder already exists, so a name clash goes
        // round again with a new stamp and counter; a real failure throws.
        if (fs::create_directories(path_))
            return;
    }
}

TempFolder::~TempFolder() {
    // With an error code, a folder that cannot be removed does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

CurrentFolder::CurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }

CurrentFolder::~CurrentFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

FolderSnapshot snapshot(const fs::path& dir, Folders folders) {
    FolderSnapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // UTF-8 names, whatever the system's narrow code page.
        const std::u8string relative = fs::relative(entry.path(), dir).generic_u8string();
        const std::string name(relative.begin(), relative.end());
        if (entry.is_directory()) {
            if (folders == Folders::Listed)
                files[name + "/"];
        } else if (entry.is_regular_file()) {
            // A file that cannot be read is still listed, with no bytes.
            files[name] = readFile(entry.path()).value_or(Bytes{});
        }
    }
    return files;
}

bool restore(const fs::path& dir, const FolderSnapshot& files) {
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    bool written = true;
    // The map's order puts "a/" before "a/b", so a listed folder exists before its files are
    // written. writeFile makes no folders, so files in subfolders need a snapshot taken with
    // Folders::Listed. A failed write makes the result false but does not stop the later ones.
    for (const auto& [name, bytes] : files) {
        if (name.ends_with('/'))
            fs::create_directories(dir / utf8Path(name.substr(0, name.size() - 1)));
        else
            written = writeFile(dir / utf8Path(name), bytes) && written;
    }
    return written;
}

} // namespace kvsupport
