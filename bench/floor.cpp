// The benchmark's floor: only the file reads, zlib calls and file writes that any implementation of
// each command must make, with no checks and no buffer zeroed that zlib fills anyway, in system calls
// with no buffering of their own. Like the tool, it backs up a file it writes over first (copied in
// pieces to a new file, flushed, renamed to NAME.bak, the folder flushed), writes a new file under a
// working name renamed into place once flushed, writes a save whole (header, body and zero fill in
// one write, as the tool does) and flushes the output to disk;
// KV_FLOOR_DURABILITY=flush leaves out the backup, and =none the flushes as well, so that their cost
// can be told apart. It is linked as the tool is (the C++ runtime static, stripped in Release).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSaveFileSize = 0x80000;
constexpr std::size_t kHeaderSize = 32;

// A buffer left uninitialised, or zeroed by calloc (which a fresh mapping gives without writing).
struct Buffer {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    Buffer() = default;
    Buffer(std::size_t n, bool zeroed)
        : data(static_cast<std::uint8_t*>(zeroed ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1))), size(n) {
        if (!data)
            std::exit(2);
    }
    Buffer(Buffer&& other) noexcept : data(other.data), size(other.size) { other.data = nullptr; }
    Buffer& operator=(Buffer&& other) noexcept {
        std::swap(data, other.data);
        std::swap(size, other.size);
        return *this;
    }
    ~Buffer() { std::free(data); }
};

[[noreturn]] void failed(const std::string& what) {
    std::perror(what.c_str());
    std::exit(2);
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote <= 0)
            failed(path);
        bytes += wrote;
        size -= std::size_t(wrote);
    }
}

Buffer readFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        failed(path);
    Buffer b(std::size_t(info.st_size), false);
    for (std::size_t done = 0; done < b.size;) {
        const ssize_t got = ::read(fd, b.data + done, b.size - done);
        if (got <= 0)
            failed(path);
        done += std::size_t(got);
    }
    ::close(fd);
    return b;
}

enum class Durability { None, Flush, Full };

Durability durability() {
    const char* setting = std::getenv("KV_FLOOR_DURABILITY");
    const std::string mode = setting ? setting : "full";
    return mode == "none" ? Durability::None : mode == "flush" ? Durability::Flush : Durability::Full;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The folder of `path` flushed, as after creating a name in it.
void flushFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes `size` bytes as the whole of `path`, flushed when asked. Flushed, a new file is written under
// a working name and renamed into place once it is on disk, so that it appears whole or not at all,
// and the folder flushed after the rename; an existing file is written in place.
void writeWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size, bool flush) {
    const bool created = !exists(path);
    const std::string working = flush && created ? path + "~new" : path;
    const int fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        failed(working);
    writeAll(fd, bytes, size, working);
    if (flush)
        ::fsync(fd);
    ::close(fd);
    if (working != path && ::rename(working.c_str(), path.c_str()) != 0)
        failed(working);
    if (flush && created)
        flushFolder(path);
}

// The backup the tool makes of a file it writes over: the file copied in pieces into a new file
// created where nothing stands, given its permissions, flushed, renamed to NAME.bak, and the folder
// flushed. Memory does not grow with the file.
void backUp(const std::string& path) {
    static std::uint8_t piece[256 << 10];
    const std::string fresh = path + ".bak.new";
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    if (from < 0 || to < 0 || ::fstat(from, &info) != 0 || ::fchmod(to, info.st_mode & 0777) != 0)
        failed(fresh);
    for (;;) {
        const ssize_t got = ::read(from, piece, sizeof piece);
        if (got <= 0)
            break;
        writeAll(to, piece, std::size_t(got), fresh);
    }
    ::fsync(to);
    ::close(to);
    ::close(from);
    if (::rename(fresh.c_str(), (path + ".bak").c_str()) != 0)
        failed(fresh);
    flushFolder(path);
}

// The output of a command: an existing file is backed up first.
void writeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    const Durability mode = durability();
    if (mode == Durability::Full && exists(path))
        backUp(path);
    writeWhole(path, bytes, size, mode != Durability::None);
}

std::uint32_t word(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// One uncompress of a save's body into a buffer of its declared size; the file is released.
Buffer inflateSave(Buffer file) {
    const bool bigEndian = word(file.data, false) != 21;
    Buffer text(word(file.data + 4, bigEndian), false);
    uLongf produced = uLongf(text.size);
    if (uncompress(text.data, &produced, file.data + kHeaderSize, word(file.data + 8, bigEndian)) != Z_OK) {
        std::fprintf(stderr, "uncompress failed\n");
        std::exit(2);
    }
    text.size = produced;
    return text;
}

// One compress2 at level 6 straight into a save's image, zeroed by calloc, and the image written
// whole; the text is released first. The header is written as it comes, the floor does not fill it.
void deflateSave(Buffer text, const std::string& path) {
    Buffer image(kSaveFileSize, true);
    uLongf c = kSaveFileSize - kHeaderSize;
    if (compress2(image.data + kHeaderSize, &c, text.data, uLong(text.size), 6) != Z_OK) {
        std::fprintf(stderr, "compress2 failed\n");
        std::exit(2);
    }
    text = Buffer();
    writeFile(path, image.data, kSaveFileSize);
}

} // namespace

// floor unpack SAVE | repack TEXT OUT | reset SAVE | convert CONSOLE PC
int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "unpack" && argc == 3) {
        Buffer text = inflateSave(readFile(argv[2]));
        writeFile(std::string(argv[2]) + ".xml", text.data, text.size);
    } else if (mode == "repack" && argc == 4) {
        deflateSave(readFile(argv[2]), argv[3]);
    } else if (mode == "reset" && argc == 3) {
        deflateSave(inflateSave(readFile(argv[2])), argv[2]);
    } else if (mode == "convert" && argc == 4) {
        // The PC save's body must be inflated to find its account line, then the console save's.
        { Buffer pcText = inflateSave(readFile(argv[3])); }
        deflateSave(inflateSave(readFile(argv[2])), argv[3]);
    } else {
        std::fprintf(stderr, "usage: kv_floor unpack SAVE | repack TEXT OUT | reset SAVE | convert CONSOLE PC\n");
        return 2;
    }
    return 0;
}
