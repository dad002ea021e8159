#pragma once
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
// While one group is filled, a second thread hashes the one before, so that
// hashing overlaps the copying.
class DiscStreamWriter : public OutputFile {
public:
    // Writes to `out`, which it then owns.
    DiscStreamWriter(std::unique_ptr<DiscOutput> out, const DiscPlan& plan, std::vector<uint8_t> systemArea);
    // Writes to `out`, which must outlive it.
    DiscStreamWriter(DiscOutput& out, const DiscPlan& plan, std::vector<uint8_t> systemArea);
    ~DiscStreamWriter() override;

    bool Write(const uint8_t* data, size_t size) override;
    bool Flush() override { return ok_; }
    // Writes what is buffered, the header and the disc's length, then closes.
    bool Close() override;
    std::string Reason() const override { return out_.Reason(); }

private:
    struct Group {
        std::vector<uint8_t> bytes;
        uint64_t index = 0;
        uint64_t filled = 0; // partition data in it
    };

    // Writes of a plain disc from this size on are not gathered.
    static constexpr size_t kWriteThrough = 256 * 1024;

    bool WriteOut(uint64_t offset, const uint8_t* data, size_t size);
    // Writes the gathered data of a plain disc.
    void FlushPlain();
    // Hands the group being filled to the second thread once it has hashed
    // the one before, which is then written; that one is filled next.
    void SubmitGroup();
    // Writes the group the second thread hashed last, once.
    void WriteHashed();
    // Waits until the second thread has nothing left to do.
    void WaitIdle();
    void StopWorker();
    void WorkerLoop();
    // Fills a group's hash areas and its H3 entry: on the second thread.
    void HashGroup(Group& group);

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
    Group* hashed_ = nullptr; // handed over and not yet written

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Group* pending_ = nullptr; // the group the second thread is to hash or hashing
    bool stopping_ = false;
};

} // namespace vantrel::disc
