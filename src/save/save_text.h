// The text of a save, as the tool holds it between inflating and deflating.
#pragma once

#include "common/bytes.h"

namespace kv {

// A decompressed save body, or any text read for repacking: plain bytes, no terminator. Growing it
// leaves the new bytes unzeroed, for zlib or a file read fills them at once.
using SaveText = UnzeroedBytes;

} // namespace kv
