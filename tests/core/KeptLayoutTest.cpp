// The kept layout on every platform: an old FST that lists the files out of
// listing order, so that the build writes one of them ahead of the walk's
// order, opened by its path; and a file that outgrows its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Fakes.h"
#include "core/base/ByteOrder.h"
#include "core/build/BuildOperation.h"

namespace vantrel {

using testing::AllBytes;

namespace {

constexpr uint64_t kData = 0x20000; // where the partition data starts in the image

// The old layout: main.dol at 0x2500, the FST at 0x2700 listing "b" (3 bytes
// at 0x8000), then "a" (5 bytes at 0x8008).
struct Fixture : testing::BuildFixture {
    Fixture()
    {
        files.Add("partition.bin", 0x20000, 0x11);
        std::vector<uint8_t> boot(0x440, 0x22);
        PutBE32(&boot[0x420], 0x2500 / 4);
        PutBE32(&boot[0x424], 0x2700 / 4);
        PutBE32(&boot[0x428], 0x28 / 4);
        PutBE32(&boot[0x42C], 0x28 / 4);
        files.Add("boot.bin", boot);
        files.Add("bi2.bin", 0x2000, 0x33);
        files.Add("apploader.img", testing::LoadableApploader(0x50, 0x44));
        files.Add("main.dol", testing::LoadableDol(0x140, 0x55));
        std::vector<uint8_t> fst(0x28);
        const uint32_t entries[][3] = {{0x01000000, 0, 3}, {0, 0x8000 / 4, 3}, {2, 0x8008 / 4, 5}};
        for (size_t i = 0; i < 3; ++i)
            for (size_t f = 0; f < 3; ++f)
                PutBE32(&fst[i * 12 + f * 4], entries[i][f]);
        fst[0x24] = 'b';
        fst[0x26] = 'a';
        files.Add("fst.bin", fst);
        inputs.keptFstPath = "fst.bin";
        Tree(5, 3);
    }
    void Tree(size_t a, size_t b)
    {
        lister.dirs["S"] = {"a:" + std::to_string(a), "b:" + std::to_string(b)};
        files.Add("S\\a", a, 0xAA);
        files.Add("S\\b", b, 0xBB);
        files.directoryIds["S"] = lister.IdOf("S");
    }
};

TEST(KeptLayout, WritesAFileAheadOfTheWalkByItsPath)
{
    Fixture f;
    const BuildResult r = f.Run();
    ASSERT_EQ(r.outcome, BuildOutcome::Created) << f.host.Messages().front();
    // "a" comes first in the listing but second on the disc: it waits for
    // "b", then is opened by its path.
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8000, 3, 0xBB));
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8003, 5, 0));
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8008, 5, 0xAA));
    EXPECT_EQ(f.Image().size(), kData + 0x8010);
    // The FST keeps its place and its order: "b", then "a".
    EXPECT_EQ(f.At(kData + 0x2700 + 12 + 4), 0x8000u / 4);
    EXPECT_EQ(f.At(kData + 0x2700 + 24 + 4), 0x8008u / 4);
    EXPECT_EQ(std::count(f.files.opened.begin(), f.files.opened.end(), "S\\a"), 1);
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(r.kept->kept, 2u);
}

TEST(KeptLayout, AFileThatOutgrowsItsRoomMovesBehindTheLastByteInUse)
{
    Fixture f;
    f.Tree(5, 9);
    const BuildResult r = f.Run();
    ASSERT_EQ(r.outcome, BuildOutcome::Created) << f.host.Messages().front();
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8000, 8, 0)); // b's old room
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8008, 5, 0xAA));
    EXPECT_TRUE(AllBytes(f.Image(), kData + 0x8010, 9, 0xBB));
    EXPECT_EQ(f.At(kData + 0x2700 + 12 + 4), 0x8010u / 4);
    ASSERT_TRUE(r.kept);
    ASSERT_EQ(r.kept->moves.size(), 1u);
    EXPECT_EQ(r.kept->moves[0].path, "b");
    EXPECT_EQ(r.kept->moves[0].why, "it outgrew its room (0x8 bytes, up to 0x8008)");
}

// The writing pass's polls (after the sizing pass's 3): the start of S,
// after "a" (passed: its turn comes after "b"), after "a" written behind
// "b", after "b".
TEST(KeptLayout, ACancelKeepsTheImageUpToItsLastWholePiece)
{
    for (const auto& [poll, end] : {std::pair{5, kData + 0x2728}, std::pair{6, kData + 0x8010}}) {
        Fixture f;
        f.host.cancelAtPoll = poll;
        const BuildResult r = f.Run();
        EXPECT_EQ(r.outcome, BuildOutcome::Cancelled);
        EXPECT_EQ(f.Image().size(), end) << "cancelled at poll " << poll;
    }
}

} // namespace
} // namespace vantrel
