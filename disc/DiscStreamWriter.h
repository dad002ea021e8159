#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiscImage.h"
#include "core/FileSystem.h"

namespace vantrel::disc {

// Takes the partition image front to back, as the build writes it, and
// writes the disc around it in the same pass: the system area first, then
// the partition data (plain: as it comes, small writes gathered; hashed: a
// group of 64 clusters at a time, their hash areas filled), and, at the end,
// the partition header once (a hashed disc's H3 table and TMD content hash
// are known only then). Its buffers are fixed: the header and two groups.
// While one group is filled, a second thread hashes the one before, cluster
// by cluster; when the filling is done first, this thread hashes what is
// left of it alongside, so that both cores are busy to the end.
class DiscStreamWriter : public OutputFile {
public:
    // Writes to `out`, which it then owns.
    DiscStreamWriter(std::unique_ptr<DiscOutput> out, const DiscPlan& plan, std::vector<uint8_t> systemArea);
    // Writes to `out`, which must outlive it.
    DiscStreamWriter(DiscOutput& out, const DiscPlan& plan, std::vector<uint8_t> systemArea);
    ~DiscStreamWriter() override;

    bool Write(const uint8_t* data, size_t size) override;
    // The rest of the cluster's data, the group's or the header's being filled.
    std::span<uint8_t> Room() override;
    bool Flush() override { return ok_; }
    // Writes what is buffered, the header and the disc's length, then closes.
    bool Close() override;
    std::string Reason() const override { return out_.Reason(); }

private:
    struct Group {
        std::vector<uint8_t> bytes;
        uint64_t index = 0;
        uint64_t filled = 0;  // partition data in it
        size_t clusters = 0;  // once handed over
        size_t claimed = 0;   // clusters taken to be hashed (under the mutex)
        size_t hashed = 0;    // and hashed (under the mutex)
        // Each cluster's H1 entry, written by the thread that hashed it.
        std::array<uint8_t, format::disc::kClustersPerGroup * format::disc::kDigestSize> h1{};
    };

    // Writes of a plain disc from this size on are not gathered.
    static constexpr size_t kWriteThrough = 256 * 1024;

    bool WriteOut(uint64_t offset, const uint8_t* data, size_t size);
    // Writes the gathered data of a plain disc.
    void FlushPlain();
    // Hands the group being filled over to be hashed; the other buffer is
    // filled next, once the group in it is complete and written.
    void SubmitGroup();
    // Hashes what is left of the oldest group handed over, waits for the
    // clusters the second thread took, completes its hashes and writes it.
    void CompleteOldest();
    // Takes the group's next cluster and hashes it, `lock` released meanwhile.
    void HashNext(Group& group, std::unique_lock<std::mutex>& lock);
    // The oldest group with clusters not yet taken (under the mutex).
    Group* Claimable();
    void StopWorker();
    void WorkerLoop();

    std::unique_ptr<DiscOutput> owned_;
    DiscOutput& out_;
    DiscPlan plan_;
    std::vector<uint8_t> systemArea_;
    std::vector<uint8_t> header_;
    Group groups_[2];
    Group* filling_ = &groups_[0];
    std::vector<uint8_t> h3_; // written by the second thread, read after it is idle
    uint64_t received_ = 0;   // bytes of the partition image
    uint64_t submitted_ = 0;  // groups handed over
    uint64_t clusters_ = 0;   // clusters handed over (hashed)
    bool ok_ = true;
    bool closed_ = false;

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Group*> queue_; // handed over and not yet written, oldest first (under the mutex)
    bool stopping_ = false;
};

} // namespace vantrel::disc
