#include "NameStatus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <thread>

namespace vantrel {

namespace {

// Below this many names a directory is examined by the calling thread alone:
// starting threads would cost more than they save.
constexpr size_t kNamesPerThread = 64;
// Names a thread takes at once, in the order given, so that neighbours on
// the disk are asked for together.
constexpr size_t kBatch = 16;

} // namespace

std::vector<NameStatus> StatNames(int dirFd, const std::vector<std::string>& names, unsigned threads)
{
    std::vector<NameStatus> statuses(names.size());
    std::atomic<size_t> nextBatch{0};
    auto work = [&] {
        for (;;) {
            const size_t first = nextBatch.fetch_add(kBatch, std::memory_order_relaxed);
            if (first >= names.size())
                return;
            for (size_t i = first; i < std::min(first + kBatch, names.size()); ++i) {
                if (::fstatat(dirFd, names[i].c_str(), &statuses[i].st, 0) != 0)
                    statuses[i].error = errno;
            }
        }
    };

    const size_t helpers = std::min<size_t>(std::max(threads, 1u), names.size() / kNamesPerThread + 1) - 1;
    std::vector<std::jthread> pool;
    for (size_t i = 0; i < helpers; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the threads there are (or this one alone) do the rest
        }
    }
    work();
    pool.clear(); // joins: every status is written
    return statuses;
}

} // namespace vantrel
