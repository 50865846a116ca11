// A zlib stream that is ended on every path out of the code that began it.
#pragma once

#include <zlib.h>

namespace kv {

// Owns the end of a stream begun with inflateInit or deflateInit: `end()` ends it once and gives
// zlib's result; if it was not called, the destructor ends it.
class ZlibStreamGuard {
public:
    using EndFunction = int (*)(z_streamp);

    ZlibStreamGuard(z_stream& stream, EndFunction endFunction) : stream_(stream), endFunction_(endFunction) {}
    ZlibStreamGuard(const ZlibStreamGuard&) = delete;
    ZlibStreamGuard& operator=(const ZlibStreamGuard&) = delete;
    ~ZlibStreamGuard() {
        if (active_)
            endFunction_(&stream_);
    }

    int end() {
        active_ = false;
        return endFunction_(&stream_);
    }

private:
    z_stream& stream_;
    EndFunction endFunction_;
    bool active_ = true;
};

} // namespace kv
