// Process-wide settings: the three standard streams open, SIGXFSZ and SIGPIPE ignored on POSIX.
#include "platform/process/process.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace kv {

#ifdef _WIN32

namespace {

// Whether `handle` is one this process can use: GetFileType fails only for no handle at all.
bool usable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Gives the C runtime's descriptor `fd` and the standard handle `id` one handle on NUL, when either
// has none that works. A handle value left from the parent that names nothing here could otherwise be
// given to a file the tool opens, and the runtime's writes to the stream would then go into it.
bool openOnNul(int fd, DWORD id) {
    if (usable(GetStdHandle(id)) && usable(reinterpret_cast<HANDLE>(_get_osfhandle(fd))))
        return true;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null < 0)
        return false;
    const bool moved = null == fd || _dup2(null, fd) == 0;
    if (null != fd)
        _close(null);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return moved && usable(handle) && SetStdHandle(id, handle);
}

} // namespace

bool prepareProcess() {
    return openOnNul(0, STD_INPUT_HANDLE) && openOnNul(1, STD_OUTPUT_HANDLE) && openOnNul(2, STD_ERROR_HANDLE);
}

#else

bool prepareProcess() {
    // Each closed descriptor is the lowest free one when its turn comes, the ones below it being open,
    // so /dev/null opens as that very descriptor.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0)
                ::close(null);
            return false;
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

#endif

} // namespace kv
