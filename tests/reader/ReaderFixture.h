#pragma once
// Real inputs in temporary directories, built into images by the real build,
// for the tests of reading images back.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build/BuildOperation.h"

namespace vantrel::testing {

using Bytes = std::vector<uint8_t>;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// A parameterised case's test name: its `what` with everything but letters
// and digits turned into '_'.
struct NameFromWhat {
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    }
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
// `size` bytes of a pattern that differs from file to file.
Bytes Pattern(size_t size, uint8_t seed);

// An apploader whose header gives its length: 0x20 + `body` + `trailer`,
// loadable (entered where it is loaded).
Bytes Apploader(uint32_t body, uint32_t trailer);
// A main.dol of one text section of `size` bytes at file offset 0x100,
// loaded and entered at 0x80004000.
Bytes Dol(uint32_t size);

// Writes partition.bin, sys/boot.bin, sys/bi2.bin, sys/apploader.img and
// sys/main.dol into `dir`, and makes `dir`/files with the given entries:
// "a/b.txt:5" a file of 5 bytes (directories on the way made), "e/" an empty
// directory.
void MakeInputs(const std::string& dir, const Bytes& apploader, const Bytes& dol, const std::vector<std::string>& tree);

BuildInputs InputsIn(const std::string& dir);

// Runs the build into `image`; false (with the build's messages in `messages`)
// when it did not create the image.
bool BuildImage(const BuildInputs& inputs, const std::string& image, std::string& messages);
// The same, with the build's result.
BuildResult BuildInto(const BuildInputs& inputs, const std::string& image, std::string& messages);

// The image most cases start from, and its inputs (kept for the whole run).
// Its FST, in listing order:
//   0 root, 1 a.txt (5 bytes), 2 dir (nextIndex 4), 3 dir/b.bin (3 bytes), 4 z (0 bytes)
// with the names "a.txt", "dir", "b.bin", "z" at name offsets 0, 6, 10, 16.
// The apploader is 0x50 bytes and main.dol 0x140, so the FST lies at
// partition-data offset 0x2700 and the data area at 0x8000: a.txt's slot at
// 0x8000, b.bin's at 0x8008; the image is 0x2800C bytes.
struct BaseImage {
    std::string inputs; // the extracted layout
    Bytes image;
};
const BaseImage& Base();

// File offsets in the base image.
constexpr uint64_t kFst = 0x20000 + 0x2700;
constexpr uint64_t kNames = kFst + 5 * 12;
constexpr uint64_t Entry(uint32_t index)
{
    return kFst + index * 12;
}

void Put32(Bytes& image, uint64_t at, uint32_t value);
void PutText(Bytes& image, uint64_t at, const std::string& text);

} // namespace vantrel::testing
