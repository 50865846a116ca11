// File names as the operating system wants them, from the byte strings the tool passes around.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The path named by `bytes`, the tool's own spelling of a file name (the command-line argument as
// given). On POSIX systems the bytes are the name; on Windows they are read as UTF-8 and the file is
// named by the UTF-16 text, so that the wide file API reaches every name a user can type.
std::filesystem::path nativePath(const std::string& bytes);

#ifdef _WIN32
// The UTF-16 text of the UTF-8 `bytes`, for the wide Windows API; bytes that are no UTF-8 become
// U+FFFD.
std::wstring widenUtf8(std::string_view bytes);
#endif

} // namespace kv
