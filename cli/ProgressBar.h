#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel::cli {

// One line on a terminal: files and bytes done, rate and time left, redrawn
// at most ten times a second.
class ProgressBar {
public:
    explicit ProgressBar(std::FILE* terminal) : out_(terminal) {}

    // Without `countFiles` the line shows bytes only (BytesDone).
    void Start(uint64_t totalBytes, bool countFiles = true);
    void FileDone(uint64_t bytes);
    void BytesDone(uint64_t bytes);
    void Finish();

private:
    void Draw(bool force);

    std::FILE* out_;
    uint64_t totalBytes_ = 0;
    uint64_t doneBytes_ = 0;
    uint64_t files_ = 0;
    bool active_ = false;
    bool countFiles_ = true;
    size_t lastWidth_ = 0; // of the line drawn last
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// "12.3 MiB" style sizes, and "1:05" style durations.
std::string HumanBytes(double bytes);
std::string HumanDuration(double seconds);

} // namespace vantrel::cli
