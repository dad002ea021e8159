/*
 * Formats sizes and durations and draws a one-line progress bar on a terminal stream. Start sets
 * the total and draws at once. FileDone and BytesDone add to the counts and redraw at most every
 * 100 ms. Finish forces a last draw, ends the line and marks the bar inactive, so a repeated
 * Finish does nothing.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace vantrel::cli {

using Clock = std::chrono::steady_clock;

std::string HumanBytes(double bytes)
{
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Divides by 1024 until below 1024 or at TiB: 1536 bytes becomes "1.5 KiB", while plain bytes
    // show no decimals.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string HumanDuration(double seconds)
{
    // No rate yet gives NaN here, shown as "--:--".
    if (!std::isfinite(seconds) || seconds < 0)
        return "--:--";
    const long total = std::lround(seconds);
    char text[32];
    // Hours appear only from an hour up: 3725 seconds is "1:02:05", and 65 is "1:05".
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

void ProgressBar::Start(uint64_t totalBytes, bool countFiles)
{
    totalBytes_ = totalBytes;
    countFiles_ = countFiles;
    active_ = true;
    lastWidth_ = 0;
    start_ = Clock::now();
    Draw(true);
}

void ProgressBar::FileDone(uint64_t bytes)
{
    ++files_;
    doneBytes_ += bytes;
    Draw(false);
}

void ProgressBar::BytesDone(uint64_t bytes)
{
    doneBytes_ += bytes;
    Draw(false);
}

void ProgressBar::Finish()
{
    if (!active_)
        return;
    Draw(true);
    std::fputc('\n', out_);
    std::fflush(out_);
    active_ = false;
}

void ProgressBar::Draw(bool force)
{
    const Clock::time_point now = Clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;

    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? doneBytes_ / elapsed : 0;
    // A zero total counts as finished, which avoids dividing by zero and draws a full bar.
    const double fraction = totalBytes_ ? static_cast<double>(doneBytes_) / totalBytes_ : 1.0;
    const int width = 24;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    const double left = rate > 0 ? (totalBytes_ - doneBytes_) / rate : NAN;
    const std::string files = countFiles_ ? std::to_string(files_) + " files  " : "";
    char text[256];
    const int length =
        std::snprintf(text, sizeof text, "[%s] %3.0f%%  %s%s / %s  %s/s  %s left", bar.c_str(), fraction * 100,
                      files.c_str(), HumanBytes(doneBytes_).c_str(), HumanBytes(totalBytes_).c_str(),
                      HumanBytes(rate).c_str(), HumanDuration(left).c_str());
    // snprintf returns the length it would have needed, so the count is clamped to what the buffer
    // held; lastWidth_ must match the printed text.
    const size_t shown = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof text - 1);
    // Spaces over what is left of a longer line before: every console
    // understands them, not every one the escape that erases a line's end.
    std::fprintf(out_, "\r%s%*s", text, static_cast<int>(lastWidth_ > shown ? lastWidth_ - shown : 0), "");
    lastWidth_ = shown;
    std::fflush(out_);
}

} // namespace vantrel::cli
