// Turning a Talvane console save into a PC save.
#pragma once

#include <ostream>
#include <string>

namespace kv {

// The Convert command. One of the two paths names a PC save (little-endian `version` 21; the second
// path is tried first), the other a console save. The PC save's account line (mSteamID, else
// mGalaxyID) is added as the last line inside the console text's closing "</class>", the online pawn
// counters are zeroed, and the result is written as a PC save over the PC save's path (to the name
// without a ".txt" or ".xml" ending, if it has one). Prints one error line and changes no file when a
// check fails.
void convertConsoleSave(const std::string& firstPath, const std::string& secondPath, std::ostream& out);

} // namespace kv
