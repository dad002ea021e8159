#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/plan/PartitionLayout.h"
#include "core/read/DataInUse.h"
#include "core/read/ImageReader.h"
#include "core/read/SlotPadding.h"

namespace vantrel {

// One consistency check of an image and its result. `detail` says where it
// failed (empty when it passed).
struct ImageCheck {
    std::string name;
    bool passed = true;
    std::string detail;
    friend bool operator==(const ImageCheck&, const ImageCheck&) = default;
};

// What an image holds, whether it is consistent by the format's rules, and
// whether it is laid out exactly as the build lays it out: the second is a
// fact about the layout (another tool's, or one the build kept), not a fault.
struct ImageInspection {
    // The layout the build computes for the pieces and the tree found in the
    // image: what the placement checks compare the image with.
    PartitionLayout layout;
    uint32_t entries = 0;
    uint32_t files = 0;
    uint32_t directories = 0; // the root included
    uint64_t fileBytes = 0;   // the files' exact lengths added up
    uint64_t rawNamesSize = 0;
    // The format's rules: they decide whether the image is consistent.
    std::vector<ImageCheck> checks;
    // The build's own placement, rule by rule.
    std::vector<ImageCheck> placement;
    // The unused rooms between the pieces and the files' slots.
    std::vector<DataStretch> gaps;
    // Further facts, none of them a fault (a disc adds them).
    std::vector<std::string> notes;

    bool Consistent() const;
    // "Laid out as Vantrel lays out": every placement check holds.
    bool LaidOutAsBuilt() const;
    uint64_t GapBytes() const;
};

// The layout the build computes for the pieces and the tree the image holds.
PartitionLayout LayoutOfImage(const ImageReader& reader);

// Runs every check and finds the gaps. The files' slot padding is taken from
// `seen` when given and it saw every byte of the image, read otherwise; it
// is looked at last, once `seen` is finished, so that the inspection may run
// while the image's bytes are being shown to it. Fails only when the image
// cannot be read.
Result<ImageInspection> InspectImage(ImageReader& reader, const SlotPadding* seen = nullptr);

// The format's checks of the layout alone (the header, boot.bin, the FST
// and where they place everything, and whether the console can load the
// apploader and main.dol), reading no file's data: what an update relies
// on. The placement is not looked at.
Result<ImageInspection> InspectLayout(ImageReader& reader);

} // namespace vantrel
