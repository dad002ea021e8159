#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "core/FileSystem.h"

namespace vantrel::disc {

// Takes the partition image front to back, as the build writes it, and
// writes the disc around it in the same pass: the system area first, then
// the partition data (plain, or in clusters whose hash areas are filled a
// group of 64 clusters at a time), and, at the end, the partition header
// once (a hashed disc's H3 table and TMD content hash are known only then).
// Its buffers are fixed: the header and one group.
class DiscStreamWriter : public OutputFile {
public:
    // Writes to `out`, which it then owns.
    DiscStreamWriter(std::unique_ptr<DiscOutput> out, const DiscPlan& plan, std::vector<uint8_t> systemArea);
    // Writes to `out`, which must outlive it.
    DiscStreamWriter(DiscOutput& out, const DiscPlan& plan, std::vector<uint8_t> systemArea);

    bool Write(const uint8_t* data, size_t size) override;
    bool Flush() override { return ok_; }
    // Writes what is buffered, the header and the disc's length, then closes.
    bool Close() override;
    std::string Reason() const override { return out_.Reason(); }

private:
    bool WriteOut(uint64_t offset, const uint8_t* data, size_t size);
    // Writes the group held in the buffer (hashed first on a hashed disc).
    void WriteGroup();

    std::unique_ptr<DiscOutput> owned_;
    DiscOutput& out_;
    DiscPlan plan_;
    std::vector<uint8_t> systemArea_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> group_;
    std::vector<uint8_t> h3_;
    uint64_t received_ = 0; // bytes of the partition image
    uint64_t filled_ = 0;   // partition data in the group buffer
    uint64_t groups_ = 0;   // groups written
    uint64_t clusters_ = 0; // clusters written (hashed)
    bool ok_ = true;
    bool closed_ = false;
};

} // namespace vantrel::disc
