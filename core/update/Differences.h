#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "core/read/ImageSource.h"
#include "core/read/ImageWindow.h"
#include "core/system/FileSystem.h"
#include "core/update/ChangeSet.h"
#include "core/update/ImageForm.h"

namespace vantrel::update {

// What the build writes, compared with the partition image as it stood: the
// stretches that differ go into a change set. Past the old image's end only
// bytes that are not zero differ (the file grows with zeros).
// Only the stretches `coverage` covers count; it may be completed until the
// first byte is written (a plan is made before its writing).
class DiffingOutput : public OutputFile {
public:
    DiffingOutput(ImageSource& old, const Coverage& coverage, ChangeSet& changes)
        : old_(old), window_(old), coverage_(coverage), changes_(changes)
    {}

    Status Write(const uint8_t* data, size_t size) override;
    Status Flush() override { return {}; }
    Status Close() override;

private:
    Status Compare(uint64_t at, const uint8_t* data, size_t size);

    ImageSource& old_;
    ImageWindow window_;
    const Coverage& coverage_;
    ChangeSet& changes_;
    uint64_t written_ = 0;
};

// What the build writes once more: the bytes of the change set's stretches
// go to `writer`; every other byte that `coverage` covers must still be what
// the image holds, or the folder changed since it was compared (refused,
// naming the offset).
class PatchingOutput : public OutputFile {
public:
    PatchingOutput(ImageSource& old, const Coverage& coverage, const ChangeSet& changes, ChangeWriter& writer)
        : old_(old), window_(old), coverage_(coverage), changes_(changes), writer_(writer)
    {}

    Status Write(const uint8_t* data, size_t size) override;
    Status Flush() override { return {}; }
    Status Close() override;

private:
    // Checks that `size` bytes at `at` are what the image holds there.
    Status Same(uint64_t at, const uint8_t* data, size_t size);

    ImageSource& old_;
    ImageWindow window_;
    const Coverage& coverage_;
    const ChangeSet& changes_;
    ChangeWriter& writer_;
    size_t next_ = 0; // the first stretch not behind what was written
    uint64_t written_ = 0;
};

// Adds to `changes` the stretches where `mine` (at partition-image `offset`)
// differs from `theirs`.
void AddDifferences(ChangeSet& changes, uint64_t offset, const uint8_t* mine, const uint8_t* theirs, size_t size);

} // namespace vantrel::update
