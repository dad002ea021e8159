// The read/write baseline: concatenates the files named in LIST (paths
// separated by NUL bytes) into OUT through one 1 MiB buffer. With --pad4 each
// file is followed by zero bytes up to a multiple of 4, as the image's file
// slots are, so that the result can be compared with an image's data area.
//
// Usage: concat LIST OUT [--pad4]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "WriteAll.h"

int main(int argc, char** argv)
{
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--pad4") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: concat LIST OUT [--pad4]\n");
        return 2;
    }
    const bool pad4 = argc == 4;
    std::FILE* list = std::fopen(argv[1], "rb");
    if (!list) {
        std::perror(argv[1]);
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    char* path = nullptr;
    size_t pathCapacity = 0;
    int status = 0;
    while (::getdelim(&path, &pathCapacity, '\0', list) > 0) {
        const int in = ::open(path, O_RDONLY);
        if (in < 0) {
            std::perror(path);
            status = 1;
            break;
        }
        size_t copied = 0;
        ssize_t got;
        while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
            if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) {
                std::perror(argv[2]);
                status = 1;
                break;
            }
            copied += static_cast<size_t>(got);
        }
        ::close(in);
        if (got < 0 || status != 0) {
            status = 1;
            break;
        }
        static const char zeros[4] = {};
        if (pad4 && copied % 4 != 0 && !WriteAll(out, zeros, 4 - copied % 4)) {
            status = 1;
            break;
        }
    }
    std::free(path);
    std::fclose(list);
    if (::close(out) != 0)
        status = 1;
    return status;
}
