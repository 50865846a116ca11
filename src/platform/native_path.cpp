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

std::wstring extendedLengthPath(const std::wstring& fullPath) {
    const auto startsWith = [&fullPath](std::wstring_view prefix) {
        return std::wstring_view(fullPath).substr(0, prefix.size()) == prefix;
    };
    if (startsWith(L"\\\\?\\") || startsWith(L"\\\\.\\"))
        return fullPath;
    if (startsWith(L"\\\\"))
        return L"\\\\?\\UNC\\" + fullPath.substr(2);
    const bool drive = fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\';
    return drive ? L"\\\\?\\" + fullPath : fullPath;
}

// The name's bytes are read as UTF-8 (widenUtf8): bytes that are no UTF-8 become U+FFFD, so such a
// name names no file the user has.
std::filesystem::path nativePath(const std::string& bytes) {
    const std::wstring wide = widenUtf8(bytes);
    // Without long-path support a full path of MAX_PATH units or more is refused by the file API
    // unless it is given in the extended-length form, which the system takes as it is: it is made
    // full first, resolving "." and ".." and turning "/" into "\\" as the system would.
    if (wide.empty() || wide.find(L'\0') != std::wstring::npos)
        return std::filesystem::path(wide);
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed < MAX_PATH)
        return std::filesystem::path(wide);
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return std::filesystem::path(wide);
    full.resize(length);
    return std::filesystem::path(extendedLengthPath(full));
}

#else

std::filesystem::path nativePath(const std::string& bytes) { return std::filesystem::path(bytes); }

#endif

} // namespace kv
