#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// How far the POSIX listing reads ahead of the writing pass: at most `files`
// files opened ahead and, once their pages are requested, `bytes` of their
// lengths (and always the next file), so that a tree not yet in memory is
// read with the disk's parallelism while memory stays small. `files` 0: one
// file at a time, nothing ahead.
struct ReadAhead {
    size_t files = 64;
    uint64_t bytes = uint64_t{24} << 20;

    static ReadAhead Off() { return ReadAhead{0, 0}; }
};

// The default, or Off when the environment variable VANTREL_READ_AHEAD is
// "off" (a switch for tests and comparisons).
ReadAhead ReadAheadFromEnvironment();

} // namespace vantrel
