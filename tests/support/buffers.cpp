// Conversions between texts and byte buffers.
#include "support/buffers.h"

namespace kvsupport {

// Both overloads go by the view's length, not by a terminator, so zero bytes inside are kept and
// an empty view gives an empty buffer.
Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
Bytes toBytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

kv::SaveText toText(std::string_view text) { return kv::SaveText(text.begin(), text.end()); }
kv::SaveText toText(std::span<const std::uint8_t> bytes) { return kv::SaveText(bytes.begin(), bytes.end()); }

} // namespace kvsupport
