#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/base/ByteOrder.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"
#include "core/plan/PartitionLayout.h"

namespace vantrel {

// Apploader 0x1BC0, main.dol 0x2F5A0, two files of 5 and 0x10000 bytes whose
// names take 12 bytes.
TEST(PartitionLayout, WorkedExample)
{
    const PartitionLayout l = ComputeLayout(0x1BC0, 0x2F5A0, 36, 12, 8 + 0x10000);
    EXPECT_EQ(0x20u, l.namesSize);
    EXPECT_EQ(0x100u, l.apploaderPad);
    EXPECT_EQ(0x4100u, l.dolOffset);
    EXPECT_EQ(0x60u, l.dolPad);
    EXPECT_EQ(0x33700u, l.fstOffset);
    EXPECT_EQ(0x48BCu, l.fstPad);
    EXPECT_EQ(0x38000u, l.dataStart);
    EXPECT_EQ(0x48008u, l.totalSize);
    EXPECT_EQ(0x50000u, l.clusterBytes);
    EXPECT_EQ(448u, l.estimateKiB);

    std::vector<uint8_t> header(format::header::kSize, 0xEE);
    std::vector<uint8_t> boot(format::boot::kSize, 0xEE);
    PatchPartitionHeader(header.data(), l);
    PatchBootBin(boot.data(), l);
    EXPECT_EQ(0x14000u, GetBE32(&header[0x2BC]));
    EXPECT_EQ(0x1040u, GetBE32(&boot[0x420]));
    EXPECT_EQ(0xCDC0u, GetBE32(&boot[0x424]));
    EXPECT_EQ(0x11u, GetBE32(&boot[0x428]));
    EXPECT_EQ(0x11u, GetBE32(&boot[0x42C]));
    // No other byte changes.
    for (size_t i = 0; i < header.size(); ++i) {
        if (i < 0x2BC || i >= 0x2C0) {
            ASSERT_EQ(0xEE, header[i]) << i;
        }
    }
    for (size_t i = 0; i < 0x420; ++i)
        ASSERT_EQ(0xEE, boot[i]) << i;
    for (size_t i = 0x430; i < boot.size(); ++i)
        ASSERT_EQ(0xEE, boot[i]) << i;
}

TEST(PartitionLayout, GapsAreNeverEmpty)
{
    // Apploader + 0x40 on a 256 boundary: a whole 256 bytes follow.
    PartitionLayout l = ComputeLayout(0x1BC0, 0x100, 12, 0, 0);
    EXPECT_EQ(256u, l.apploaderPad);
    EXPECT_EQ(0x4100u, l.dolOffset);
    // main.dol a multiple of 256: 256 zero bytes before the FST.
    EXPECT_EQ(256u, l.dolPad);
    EXPECT_EQ(0x4300u, l.fstOffset);

    // The name table ending on 0x8000: a whole 0x8000 of zeros follows.
    const uint64_t fstOffset = l.fstOffset;
    l = ComputeLayout(0x1BC0, 0x100, 0x8000 - fstOffset - 32, 32, 0);
    EXPECT_EQ(0x8000u, l.fstPad);
    EXPECT_EQ(0x10000u, l.dataStart);
    // With no file data the image ends with those zeros.
    EXPECT_EQ(l.dataStart, l.totalSize);
}

TEST(PartitionLayout, NameTableRoundsUpTo32)
{
    const struct {
        uint64_t raw, rounded;
    } cases[] = {{0, 0}, {1, 32}, {12, 32}, {32, 32}, {33, 64}, {64, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(c.rounded, ComputeLayout(0, 0, 12, c.raw, 0).namesSize) << c.raw;
}

TEST(PartitionLayout, ClustersCountWhole0x7C00Payloads)
{
    // totalSize = dataStart + dataSize; dataStart here is 0x8000.
    const PartitionLayout base = ComputeLayout(0, 0, 12, 0, 0);
    ASSERT_EQ(0x8000u, base.dataStart);
    const struct {
        uint64_t total, clusters;
    } cases[] = {{0x8000, 0x10000}, {0x7C00 * 2, 0x10000}, {0x7C00 * 2 + 1, 0x18000}};
    for (const auto& c : cases) {
        const PartitionLayout l = ComputeLayout(0, 0, 12, 0, c.total - base.dataStart);
        EXPECT_EQ(c.clusters, l.clusterBytes) << std::hex << c.total;
        EXPECT_EQ((c.clusters + 0x20000) >> 10, l.estimateKiB);
    }
}

TEST(PartitionLayout, FieldsMustFitTheir32Bits)
{
    // clusterBytes / 4 must fit in 32 bits: up to 16 GiB of clusters.
    const PartitionLayout base = ComputeLayout(0, 0, 12, 0, 0);
    const uint64_t fullClusters = (0x400000000ull / 0x8000 - 1) * 0x7C00; // the most clusters that fit
    EXPECT_TRUE(LayoutFitsFields(ComputeLayout(0, 0, 12, 0, fullClusters - base.dataStart)));
    EXPECT_FALSE(LayoutFitsFields(ComputeLayout(0, 0, 12, 0, fullClusters - base.dataStart + 1)));
}

TEST(PartitionLayout, RelocationShiftsFileEntriesOnly)
{
    std::vector<uint8_t> fst(format::fst::kCapacity, 0);
    // root (4 entries), file, directory, file
    const uint8_t entries[4][12] = {
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5},
        {1, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 4},
        {0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 8},
    };
    std::memcpy(fst.data(), entries, sizeof entries);
    PartitionLayout l;
    l.dataStart = 0x38000;
    RelocateFileEntries(fst.data(), l);
    EXPECT_EQ(0u, GetBE32(&fst[4]));       // root untouched
    EXPECT_EQ(0xE000u, GetBE32(&fst[16])); // file 1
    EXPECT_EQ(0u, GetBE32(&fst[28]));      // directory parentIndex untouched
    EXPECT_EQ(4u, GetBE32(&fst[32]));      // and its nextIndex
    EXPECT_EQ(0xE002u, GetBE32(&fst[40])); // file 3
    EXPECT_EQ(8u, GetBE32(&fst[44]));      // size untouched

    // An entry count of 0 leaves everything alone.
    std::vector<uint8_t> empty(format::fst::kCapacity, 0);
    empty[12] = 0;
    PutBE32(&empty[16], 7);
    RelocateFileEntries(empty.data(), l);
    EXPECT_EQ(7u, GetBE32(&empty[16]));
}

} // namespace vantrel
