// Touches the given amount of memory and lets it go, so that the next
// program's first writes find pages the machine already holds.
//
// On a virtual machine that hands freed memory back to its host (free page
// reporting, about two seconds after it is freed), a write into a page the
// host took back costs a fault on the host: the first gigabyte written to
// /dev/shm a few seconds after another was removed took 1 to 3 s where it
// takes 0.4 s right after. Which tools of a round pay it depends on what ran
// before them; touched just before every timed run, the memory they write
// into is held alike for all of them.
//
// Usage: prefault MIB
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

int main(int argc, char** argv)
{
    const long mib = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: prefault MIB\n");
        return 2;
    }
    const size_t bytes = static_cast<size_t>(mib) << 20;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("prefault: mmap");
        return 1;
    }
    ::munmap(memory, bytes);
    return 0;
}
