#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

// The undo journal of an update in place: before any byte of an image is
// overwritten, what stood there is saved beside it and made durable; the
// image is then written and made durable; then the journal goes. An update
// cut short at any moment leaves the image and a journal that puts it back.
//
// The file: a header (magic, the image's identity and length before the
// update), the records (offset, length, the bytes that stood there), and a
// trailer (magic, the records' count, a checksum of everything before it).
// A journal whose trailer or checksum does not hold was cut short while it
// was written, before the image was touched.
namespace vantrel::update {

// Where the journal of the image at `path` is kept.
std::string JournalPath(FileSystem& files, const std::string& path);

// Writes a journal, record by record.
class JournalWriter {
public:
    // Creates the journal at `path` (which must not exist) for an image of
    // this identity and length.
    static Result<std::unique_ptr<JournalWriter>> Create(FileSystem& files, const std::string& path, FileIdentity image,
                                                         uint64_t imageSize);

    // Saves `size` bytes that stood at `offset` of the image; gives where
    // they lie in the journal.
    Result<uint64_t> Add(uint64_t offset, const uint8_t* bytes, uint64_t size);
    // Writes the trailer and makes the journal, and its name, durable.
    Status Commit();
    // Bytes of the image saved so far.
    uint64_t SavedBytes() const { return saved_; }
    // The journal itself, to read saved bytes back.
    UpdateFile& File() { return *file_; }
    const std::string& Path() const { return path_; }

private:
    JournalWriter(FileSystem& files, std::string path, std::unique_ptr<UpdateFile> file)
        : files_(files), path_(std::move(path)), file_(std::move(file))
    {}
    Status Append(const uint8_t* data, size_t size);

    FileSystem& files_;
    std::string path_;
    std::unique_ptr<UpdateFile> file_;
    uint64_t at_ = 0;
    uint64_t records_ = 0;
    uint64_t saved_ = 0;
    uint64_t checksum_;
};

// What became of an image's journal.
enum class Recovery {
    None,      // there was none
    Restored,  // the image is back as it was before the update cut short
    Discarded, // it was cut short itself, or belongs to another file: the image was not changed by it
};

// Puts `image`, held by the caller, back as the whole journal at
// `journalPath` says, and makes it durable; the journal stays.
Status PutImageBack(FileSystem& files, const std::string& journalPath, UpdateFile& image);

// Puts the image at `path` back as its journal (when there is one) says,
// and removes the journal. Refused while the update that writes it still
// runs (FailureKind::Changed: the image is held), or when the image cannot
// be written back (its reason).
Result<Recovery> RecoverImage(FileSystem& files, const std::string& path);

} // namespace vantrel::update
