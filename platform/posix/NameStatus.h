#pragma once
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vantrel {

// What the system says of one name in a directory, after links: its status,
// or the error number when it gave none.
struct NameStatus {
    struct stat st {};
    int error = 0;
};

// fstatat of every name relative to the open directory `dirFd`, in the order
// given, shared out among up to `threads` threads for a directory large
// enough to be worth it. Every thread has ended when it returns.
std::vector<NameStatus> StatNames(int dirFd, const std::vector<std::string>& names, unsigned threads);

} // namespace vantrel
