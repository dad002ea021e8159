// The update in place against a machine that goes down at every sync it
// makes, each unsynced write kept or dropped sector by sector: whatever is
// left, recovery gives the old image byte for byte (or, once the update has
// ended, the new one), and a crash during recovery changes nothing of that.
#include <gtest/gtest.h>

#include "CrashFileSystem.h"
#include "core/build/BuildOperation.h"
#include "core/update/Journal.h"
#include "core/update/UpdateImage.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {
namespace {

using Bytes = std::vector<uint8_t>;

class MemoryOutput : public OutputFile {
public:
    explicit MemoryOutput(Bytes& bytes) : bytes_(bytes) {}
    Status Write(const uint8_t* data, size_t size) override
    {
        bytes_.insert(bytes_.end(), data, data + size);
        return {};
    }
    Status Flush() override { return {}; }
    Status Close() override { return {}; }

private:
    Bytes& bytes_;
};

class QuietHost : public UnattendedHost {
public:
    int cancelAtPoll = 0; // 0: never
    Status Poll() override { return ++polls == cancelAtPoll ? Status(Cancelled()) : Status(); }
    int polls = 0;
};

// The sample's image, as the build writes it.
const Bytes& SampleImage()
{
    static const Bytes image = [] {
        const std::string s = VANTREL_SAMPLE;
        BuildInputs inputs{s + "/partition.bin", s + "/sys/main.dol", s + "/sys/apploader.img",
                           s + "/files",         s + "/sys/bi2.bin",  s + "/sys/boot.bin"};
        Bytes bytes;
        MemoryOutput out(bytes);
        QuietHost host;
        PosixFileSystem files;
        PosixDirectoryLister lister;
        const BuildResult built = RunBuild(inputs, BuildEnvironment{host, files, lister, &out});
        EXPECT_EQ(built.outcome, BuildOutcome::Created);
        return bytes;
    }();
    return image;
}

Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

const std::string kImage = "/w/a.img";

// The image, and a folder that changes it: a file edited, one that outgrows
// its room, one added, one removed.
CrashFileSystem::Files Machine()
{
    return {{kImage, SampleImage()},
            {"/w/only/files/alpha.txt", Pattern(6, 1)},
            {"/w/only/files/banner.bin", Pattern(9000, 2)},
            {"/w/only/files/data/added.bin", Pattern(70000, 3)}};
}

Result<update::UpdateReport> Update(CrashFileSystem& files, int cancelAtPoll = 0)
{
    QuietHost host;
    host.cancelAtPoll = cancelAtPoll;
    JoiningLister lister;
    update::UpdateRequest request;
    request.imagePath = kImage;
    request.only = std::vector<std::string>{"alpha.txt", "banner.bin", "data/added.bin", "README.txt"};
    request.filesDir = "/w/only/files";
    request.systemDir = "/w/only";
    const update::FormOpener plain = [](ImageSource& source) -> Result<std::unique_ptr<update::ImageForm>> {
        Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(source);
        if (!reader)
            return reader.TakeFailure();
        return std::unique_ptr<update::ImageForm>(std::make_unique<update::PlainImageForm>(source, std::move(*reader)));
    };
    return update::UpdateImage(request, update::UpdateEnvironment{host, files, lister, plain});
}

bool HasJournal(const CrashFileSystem::Files& files)
{
    return files.count("/w/.a.img.vantrel-journal") != 0;
}

// The image after recovery from what a crash left.
Bytes Recovered(const CrashFileSystem::Files& left)
{
    CrashFileSystem after(left);
    const Result<update::Recovery> recovered = update::RecoverImage(after, kImage);
    EXPECT_TRUE(recovered) << recovered.failure().text;
    EXPECT_FALSE(HasJournal(after.Now()));
    return after.Now().at(kImage);
}

TEST(UpdateCrash, RecoveryGivesTheOldImageAfterACrashAtEverySync)
{
    CrashFileSystem whole(Machine());
    const Result<update::UpdateReport> done = Update(whole);
    ASSERT_TRUE(done) << done.failure().text;
    ASSERT_TRUE(done->changed);
    const Bytes& old = SampleImage();
    const Bytes updated = whole.Now().at(kImage);
    ASSERT_NE(updated, old);
    EXPECT_FALSE(HasJournal(whole.Now()));
    // The journal, its name, the image, the journal's removal.
    const int syncs = whole.Syncs();
    ASSERT_GE(syncs, 4);

    for (int crash = 1; crash <= syncs; ++crash) {
        for (uint32_t seed = 0; seed < 24; ++seed) {
            SCOPED_TRACE("crash at sync " + std::to_string(crash) + ", seed " + std::to_string(seed));
            CrashFileSystem files(Machine());
            files.CrashAtSync(crash);
            EXPECT_FALSE(Update(files)) << "the update ends with the machine";
            const CrashFileSystem::Files left = files.AfterCrash(seed);
            const Bytes image = Recovered(left);
            // Until the journal's removal is durable, the image is the old
            // one; at that last sync, either.
            if (crash < syncs)
                EXPECT_TRUE(image == old) << "recovery did not give the old image";
            else
                EXPECT_TRUE(image == old || image == updated);
            // Recovery itself cut short at each of its syncs: once more, the same.
            for (int again = 1; again <= 3; ++again) {
                CrashFileSystem recovering(left);
                recovering.CrashAtSync(again);
                (void)update::RecoverImage(recovering, kImage);
                EXPECT_TRUE(Recovered(recovering.AfterCrash(seed + 100)) == image)
                    << "a crash during recovery, at its sync " << again;
            }
        }
    }
}

// A cancel while the image is written puts it back at once; a journal that
// cannot find room is refused before anything is written.
TEST(UpdateCrash, ACancelPutsTheImageBackAndTooLittleRoomWritesNothing)
{
    CrashFileSystem cancelled(Machine());
    const Result<update::UpdateReport> stopped = Update(cancelled, 1);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(IsCancelled(stopped.failure())) << stopped.failure().text;
    EXPECT_TRUE(cancelled.Now().at(kImage) == SampleImage());
    EXPECT_FALSE(HasJournal(cancelled.Now()));

    CrashFileSystem cramped(Machine());
    cramped.freeSpace = 1000;
    const Result<update::UpdateReport> refused = Update(cramped);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.failure().text.find("too little room beside it for the journal"), std::string::npos)
        << refused.failure().text;
    EXPECT_TRUE(cramped.Now().at(kImage) == SampleImage());
    EXPECT_FALSE(HasJournal(cramped.Now()));
    EXPECT_EQ(cramped.Syncs(), 0);
}

} // namespace
} // namespace vantrel::testing
