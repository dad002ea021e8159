#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/Result.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageSource.h"
#include "core/system/UpdateFile.h"
#include "core/update/ChangeSet.h"

namespace vantrel::update {

// A stretch of the image file.
struct FileStretch {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Takes the new bytes of a change set in offset order and writes them into
// the image file, with whatever the form derives from them.
class ChangeWriter {
public:
    virtual ~ChangeWriter() = default;
    // `bytes` are the new bytes at partition-image `offset`, inside a
    // stretch of the change set, after every byte given before.
    virtual Status Write(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // Everything is given: writes what follows from it, and the file's new
    // length.
    virtual Status Finish() = 0;
};

// What the plain partition image is called, beside the disc forms.
inline constexpr const char* kPartitionImageForm = "partition image";

// What an image file holds a partition image as: the image itself, or a
// whole disc around it. It reads the partition image, and maps a change of
// it onto the file.
class ImageForm {
public:
    virtual ~ImageForm() = default;
    // "partition image", "hash-free disc", "hashed disc".
    virtual const char* Name() const = 0;
    // The partition image, as the form holds it, and its reader.
    virtual ImageSource& Partition() = 0;
    virtual ImageReader& Reader() = 0;
    // Refuses a change the form cannot hold (a disc grown past what a disc
    // holds), or that relies on what the file does not hold as it should
    // (a group of a hashed disc whose stored hashes do not match its data,
    // named), before anything is written.
    virtual Status Check(const ChangeSet& changes) = 0;
    // Every stretch of the file that the change writes, in offset order and
    // apart, and the file's length after it: what the journal saves first.
    virtual std::vector<FileStretch> Footprint(const ChangeSet& changes) = 0;
    virtual uint64_t NewFileLength(const ChangeSet& changes) = 0;
    // The writer of the change into `file`.
    virtual std::unique_ptr<ChangeWriter> Writer(const ChangeSet& changes, UpdateFile& file) = 0;
};

// The plain partition image: the file is the partition image.
class PlainImageForm : public ImageForm {
public:
    // `source` reads the file; `reader` its partition image.
    PlainImageForm(ImageSource& source, std::unique_ptr<ImageReader> reader)
        : source_(source), reader_(std::move(reader))
    {}
    const char* Name() const override { return kPartitionImageForm; }
    ImageSource& Partition() override { return source_; }
    ImageReader& Reader() override { return *reader_; }
    Status Check(const ChangeSet&) override { return {}; }
    std::vector<FileStretch> Footprint(const ChangeSet& changes) override;
    uint64_t NewFileLength(const ChangeSet& changes) override { return changes.newLength; }
    std::unique_ptr<ChangeWriter> Writer(const ChangeSet& changes, UpdateFile& file) override;

private:
    ImageSource& source_;
    std::unique_ptr<ImageReader> reader_;
};

} // namespace vantrel::update
