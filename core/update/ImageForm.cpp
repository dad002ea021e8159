/*
 * Implements the plain form, where the image file is the partition image itself, so partition
 * offsets are file offsets. Footprint tells the journal which file bytes a change overwrites, and
 * PlainWriter puts the new bytes at the same offsets and then sets the new length.
 */
#include "core/update/ImageForm.h"

namespace vantrel::update {

namespace {

class PlainWriter : public ChangeWriter {
public:
    PlainWriter(UpdateFile& file, const ChangeSet& changes) : file_(file), changes_(changes) {}
    Status Write(uint64_t offset, std::span<const uint8_t> bytes) override
    {
        return file_.WriteAt(offset, bytes.data(), bytes.size());
    }
    Status Finish() override
    {
        // With an unchanged length, only the stretches are written and the file size is left
        // alone.
        if (changes_.newLength == changes_.oldLength)
            return {};
        return file_.SetSize(changes_.newLength);
    }

private:
    UpdateFile& file_;
    const ChangeSet& changes_;
};

} // namespace

std::vector<FileStretch> PlainImageForm::Footprint(const ChangeSet& changes)
{
    std::vector<FileStretch> stretches;
    for (const Stretch& s : changes.stretches)
        stretches.push_back({s.offset, s.length});
    // A shorter image gives its tail up: what stood there is saved as well.
    if (changes.newLength < changes.oldLength) {
        uint64_t from = changes.newLength;
        // The tail starts after the last stretch if that stretch reaches past the new end, so the
        // two never overlap. Example: old 1000, new 600, last stretch [400,500) gives the tail
        // [600,1000).
        if (!stretches.empty() && stretches.back().offset + stretches.back().length > from)
            from = stretches.back().offset + stretches.back().length;
        if (from < changes.oldLength)
            stretches.push_back({from, changes.oldLength - from});
    }
    return stretches;
}

std::unique_ptr<ChangeWriter> PlainImageForm::Writer(const ChangeSet& changes, UpdateFile& file)
{
    return std::make_unique<PlainWriter>(file, changes);
}

} // namespace vantrel::update
