// File names as the operating system wants them, from the byte strings the tool passes around.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The path named by `bytes`, the tool's own spelling of a file name (the command-line argument as
// given), of any length: the tool sets no limit of its own. On POSIX systems the bytes are the name.
// On Windows they are read as UTF-8 and the file is named by the UTF-16 text, so that the wide file
// API reaches every name a user can type; a name whose full path is MAX_PATH (260) units or longer
// is given in its extended-length form (see extendedLengthPath), which Windows opens whether or not
// long paths are enabled on the machine.
std::filesystem::path nativePath(const std::string& bytes);

#ifdef _WIN32
// The UTF-16 text of the UTF-8 `bytes`, for the wide Windows API; bytes that are no UTF-8 become
// U+FFFD.
std::wstring widenUtf8(std::string_view bytes);

// The extended-length ("\\?\") form of a full path such as GetFullPathNameW gives: "C:\x" becomes
// "\\?\C:\x" and "\\server\share\x" becomes "\\?\UNC\server\share\x". A path already in a
// "\\?\" or "\\.\" form, or not full, is returned as it is.
std::wstring extendedLengthPath(const std::wstring& fullPath);
#endif

} // namespace kv
