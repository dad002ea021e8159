/*
 * Plans the plain partition image, ignoring the header and boot.bin and keeping the base class's
 * defaults: no wrapping writer, written front to back.
 */
#include "core/build/OutputForm.h"

namespace vantrel {

namespace {

class PlainImage : public PlannedOutput {
public:
    explicit PlainImage(uint64_t length) : length_(length) {}
    uint64_t StoredBytes() const override { return length_; }
    const char* Noun() const override { return messages::kPartitionFile; }

private:
    uint64_t length_;
};

} // namespace

Result<std::unique_ptr<PlannedOutput>> PlainImageForm::Plan(const PartitionLayout& layout, const uint8_t*,
                                                            const uint8_t*) const
{
    // Stores the layout's whole image length; this form never refuses a layout.
    return std::unique_ptr<PlannedOutput>(std::make_unique<PlainImage>(ImageLength(layout)));
}

} // namespace vantrel
