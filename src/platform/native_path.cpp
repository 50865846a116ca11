// File names as the operating system wants them: the bytes on POSIX, UTF-16 from UTF-8 on Windows.
#include "platform/native_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv {

#ifdef _WIN32

std::filesystem::path nativePath(const std::string& bytes) {
    if (bytes.empty())
        return {};
    // Bytes that are no UTF-8 become U+FFFD, a name that then matches no file the user has.
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), wide.data(), length);
    return std::filesystem::path(std::move(wide));
}

#else

std::filesystem::path nativePath(const std::string& bytes) { return std::filesystem::path(bytes); }

#endif

} // namespace kv
