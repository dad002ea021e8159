/*
 * Finds the scratch tree and the empty drive through environment variables. It then makes, writes,
 * tests and lists files with the ANSI Win32 calls, each helper reporting success as a bool or
 * returning the names found.
 */
#include "Win32TestTree.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

namespace vantrel::test {

std::string TestRoot()
{
    const char* root = std::getenv("VANTREL_TEST_ROOT");
    return root ? root : "";
}

std::string EmptyDrive()
{
    const char* drive = std::getenv("VANTREL_EMPTY_DRIVE");
    return drive ? drive : "";
}

std::string MakeTestDirectory()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized names such as "Cases/Suite" and "Test/0" contain slashes; turning them into
    // '_' keeps the whole name a single path component.
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::string path = TestRoot() + "\\work\\" + name;
    // The result is ignored, so a directory that already exists is reused and does not fail the
    // test.
    MakeDirectory(path);
    return path;
}

bool MakeDirectory(const std::string& path)
{
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool WriteWholeFile(const std::string& path, const std::string& contents)
{
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure, as well as a failed call.
    const bool ok = ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size();
    // The handle is closed even after a failed write, and both must succeed for true.
    return ::CloseHandle(file) && ok;
}

bool Exists(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> SystemListing(const std::string& directory)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    const HANDLE find = ::FindFirstFileA((directory + "\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(data.cFileName);
    while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return names;
}

} // namespace vantrel::test
