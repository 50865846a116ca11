// A lock of a whole file held by the test, as another run of the tool or a reader holds one.
#pragma once

#include "common/bytes.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kvtest {

// A lock of a whole file, held until released: exclusive, as another run of the tool takes it to
// write, or shared, as a reader takes it.
class HeldLock {
public:
    // Opens `path` for reading and writing and locks it whole without waiting; held() tells whether
    // both worked.
    explicit HeldLock(const std::filesystem::path& path, bool shared = false);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Whether the lock is held.
    bool held() const { return held_; }
    // Writes `bytes` as the whole file under the lock, as another run does; true when all went in.
    bool rewrite(const kv::Bytes& bytes);
    // Lets the lock go by closing the file; again does nothing.
    void release();

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
    bool held_ = false;
};

} // namespace kvtest
