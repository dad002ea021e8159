// The kept layout on every platform: an old FST that lists the files out of
// listing order, so that the build writes one of them ahead of the walk's
// order, opened by its path; a file that outgrows its room; and the old
// offsets that must not be taken as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Fakes.h"
#include "core/base/ByteOrder.h"
#include "core/build/BuildOperation.h"
#include "core/messages/Messages.h"

namespace vantrel {

using testing::AllBytes;

namespace {

constexpr uint64_t kData = 0x20000; // where the partition data starts in the image

struct OldFile {
    std::string name;
    uint32_t offset, size;
};

// The old layout: main.dol at 0x2500, the FST at 0x2700 listing "b" (3 bytes
// at 0x8000), then "a" (5 bytes at 0x8008), unless other files are given.
struct Fixture : testing::BuildFixture {
    explicit Fixture(const std::vector<OldFile>& old = {{"b", 0x8000, 3}, {"a", 0x8008, 5}})
    {
        files.Add("partition.bin", 0x20000, 0x11);
        std::vector<uint8_t> fst((old.size() + 1) * 12);
        PutBE32(&fst[0], 0x01000000);
        PutBE32(&fst[8], static_cast<uint32_t>(old.size() + 1));
        for (size_t i = 0; i < old.size(); ++i) {
            PutBE32(&fst[(i + 1) * 12], static_cast<uint32_t>(fst.size() - (old.size() + 1) * 12));
            PutBE32(&fst[(i + 1) * 12 + 4], old[i].offset / 4);
            PutBE32(&fst[(i + 1) * 12 + 8], old[i].size);
        }
        for (const OldFile& file : old) {
            fst.insert(fst.end(), file.name.begin(), file.name.end());
            fst.push_back(0);
        }
        fst.resize((fst.size() + 3) / 4 * 4);
        // The names' offsets were taken before the names were added.
        uint32_t name = 0;
        for (size_t i = 0; i < old.size(); ++i) {
            PutBE32(&fst[(i + 1) * 12], name);
            name += static_cast<uint32_t>(old[i].name.size() + 1);
        }
        std::vector<uint8_t> boot(0x440, 0x22);
        PutBE32(&boot[0x420], 0x2500 / 4);
        PutBE32(&boot[0x424], 0x2700 / 4);
        PutBE32(&boot[0x428], static_cast<uint32_t>(fst.size() / 4));
        PutBE32(&boot[0x42C], static_cast<uint32_t>(fst.size() / 4));
        files.Add("boot.bin", boot);
        files.Add("bi2.bin", 0x2000, 0x33);
        files.Add("apploader.img", testing::LoadableApploader(0x50, 0x44));
        files.Add("main.dol", testing::LoadableDol(0x140, 0x55));
        files.Add("fst.bin", fst);
        inputs.keptFstPath = "fst.bin";
        Tree(5, 3);
    }
    void Tree(size_t a, size_t b) { Tree({{"a", a}, {"b", b}}); }
    // The tree: files at the root, in listing order, each of its own byte
    // ("a" of 0xAA, "b" of 0xBB).
    void Tree(const std::vector<std::pair<std::string, size_t>>& tree)
    {
        lister.dirs["S"].clear();
        uint8_t fill = 0xC0;
        for (const auto& [name, size] : tree) {
            fill = name == "a" ? 0xAA : name == "b" ? 0xBB : fill + 1;
            lister.dirs["S"].push_back(name + ":" + std::to_string(size));
            files.Add("S\\" + name, size, fill);
        }
        files.directoryIds["S"] = lister.IdOf("S");
    }
    // Every file of the image's FST holds, at the offset the FST gives, the
    // bytes of the file of its name, and every slot lies apart.
    void ExpectEveryFileInPlace()
    {
        const uint64_t fstAt = kData + uint64_t{At(kData + 0x424)} * 4;
        const uint32_t count = At(fstAt + 8);
        const uint64_t names = fstAt + uint64_t{count} * 12;
        std::vector<std::pair<uint64_t, uint64_t>> slots;
        for (uint32_t i = 1; i < count; ++i) {
            const uint64_t at = kData + uint64_t{At(fstAt + i * 12 + 4)} * 4;
            const uint32_t size = At(fstAt + i * 12 + 8);
            const std::string name(reinterpret_cast<const char*>(&Image()[names + (At(fstAt + i * 12) & 0xFFFFFF)]));
            const std::vector<uint8_t>& bytes = files.Bytes("S\\" + name);
            ASSERT_EQ(size, bytes.size()) << name;
            ASSERT_LE(at + size, Image().size()) << name;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Image().begin() + static_cast<std::ptrdiff_t>(at)))
                << name << " at " << at;
            if (size != 0)
                slots.emplace_back(at, at + (size + 3) / 4 * 4);
        }
        std::sort(slots.begin(), slots.end());
        for (size_t i = 1; i < slots.size(); ++i)
            EXPECT_LE(slots[i - 1].second, slots[i].first) << "slots over each other at " << slots[i].first;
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

// Old offsets that cannot be taken as they are: a file that had no bytes and
// now holds some yields to whatever grew over its place, and takes no place
// past the old data; the counts stay right.
TEST(KeptLayout, NoTwoPiecesShareAPlaceAndNothingLandsFarPastTheData)
{
    const struct {
        const char* what;
        std::vector<OldFile> old;
        std::vector<std::pair<std::string, size_t>> tree;
        uint32_t kept, moved, added, gone;
    } cases[] = {
        {"two files that had no bytes at one place, both holding some now",
         {{"b", 0x8000, 3}, {"e1", 0x8008, 0}, {"e2", 0x8008, 0}, {"a", 0x8010, 5}},
         {{"b", 3}, {"e1", 4}, {"e2", 4}, {"a", 5}},
         3,
         1,
         0,
         0},
        {"a file that had no bytes where the growing FST now reaches",
         {{"b", 0x8000, 3}, {"e", 0x2730, 0}},
         {{"b", 3}, {"e", 4}, {"n1", 1}, {"n2", 1}},
         1,
         1,
         2,
         0},
        {"a file that had no bytes, far past the old data",
         {{"b", 0x8000, 3}, {"e", 0x40000000, 0}},
         {{"b", 3}, {"e", 4}},
         1,
         1,
         0,
         0},
        {"a new empty file behind a last file that is gone",
         {{"b", 0x8000, 3}, {"a", 0x8008, 5}},
         {{"b", 3}, {"z", 0}},
         1,
         0,
         1,
         1},
    };
    for (const auto& c : cases) {
        Fixture f(c.old);
        f.Tree(c.tree);
        const BuildResult r = f.Run();
        ASSERT_EQ(r.outcome, BuildOutcome::Created) << c.what << ": " << f.host.Messages().front();
        f.ExpectEveryFileInPlace();
        EXPECT_LT(f.Image().size(), kData + 0x10000) << c.what;
        ASSERT_TRUE(r.kept) << c.what;
        EXPECT_EQ((std::vector<uint32_t>{c.kept, c.moved, c.added, c.gone}),
                  (std::vector<uint32_t>{r.kept->kept, r.kept->moved, r.kept->added, r.kept->gone}))
            << c.what;
    }
}

// boot.bin's pieces must lie inside the partition data the header gives, and
// the image must not replace the FST it keeps the layout of.
TEST(KeptLayout, RefusesPiecesPastTheDataAndTheFstAsOutput)
{
    Fixture far;
    std::vector<uint8_t> header(0x20000, 0x11);
    PutBE32(&header[0x2BC], 0x10000 / 4); // two clusters: 0xF800 bytes of data
    far.files.Add("partition.bin", header);
    std::vector<uint8_t> boot = far.files.Bytes("boot.bin");
    PutBE32(&boot[0x420], 0x10000 / 4);
    far.files.Add("boot.bin", boot);
    EXPECT_EQ(far.Run().outcome, BuildOutcome::Failed);
    EXPECT_EQ(far.host.Messages(),
              (std::vector<std::string>{"boot.bin: its main.dol offset (0x420) gives 0x10000, which reaches past the "
                                        "end of the partition data (0xf800 bytes, as the partition header gives it)"}));

    Fixture over;
    over.host.output = "fst.bin";
    EXPECT_EQ(over.Run().outcome, BuildOutcome::Failed);
    EXPECT_EQ(over.host.Messages(), (std::vector<std::string>{messages::OutputIsInput("fst.bin")}));
}

} // namespace
} // namespace vantrel
