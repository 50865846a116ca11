// Process-wide settings: SIGXFSZ and SIGPIPE ignored on POSIX systems.
#include "platform/process.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace kv {

void prepareProcess() {
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace kv
