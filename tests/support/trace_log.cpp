// The calls of an strace log, and searches over them.
#include "support/trace_log.h"

#include <cctype>

namespace kvsupport {

namespace {

// The C-escaped string that starts at `at` (on its opening quote), unescaped; `at` ends after it.
std::string quoted(const std::string& text, std::size_t& at) {
    // `at` enters on the opening quote, which the loop's first step skips. Reading stops at the
    // first quote that no backslash precedes, or at the end of the text.
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            value += text[at];
            continue;
        }
        const char c = text[++at];
        if (c == 'n')
            value += '\n';
        else if (c == 't')
            value += '\t';
        else if (c == 'r')
            value += '\r';
        else if (c >= '0' && c <= '7') {
            // An octal escape has one to three digits, so `\12` gives 1 * 8 + 2 = 10, a line feed.
            // The digit loop stops one past the last digit, and the step back lets the outer
            // loop's own increment land on the next character.
            int code = 0;
            for (int digits = 0; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits)
                code = code * 8 + (text[at++] - '0');
            --at;
            value += char(code);
        } else
            value += c;
    }
    // Steps over the closing quote, so that a caller scanning the arguments goes on behind the
    // string.
    ++at;
    return value;
}

// The file shown in angle brackets right at `at`, if any.
std::string angled(const std::string& text, std::size_t at) {
    if (at >= text.size() || text[at] != '<')
        return {};
    const std::size_t end = text.find('>', at);
    return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
}

} // namespace

std::vector<Call> parseTrace(const std::string& log, const std::filesystem::path& folder) {
    std::vector<Call> calls;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        // The name is looked for after the first space, behind the process id that strace -f puts
        // first. A line that opens its parenthesis before any space has no such prefix and is left
        // out.
        const std::size_t nameAt = line.find(' ');
        const std::size_t open = line.find('(');
        // The result follows the closing parenthesis, after spaces that strace adds to a short call to
        // bring its result to a column.
        const std::size_t result = line.rfind(" = ");
        // The last " = " is taken because written data may hold one too. The search back from it
        // skips the padding and must land on the closing parenthesis; otherwise the line is left
        // out.
        const std::size_t close = result == std::string::npos ? std::string::npos : line.find_last_not_of(' ', result);
        if (nameAt == std::string::npos || open == std::string::npos || close == std::string::npos ||
            line[close] != ')' || open < nameAt || close < open)
            continue;
        Call call;
        call.line = line;
        call.name = line.substr(nameAt + 1, open - nameAt - 1);
        call.name.erase(0, call.name.find_first_not_of(' '));
        const std::string args = line.substr(open + 1, close - open - 1);
        const std::string outcome = line.substr(result + 3);
        call.failed = outcome.starts_with("-");
        std::size_t digits = 0;
        while (digits < args.size() && std::isdigit(static_cast<unsigned char>(args[digits])))
            ++digits;
        // `3</tmp/a>, "x", 1` gives descriptor 3 and file /tmp/a. Arguments that start with no
        // digit, such as AT_FDCWD, leave `fd` at -1 and `file` empty.
        if (digits > 0) {
            call.fd = std::stoi(args.substr(0, digits));
            call.file = angled(args, digits);
        }
        if (call.name == "write" || call.name == "pwrite64") {
            std::size_t at = args.find('"');
            if (at != std::string::npos)
                call.data = quoted(args, at);
        } else if (call.name == "openat") {
            // The result `4</tmp/b>` gives descriptor 4, which replaces a folder descriptor read
            // from the arguments above. A failed open has a result starting with "-", so `made`
            // stays empty and `fd` keeps its earlier value.
            std::size_t digitsOut = 0;
            while (digitsOut < outcome.size() && std::isdigit(static_cast<unsigned char>(outcome[digitsOut])))
                ++digitsOut;
            call.made = angled(outcome, digitsOut);
            if (digitsOut > 0)
                call.fd = std::stoi(outcome.substr(0, digitsOut));
            std::size_t at = args.find('"');
            if (at != std::string::npos)
                call.named = quoted(args, at);
            call.creates = args.find("O_CREAT") != std::string::npos;
        } else if (call.name.starts_with("rename") || call.name.starts_with("unlink")) {
            // The new name (the name removed) is the last quoted argument, relative to the folder the
            // call names or to the working folder.
            std::string last;
            std::string base = folder.string();
            // Each string and each AT_FDCWD folder overwrites the one before, so the last of each
            // stays. With `AT_FDCWD</w>, "a", AT_FDCWD</w>, "b"` the name made is /w/b. Strings
            // are stepped over whole, so text inside a file name is not taken for a folder.
            for (std::size_t at = 0; at < args.size();) {
                if (args[at] == '"') {
                    last = quoted(args, at);
                } else if (args.compare(at, 9, "AT_FDCWD<") == 0) {
                    // AT_FDCWD has eight characters, which puts the opening bracket at `at + 8`.
                    base = angled(args, at + 8);
                    at += 9;
                } else {
                    ++at;
                }
            }
            // The parts are joined as text, with no normalising: "./b" below /w becomes /w/./b.
            call.made = last.starts_with("/") ? last : base + "/" + last;
        }
        // Failed calls are kept as well, so a check that needs the call to have succeeded must
        // look at `failed`.
        calls.push_back(call);
    }
    return calls;
}

// Goes by the name alone; whether the call succeeded is not looked at.
bool isFlush(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }

bool isChange(const Call& call) {
    return call.name == "write" || call.name == "pwrite64" || call.name == "writev" || call.name == "ftruncate";
}

std::string shown(const std::vector<Call>& calls, const std::filesystem::path& folder) {
    std::string text;
    for (const Call& call : calls)
        if (call.file.starts_with(folder.string()) || call.made.starts_with(folder.string()) ||
            call.line.find("write(1") != std::string::npos)
            text += "\n  " + call.line.substr(0, 160);
    return text;
}

// The range is half-open, and the bound on the size lets kNoCall as `to` mean the end of the log.
// As `from`, kNoCall gives an empty range, so a search that starts at a position not found finds
// nothing either.
std::size_t firstCall(const std::vector<Call>& calls, const CallMatch& matches, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < calls.size() && i < to; ++i)
        if (matches(calls[i]))
            return i;
    return kNoCall;
}

std::size_t lastCall(const std::vector<Call>& calls, const CallMatch& matches, std::size_t from, std::size_t to) {
    std::size_t found = kNoCall;
    for (std::size_t i = from; i < calls.size() && i < to; ++i)
        if (matches(calls[i]))
            found = i;
    return found;
}

// One call must be both a flush and a match for `on`. A `to` that came from a search without a
// result is kNoCall and widens the range to the end of the log, so test that position first.
bool flushedBetween(const std::vector<Call>& calls, const CallMatch& on, std::size_t from, std::size_t to) {
    return firstCall(
               calls, [&](const Call& call) { return isFlush(call) && on(call); }, from, to) != kNoCall;
}

} // namespace kvsupport
