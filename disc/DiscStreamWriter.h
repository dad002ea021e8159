#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiscImage.h"
#include "GroupHasher.h"
#include "core/system/FileSystem.h"

namespace vantrel::disc {

// Takes the partition image front to back, as the build writes it, and
// writes the disc around it in the same pass into a file written at offsets:
// the system area first, then the partition data (plain: as it comes, small
// writes gathered; hashed: a group of 64 clusters at a time, their hash
// areas filled by a GroupHasher), and, at the end, the partition header once
// (a hashed disc's H3 table and TMD content hash are known only then). Its
// buffers are fixed: the header and two groups.
//
// A partition image that stops short (a cancelled build) gives a disc that
// ends where its data ends, so that no reader takes the missing part for
// zeros.
class DiscStreamWriter : public OutputFile {
public:
    // Writes to `out`, a positional file that must outlive it.
    DiscStreamWriter(OutputFile& out, const DiscPlan& plan, std::vector<uint8_t> systemArea);

    Status Write(const uint8_t* data, size_t size) override;
    // The rest of the cluster's data, the group's or the header's being filled.
    std::span<uint8_t> Room() override;
    Status Flush() override;
    // Writes what is buffered, the header and the disc's length, then closes
    // `out`.
    Status Close() override;

private:
    // Writes of a plain disc from this size on are not gathered.
    static constexpr size_t kWriteThrough = 256 * 1024;

    Status WriteOut(uint64_t offset, const uint8_t* data, size_t size);
    // Writes the gathered data of a plain disc.
    Status FlushPlain();
    // Keeps the first failure: every later call gives it again.
    Status Failed(Status status);
    Status WriteHeader();

    OutputFile& out_;
    DiscPlan plan_;
    std::vector<uint8_t> systemArea_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> h3_;           // hashed: the H3 table, entry by entry as groups are written
    std::optional<GroupHasher> hasher_; // hashed: the groups being filled and hashed
    std::vector<uint8_t> gathered_;     // plain: the data gathered for one write
    uint64_t gatheredBytes_ = 0;
    uint64_t received_ = 0; // bytes of the partition image
    std::optional<Failure> failure_;
    bool closed_ = false;
};

} // namespace vantrel::disc
