#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/Result.h"
#include "core/messages/Messages.h"
#include "core/plan/PartitionLayout.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// An output that holds the partition image inside a whole disc image.
struct WrappedImage {
    const char* kind = "";        // what messages call the disc: "hash-free", "hashed"
    bool hashed = false;          // its data stored in clusters with hashes
    uint64_t partitionOffset = 0; // where the partition header lies in the output
    uint64_t bytes = 0;           // the output's length
    bool padded = false;          // padded past its data to the size of a disc
};

// What the build writes an image as, once its layout and its partition
// header and boot.bin are known: how many bytes it stores, what messages
// call it, and the writer that lays the partition image into the file.
class PlannedOutput {
public:
    virtual ~PlannedOutput() = default;
    // Bytes the output takes on a file system that keeps holes.
    virtual uint64_t StoredBytes() const = 0;
    // "partition file", "disc image".
    virtual const char* Noun() const = 0;
    // Words the size question adds after the size, if any.
    virtual std::string Note() const { return ""; }
    // Whether the file must be written at offsets (a regular file), rather
    // than front to back (any output).
    virtual bool Positional() const { return false; }
    // The writer that takes the partition image front to back and writes
    // this form of it into `file`, which must outlive it; none when the
    // image goes into `file` as it is. Closing the writer closes `file`.
    virtual std::unique_ptr<OutputFile> Wrap(OutputFile& /*file*/) const { return nullptr; }
    // What holds the partition image, when it is wrapped; none for the plain
    // image.
    virtual std::optional<WrappedImage> Wrapping() const { return std::nullopt; }
};

// A form of output the front end chooses for the build.
class OutputForm {
public:
    virtual ~OutputForm() = default;
    // Refuses what this form cannot hold, with the reason.
    virtual Result<std::unique_ptr<PlannedOutput>> Plan(const PartitionLayout& layout, const uint8_t* header,
                                                        const uint8_t* boot) const = 0;
};

// The partition image itself: what the build writes unless told otherwise.
class PlainImageForm : public OutputForm {
public:
    Result<std::unique_ptr<PlannedOutput>> Plan(const PartitionLayout& layout, const uint8_t* header,
                                                const uint8_t* boot) const override;
};

} // namespace vantrel
