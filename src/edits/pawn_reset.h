// The online pawn reset: zeroing the three online pawn counters of a save's text.
#pragma once

#include "save/save_format.h"
#include "save/save_text.h"

#include <ostream>
#include <string>

namespace kv {

// Sets every value of mFavoritePawnNum, mBorrowPawnNum and mLentPawnNum in `text` to a run of '0'
// of the same length; the text keeps its length. A value is the bytes after the second double quote
// that follows the key, up to the next double quote. The keys are handled in that order; a key that
// does not occur prints one error line and ends the pass, keeping what earlier keys changed. A key
// with an occurrence that lacks its two quotes or its closing quote before the end of the text prints
// one error line naming the key; that occurrence is left as it is, and the pass goes on with the
// next key.
void zeroPawnCounters(SaveText& text, std::ostream& out);

// The ResetPawns command: zeroes the counters of the save at `path` and writes it back as a save
// for `platform` (to the name without a ".txt" or ".xml" ending, if it has one).
void resetOnlinePawns(const std::string& path, TargetPlatform platform, std::ostream& out);

} // namespace kv
