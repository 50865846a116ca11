// POSIX file names: the bytes are the name.
#include "platform/native_path.h"

namespace kv {

std::filesystem::path nativePath(const std::string& bytes) { return std::filesystem::path(bytes); }

} // namespace kv
