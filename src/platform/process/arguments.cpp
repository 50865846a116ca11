// The program's arguments as UTF-8 byte strings.
#include "platform/process/arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#endif

namespace kv {

#ifdef _WIN32

namespace {

std::string toUtf8(const wchar_t* wide) {
    const int units = int(std::wcslen(wide));
    if (units == 0)
        return {};
    // Measures first, then fills a string of exactly that size: "Zoë" is 3 units and 4 bytes.
    // Passing the unit count instead of -1 keeps the terminating null out of the result.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, units, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

} // namespace

std::vector<std::string> programArguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // On failure the list is empty, without even the program name.
    if (wide == nullptr)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(toUtf8(wide[i]));
    // The pointers and their strings share one block, so this single call frees both, once every
    // argument has been copied.
    LocalFree(wide);
    return arguments;
}

#else

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

} // namespace kv
