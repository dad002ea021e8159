/*
 * Plans a whole disc image around one partition image and serves that plan through the output
 * interface. Both DiscForm::Plan and PlanDiscAround go through PlanFor, which refuses a boot.bin
 * without the Wii magic or with an FST of the root alone. It then asks PlanDiscFor for the layout
 * and the piece source for the disc's own header and region data, and builds the system area from
 * the two. PlannedDisc keeps that plan and system area and hands both to a DiscStreamWriter when
 * it wraps an output file.
 */
#include "DiscForm.h"

#include "DiscStreamWriter.h"
#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/read/LoadableSystemFiles.h"

namespace vantrel::disc {

using namespace format;

std::string PlannedDisc::Note() const
{
    // The size is rounded up to whole KiB: a disc of 1025 bytes gives (1025 + 1023) / 1024 = 2, so
    // "2k".
    return "a " + std::string(KindName(plan_.kind)) + " disc of " + std::to_string((plan_.discSize + 1023) / 1024) +
           "k, on " + DiscNeeded(plan_.discSize);
}

std::unique_ptr<OutputFile> PlannedDisc::Wrap(OutputFile& file) const
{
    return std::make_unique<DiscStreamWriter>(file, plan_, systemArea_);
}

std::optional<WrappedImage> PlannedDisc::Wrapping() const
{
    // The last value is true only when padding made the file larger than the disc's own bytes.
    return WrappedImage{KindName(plan_.kind), plan_.kind == DiscKind::Hashed, plan_.partitionOffset, plan_.fileSize,
                        plan_.fileSize > plan_.discSize};
}

Result<DiscPieces> DiscPieceFiles::Pieces(const uint8_t* boot) const
{
    return ReadDiscPieces(files_, paths_, boot);
}

Result<std::unique_ptr<PlannedOutput>> DiscForm::Plan(const PartitionLayout& layout, const uint8_t* header,
                                                      const uint8_t* boot) const
{
    // The partition image's length comes from the layout, so a build and `vantrel disc` meet the
    // same refusals in PlanFor.
    Result<std::unique_ptr<PlannedDisc>> planned = PlanFor(header, boot, ImageLength(layout));
    if (!planned)
        return planned.TakeFailure();
    return std::unique_ptr<PlannedOutput>(std::move(*planned));
}

Result<std::unique_ptr<PlannedDisc>> DiscForm::PlanFor(const uint8_t* header, const uint8_t* boot,
                                                       uint64_t imageSize) const
{
    if (boot::kWiiMagic.Get(boot) != boot::kWiiMagicValue)
        return Fail(FailureKind::Refused, bootName_ + " lacks the Wii magic " + Hex(boot::kWiiMagicValue) + " at " +
                                              Hex(boot::kWiiMagic.offset) + ": a disc is made only of a Wii partition");
    // The emulator and the disc tools take an FST of the root alone (no
    // name, so no closing NUL) for no file system at all.
    if (const uint64_t fstSize = boot::kFstSize.GetBytes(boot); fstSize <= fst::kEntrySize)
        return Fail(FailureKind::Refused, "the partition holds no file or directory (its FST is the root alone, " +
                                              Hex(fstSize) +
                                              " bytes): the emulator and the disc tools read no "
                                              "file system on such a disc; give the tree a file or a directory");
    // The plan comes before the pieces, so a header the disc cannot take is reported before any
    // failure to read the piece files.
    Result<DiscPlan> plan = PlanDiscFor(kind_, header, imageSize, pad_);
    if (!plan)
        return plan.TakeFailure();
    Result<DiscPieces> pieces = pieces_.Pieces(boot);
    if (!pieces)
        return pieces.TakeFailure();
    // The system area is built once here; the writer and the checks both start from this copy.
    return std::make_unique<PlannedDisc>(*plan, SystemArea(*pieces, *plan));
}

Result<std::unique_ptr<PlannedDisc>> PlanDiscAround(ImageReader& partition, DiscKind kind, bool pad)
{
    // The image is refused before any planning if it is incomplete or its system files would not
    // load. The PartitionPieces below holds only a pointer into partition.Bi2(), which is used
    // during PlanFor alone: the returned disc keeps its own system area.
    if (Status complete = partition.CheckFiles(); !complete)
        return complete.TakeFailure();
    if (Status loadable = CheckSystemFilesOf(partition); !loadable)
        return loadable.TakeFailure();
    const PartitionPieces pieces(partition.Bi2().data());
    const DiscForm form(kind, pad, "its boot.bin", pieces);
    return form.PlanFor(partition.Header().data(), partition.Boot().data(), partition.ImageSize());
}

} // namespace vantrel::disc
