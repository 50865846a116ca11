// Whole-file reads and writes: the one place that opens files.
#pragma once

#include "common/bytes.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace kv {

// Reads the file at `path` whole. Prints one error line and returns nothing when the file cannot be
// opened (or is a directory), cannot be read whole, or is 4 GiB or larger.
std::optional<UnzeroedBytes> readWholeFile(const std::string& path, std::ostream& out);

// Writes `bytes` as the whole content of `path`, creating or truncating it. Prints one error line and
// returns false when the file cannot be opened, or when writing or closing it fails.
bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::ostream& out);

} // namespace kv
