// Conversions between texts and the byte buffers that fixtures, the tool and its results use.
#pragma once

#include "common/bytes.h"
#include "save/save_text.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kvsupport {

using kv::Bytes;

// The bytes of `text`, or a plain copy of any byte buffer (a kv::SaveText the tool returns, say).
Bytes toBytes(std::string_view text);
Bytes toBytes(std::span<const std::uint8_t> bytes);

// The tool's text buffer, for the kv functions that take or return one.
kv::SaveText toText(std::string_view text);
kv::SaveText toText(std::span<const std::uint8_t> bytes);

template <class Buffer>
std::string toString(const Buffer& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kvsupport
