// The benchmark's floor: only the file reads, zlib calls and file writes that any implementation of
// each command must make, with no checks and no buffer zeroed that zlib fills anyway. Like the tool,
// it backs up a file it writes over first (copied in pieces to a new file, flushed, renamed to
// NAME.bak) and flushes the output to disk; KV_FLOOR_DURABILITY=flush leaves out the backup, and =none
// the flushes as well, so that their cost can be told apart.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kSaveFileSize = 0x80000;
constexpr std::size_t kHeaderSize = 32;

struct Buffer {
    std::unique_ptr<std::uint8_t[]> data; // left uninitialised
    std::size_t size = 0;
};

Buffer allocate(std::size_t size) { return {std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size ? size : 1]), size}; }

Buffer readFile(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(2);
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    Buffer b = allocate(std::size_t(size));
    if (std::fread(b.data.get(), 1, b.size, f) != b.size) {
        std::perror(path);
        std::exit(2);
    }
    std::fclose(f);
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

// Writes `size` bytes and then `zeros` zero bytes as the whole of `path`, flushed when asked.
void writeWhole(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::size_t zeros, bool flush) {
    static const std::uint8_t kZeros[4096] = {};
    const bool created = !exists(path);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fwrite(bytes, 1, size, f);
    for (; zeros > 0;) {
        const std::size_t n = zeros < sizeof kZeros ? zeros : sizeof kZeros;
        std::fwrite(kZeros, 1, n, f);
        zeros -= n;
    }
    if (flush) {
        std::fflush(f);
        ::fsync(::fileno(f));
    }
    std::fclose(f);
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
    if (from < 0 || to < 0 || ::fstat(from, &info) != 0 || ::fchmod(to, info.st_mode & 0777) != 0) {
        std::perror(fresh.c_str());
        std::exit(2);
    }
    for (;;) {
        const ssize_t got = ::read(from, piece, sizeof piece);
        if (got <= 0)
            break;
        if (::write(to, piece, std::size_t(got)) != got) {
            std::perror(fresh.c_str());
            std::exit(2);
        }
    }
    ::fsync(to);
    ::close(to);
    ::close(from);
    if (::rename(fresh.c_str(), (path + ".bak").c_str()) != 0) {
        std::perror(fresh.c_str());
        std::exit(2);
    }
    flushFolder(path);
}

// The output of a command: an existing file is backed up first.
void writeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size, std::size_t zeros) {
    const Durability mode = durability();
    if (mode == Durability::Full && exists(path))
        backUp(path);
    writeWhole(path, bytes, size, zeros, mode != Durability::None);
}

std::uint32_t word(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// One uncompress of a save's body into a buffer of its declared size; the file is released.
Buffer inflateSave(Buffer file) {
    const bool bigEndian = word(file.data.get(), false) != 21;
    Buffer text = allocate(word(file.data.get() + 4, bigEndian));
    uLongf produced = uLongf(text.size);
    if (uncompress(text.data.get(), &produced, file.data.get() + kHeaderSize, word(file.data.get() + 8, bigEndian)) !=
        Z_OK) {
        std::fprintf(stderr, "uncompress failed\n");
        std::exit(2);
    }
    text.size = produced;
    return text;
}

// One compress2 at level 6 into a compressBound buffer, then header, body and zero fill written; the
// text is released. The header is written as it comes, the floor does not fill it.
void deflateSave(Buffer text, const std::string& path) {
    const uLong bound = compressBound(uLong(text.size));
    Buffer image = allocate(kHeaderSize + bound);
    uLongf c = bound;
    if (compress2(image.data.get() + kHeaderSize, &c, text.data.get(), uLong(text.size), 6) != Z_OK ||
        c > kSaveFileSize - kHeaderSize) {
        std::fprintf(stderr, "compress2 failed\n");
        std::exit(2);
    }
    text = Buffer();
    std::memset(image.data.get(), 0, kHeaderSize);
    writeFile(path, image.data.get(), kHeaderSize + c, kSaveFileSize - kHeaderSize - c);
}

} // namespace

// floor unpack SAVE | repack TEXT OUT | reset SAVE | convert CONSOLE PC
int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "unpack" && argc == 3) {
        Buffer text = inflateSave(readFile(argv[2]));
        writeFile(std::string(argv[2]) + ".xml", text.data.get(), text.size, 0);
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
