// File names as the operating system wants them: the bytes on POSIX, UTF-16 from UTF-8 on Windows.
#include "platform/native_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv {

#ifdef _WIN32

std::wstring widenUtf8(std::string_view bytes) {
    if (bytes.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), wide.data(), length);
    return wide;
}

// A name that is no UTF-8 then names no file the user has.
std::filesystem::path nativePath(const std::string& bytes) { return std::filesystem::path(widenUtf8(bytes)); }

#else

std::filesystem::path nativePath(const std::string& bytes) { return std::filesystem::path(bytes); }

#endif

} // namespace kv
