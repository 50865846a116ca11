// Whole-file reads and writes through the standard file streams, under the system's own file names.
#include "platform/file_io.h"

#include "common/messages.h"
#include "platform/native_path.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

namespace kv {

std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out) {
    const std::filesystem::path native = nativePath(path);
    std::error_code ec;
    if (std::filesystem::is_directory(native, ec)) {
        out << msg::cannotOpenForReading(path);
        return std::nullopt;
    }
    std::ifstream file(native, std::ios::binary);
    if (!file) {
        out << msg::cannotOpenForReading(path);
        return std::nullopt;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (!file || size < 0) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    // Lengths are 32-bit throughout the format; nothing this large is a save or a save's text.
    if (std::uint64_t(size) > std::numeric_limits<std::uint32_t>::max()) {
        out << msg::fileTooLarge(path);
        return std::nullopt;
    }
    file.seekg(0, std::ios::beg);
    UnzeroedBytes bytes(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    if (!file || file.gcount() != size) {
        out << msg::cannotRead(path);
        return std::nullopt;
    }
    return bytes;
}

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out) {
    std::ofstream file(nativePath(path), std::ios::binary | std::ios::trunc);
    if (!file) {
        out << msg::cannotOpenForWriting(path);
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
        out << msg::cannotWrite(path);
        return false;
    }
    return true;
}

} // namespace kv
