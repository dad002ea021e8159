// Writes one of the benchmark's source trees and the list of its files in the
// order of the image's FST (paths separated by NUL bytes). Every name has a
// fixed width and only lower-case letters and digits, so that the order in
// which they are made is the listing order on every platform.
//
//   large    about 1 GiB in 200 files of mixed sizes, in 10 directories
//   small    100,000 files of 0 to 4095 bytes (some empty) in 10 x 10 directories
//   entries  262,143 entries below the root: 64 x 16 directories and 261,055
//            tiny files, which fills the FST's 262,144 entries exactly
//
// Prints "FILES BYTES" when done.
//
// Usage: make-tree large|small|entries DIR LIST
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A fixed-seed xorshift generator: the same trees on every run.
class Random {
public:
    uint64_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t Below(uint64_t n) { return Next() % n; }

private:
    uint64_t state_ = 0x56414E5452454CULL;
};

class TreeWriter {
public:
    explicit TreeWriter(std::FILE* list) : list_(list), buffer_(1 << 20) {}

    bool Directory(const std::string& path)
    {
        if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
            return true;
        std::perror(path.c_str());
        return false;
    }

    bool File(const std::string& path, const uint64_t length)
    {
        uint64_t size = length;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            return false;
        }
        bool ok = true;
        while (size > 0 && ok) {
            const size_t chunk = size < buffer_.size() ? static_cast<size_t>(size) : buffer_.size();
            for (size_t i = 0; i < chunk; i += 8) {
                const uint64_t v = random_.Next();
                std::memcpy(buffer_.data() + i, &v, chunk - i < 8 ? chunk - i : 8);
            }
            ok = ::write(fd, buffer_.data(), chunk) == static_cast<ssize_t>(chunk);
            size -= chunk;
        }
        if (::close(fd) != 0 || !ok) {
            std::perror(path.c_str());
            return false;
        }
        std::fwrite(path.c_str(), 1, path.size() + 1, list_);
        ++files_;
        bytes_ += length;
        return true;
    }

    Random& random() { return random_; }
    uint64_t files() const { return files_; }
    uint64_t bytes() const { return bytes_; }

private:
    std::FILE* list_;
    std::vector<char> buffer_;
    Random random_;
    uint64_t files_ = 0;
    uint64_t bytes_ = 0;
};

std::string Name(const char* prefix, unsigned number, int width)
{
    char name[32];
    std::snprintf(name, sizeof name, "%s%0*u", prefix, width, number);
    return name;
}

// 20 files of about 24 MiB, 60 of about 6 MiB and 120 of about 1.5 MiB, each
// length jittered and rarely a multiple of 4, shuffled over 10 directories.
bool Large(TreeWriter& w, const std::string& root)
{
    std::vector<uint64_t> sizes;
    const struct {
        int count;
        uint64_t mean;
    } groups[] = {{20, 24u << 20}, {60, 6u << 20}, {120, 3u << 19}};
    for (const auto& g : groups)
        for (int i = 0; i < g.count; ++i)
            sizes.push_back(g.mean / 2 + w.random().Below(g.mean) + 1 + w.random().Below(3));
    for (size_t i = sizes.size() - 1; i > 0; --i)
        std::swap(sizes[i], sizes[w.random().Below(i + 1)]);
    size_t next = 0;
    for (unsigned d = 0; d < 10; ++d) {
        const std::string dir = root + "/" + Name("d", d, 2);
        if (!w.Directory(dir))
            return false;
        for (unsigned f = 0; f < 20; ++f)
            if (!w.File(dir + "/" + Name("f", f, 3), sizes[next++]))
                return false;
    }
    return true;
}

bool Small(TreeWriter& w, const std::string& root)
{
    for (unsigned d = 0; d < 10; ++d) {
        const std::string dir = root + "/" + Name("d", d, 1);
        if (!w.Directory(dir))
            return false;
        for (unsigned s = 0; s < 10; ++s) {
            const std::string sub = dir + "/" + Name("s", s, 1);
            if (!w.Directory(sub))
                return false;
            for (unsigned f = 0; f < 1000; ++f) {
                const uint64_t size = w.random().Below(20) == 0 ? 0 : w.random().Below(4096);
                if (!w.File(sub + "/" + Name("f", f, 3), size))
                    return false;
            }
        }
    }
    return true;
}

bool Entries(TreeWriter& w, const std::string& root)
{
    constexpr unsigned kTop = 64, kSub = 16, kLeaves = kTop * kSub;
    constexpr unsigned kFiles = 262143 - kTop - kLeaves;
    unsigned leaf = 0;
    for (unsigned d = 0; d < kTop; ++d) {
        const std::string dir = root + "/" + Name("d", d, 2);
        if (!w.Directory(dir))
            return false;
        for (unsigned s = 0; s < kSub; ++s, ++leaf) {
            const std::string sub = dir + "/" + Name("s", s, 2);
            if (!w.Directory(sub))
                return false;
            const unsigned files = kFiles / kLeaves + (leaf < kFiles % kLeaves ? 1 : 0);
            for (unsigned f = 0; f < files; ++f)
                if (!w.File(sub + "/" + Name("f", f, 3), w.random().Below(64)))
                    return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make-tree large|small|entries DIR LIST\n");
        return 2;
    }
    const std::string mode = argv[1], root = argv[2];
    std::FILE* list = std::fopen(argv[3], "wb");
    if (!list) {
        std::perror(argv[3]);
        return 1;
    }
    TreeWriter w(list);
    bool ok = w.Directory(root);
    if (ok && mode == "large")
        ok = Large(w, root);
    else if (ok && mode == "small")
        ok = Small(w, root);
    else if (ok && mode == "entries")
        ok = Entries(w, root);
    else if (ok) {
        std::fprintf(stderr, "make-tree: unknown tree %s\n", mode.c_str());
        ok = false;
    }
    if (std::fclose(list) != 0)
        ok = false;
    if (ok)
        std::printf("%llu %llu\n", static_cast<unsigned long long>(w.files()),
                    static_cast<unsigned long long>(w.bytes()));
    return ok ? 0 : 1;
}
