#pragma once
#include <string>
#include <vector>

// Files and directories for the Win32 platform tests, made through the Win32
// API under the scratch tree that run-with-links.sh prepares (and removes).
namespace vantrel::test {

// The scratch tree as a Windows path ("Z:\tmp\..."); empty when the tests were
// not started through run-with-links.sh.
std::string TestRoot();
// The drive letter ("Y:") mapped to an empty directory.
std::string EmptyDrive();

// A fresh directory under the scratch tree's "work" directory, named after
// the running test.
std::string MakeTestDirectory();

bool MakeDirectory(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& contents);
bool Exists(const std::string& path);

// The names FindFirstFileA / FindNextFileA return for "<dir>\*.*", in order.
std::vector<std::string> SystemListing(const std::string& directory);

} // namespace vantrel::test
