/*
 * Keeps a journal of what an in-place update overwrites and uses it to put the image back.
 * JournalWriter writes a header naming the image file and its size, then one record per saved
 * stretch. Commit closes the journal with a trailer whose checksum covers every byte before it,
 * then syncs the file and its directory. ReadJournal accepts a journal only when its header,
 * trailer, checksum and record walk all agree. PutBack rewrites each record at its offset and
 * restores the old length, and RecoverImage applies a whole journal to the file it names and then
 * removes the journal.
 */
#include "core/update/Journal.h"

#include <algorithm>
#include <cstring>

#include "core/base/ByteOrder.h"

namespace vantrel::update {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'R', 'L', 'J', 'N', 'L', '1'};
constexpr char kEndMagic[8] = {'V', 'T', 'R', 'L', 'E', 'N', 'D', '1'};
// Every number is stored as 8 big-endian bytes. The header's volume and file are the FileIdentity
// of the image the journal was made for.
constexpr uint64_t kHeaderSize = 8 + 8 + 8 + 8; // magic, volume, file, image size
// Each record is this head followed by `length` bytes that stood at `offset` of the image file.
constexpr uint64_t kRecordHeadSize = 16;        // offset, length
// The checksum fills the last 8 bytes and covers everything before it, including the trailer's
// magic and record count.
constexpr uint64_t kTrailerSize = 8 + 8 + 8;    // magic, records, checksum
// Records are read and written back a piece at a time.
constexpr size_t kChunk = 1 << 20;

// 64-bit FNV-1a: a cut-short or damaged journal does not pass for a whole
// one.
constexpr uint64_t kChecksumStart = 0xcbf29ce484222325ull;
// Folds `size` bytes into a running sum, so a journal can be summed piece by piece as it is
// written or read; the sum starts from kChecksumStart.
uint64_t Checksum(uint64_t sum, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        sum = (sum ^ data[i]) * 0x100000001b3ull;
    return sum;
}

// Reads all of `size` bytes at `offset` of the journal.
Status ReadExactly(InputFile& file, uint64_t offset, uint8_t* buffer, size_t size)
{
    while (size > 0) {
        Result<size_t> got = file.ReadAt(offset, buffer, size);
        if (!got)
            return got.TakeFailure();
        // A 0 before every byte has arrived means the file is shorter than its own numbers say,
        // which counts as Corrupt, the same as a journal cut short.
        if (*got == 0)
            return Fail(FailureKind::Corrupt, "it ends early");
        offset += *got;
        buffer += *got;
        size -= *got;
    }
    return {};
}

// A journal as read: whole, or not.
struct JournalView {
    FileIdentity image;
    uint64_t imageSize = 0;
    uint64_t recordsEnd = 0; // where the trailer starts
};

// Checks the journal whole: its header, every record inside it, its
// trailer and its checksum. A failure of kind Corrupt says it was cut short.
Result<JournalView> ReadJournal(InputFile& file, uint64_t length, std::vector<uint8_t>& buffer)
{
    // Every shape fault here and below is Corrupt, so RecoverImage discards such a journal rather
    // than stopping.
    if (length < kHeaderSize + kTrailerSize)
        return Fail(FailureKind::Corrupt, "it is shorter than its header and trailer");
    uint8_t header[kHeaderSize], trailer[kTrailerSize];
    if (Status read = ReadExactly(file, 0, header, sizeof header); !read)
        return read.TakeFailure();
    if (Status read = ReadExactly(file, length - kTrailerSize, trailer, sizeof trailer); !read)
        return read.TakeFailure();
    if (std::memcmp(header, kMagic, 8) != 0 || std::memcmp(trailer, kEndMagic, 8) != 0)
        return Fail(FailureKind::Corrupt, "its header or trailer is missing");
    // Example: a 32-byte header and one record of 100 bytes give recordsEnd 148 and a file length
    // of 172.
    JournalView view{{GetBE64(header + 8), GetBE64(header + 16)}, GetBE64(header + 24), length - kTrailerSize};
    // The checksum covers everything before it; the records must fill the
    // space between header and trailer.
    uint64_t sum = kChecksumStart;
    // Summed in kChunk pieces through `buffer`, which must hold kChunk bytes. The last 8 bytes,
    // the stored sum itself, are left out.
    for (uint64_t at = 0; at < length - 8;) {
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunk, length - 8 - at));
        if (Status read = ReadExactly(file, at, buffer.data(), size); !read)
            return read.TakeFailure();
        sum = Checksum(sum, buffer.data(), size);
        at += size;
    }
    if (sum != GetBE64(trailer + 16))
        return Fail(FailureKind::Corrupt, "its checksum does not match");
    uint64_t records = 0;
    // Walks the records by their length fields without reading their bytes; the walk must land
    // exactly on recordsEnd.
    for (uint64_t at = kHeaderSize; at < view.recordsEnd; ++records) {
        uint8_t head[kRecordHeadSize];
        // Checked first, so that recordsEnd - at - kRecordHeadSize below cannot go below zero.
        if (view.recordsEnd - at < kRecordHeadSize)
            return Fail(FailureKind::Corrupt, "a record is cut short");
        if (Status read = ReadExactly(file, at, head, sizeof head); !read)
            return read.TakeFailure();
        const uint64_t size = GetBE64(head + 8);
        // Comparing the length against the space left, rather than adding it to `at`, keeps a huge
        // length field from wrapping around.
        if (size > view.recordsEnd - at - kRecordHeadSize)
            return Fail(FailureKind::Corrupt, "a record is cut short");
        at += kRecordHeadSize + size;
    }
    if (records != GetBE64(trailer + 8))
        return Fail(FailureKind::Corrupt, "it holds another number of records than it says");
    return view;
}

// Writes every record back into the image, then its length.
Status PutBack(InputFile& journal, const JournalView& view, UpdateFile& image, std::vector<uint8_t>& buffer)
{
    // Relies on ReadJournal having accepted this journal, because record bounds are not checked
    // again here.
    for (uint64_t at = kHeaderSize; at < view.recordsEnd;) {
        uint8_t head[kRecordHeadSize];
        if (Status read = ReadExactly(journal, at, head, sizeof head); !read)
            return read;
        const uint64_t offset = GetBE64(head), size = GetBE64(head + 8);
        at += kRecordHeadSize;
        // Copied in kChunk pieces through `buffer`, so memory use stays at one chunk whatever a
        // record's length.
        for (uint64_t done = 0; done < size;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
            if (Status read = ReadExactly(journal, at + done, buffer.data(), chunk); !read)
                return read;
            if (Status written = image.WriteAt(offset + done, buffer.data(), chunk); !written)
                return written;
            done += chunk;
        }
        at += size;
    }
    // Done last: a grown image is cut back to the length in the header, while writes past a shrunk
    // image's end have already lengthened it.
    return image.SetSize(view.imageSize);
}

} // namespace

// Neither checks the journal's stored identity against the image nor removes the journal; it only
// returns once the restored bytes are synced.
Status PutImageBack(FileSystem& files, const std::string& journalPath, UpdateFile& image)
{
    Result<std::unique_ptr<InputFile>> journal = files.OpenRead(journalPath);
    if (!journal)
        return journal.TakeFailure();
    Result<uint64_t> length = (*journal)->Length();
    if (!length)
        return length.TakeFailure();
    std::vector<uint8_t> buffer(kChunk);
    Result<JournalView> view = ReadJournal(**journal, *length, buffer);
    if (!view)
        return view.TakeFailure();
    if (Status back = PutBack(**journal, *view, image, buffer); !back)
        return back;
    return image.Sync();
}

std::string JournalPath(FileSystem& files, const std::string& path)
{
    // The journal sits beside the image, named "." + the image's name + this suffix.
    return files.Beside(path, ".vantrel-journal");
}

Result<std::unique_ptr<JournalWriter>> JournalWriter::Create(FileSystem& files, const std::string& path,
                                                             FileIdentity image, uint64_t imageSize)
{
    Result<std::unique_ptr<UpdateFile>> file = files.CreateNew(path);
    if (!file)
        return file.TakeFailure();
    std::unique_ptr<JournalWriter> writer(new JournalWriter(files, path, std::move(*file)));
    writer->checksum_ = kChecksumStart;
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, 8);
    PutBE64(header + 8, image.volume);
    PutBE64(header + 16, image.file);
    PutBE64(header + 24, imageSize);
    // The header goes through Append, so the checksum counts it from the start.
    if (Status written = writer->Append(header, sizeof header); !written)
        return written.TakeFailure();
    return writer;
}

Status JournalWriter::Append(const uint8_t* data, size_t size)
{
    // On a failed write, neither at_ nor the checksum moves, so the sum covers only writes that
    // succeeded.
    if (Status written = file_->WriteAt(at_, data, size); !written)
        return written;
    checksum_ = Checksum(checksum_, data, size);
    at_ += size;
    return {};
}

Result<uint64_t> JournalWriter::Add(uint64_t offset, const uint8_t* bytes, uint64_t size)
{
    uint8_t head[kRecordHeadSize];
    PutBE64(head, offset);
    PutBE64(head + 8, size);
    if (Status written = Append(head, sizeof head); !written)
        return written.TakeFailure();
    // Returns where the saved bytes start in the journal, just past the record's head; saved_
    // totals the bytes saved.
    const uint64_t at = at_;
    if (Status written = Append(bytes, static_cast<size_t>(size)); !written)
        return written.TakeFailure();
    ++records_;
    saved_ += size;
    return at;
}

Status JournalWriter::Commit()
{
    uint8_t trailer[kTrailerSize];
    std::memcpy(trailer, kEndMagic, 8);
    PutBE64(trailer + 8, records_);
    // The magic and record count go through Append so the checksum covers them. The checksum
    // itself is written without being folded in, and at_ does not move past it.
    if (Status written = Append(trailer, 16); !written)
        return written;
    PutBE64(trailer + 16, checksum_);
    if (Status written = file_->WriteAt(at_, trailer + 16, 8); !written)
        return written;
    // A commit is whole only once the journal's bytes and its name in the directory are both on
    // the storage; a journal cut short before that fails its checks and is discarded.
    if (Status synced = file_->Sync(); !synced)
        return synced;
    return files_.SyncDirectory(files_.ParentDirectory(path_));
}

Result<Recovery> RecoverImage(FileSystem& files, const std::string& path)
{
    const std::string journalPath = JournalPath(files, path);
    // No journal means no update was cut short.
    if (files.Kind(journalPath) == PathKind::Missing)
        return Recovery::None;
    // The image is opened for update first, which holds it against any other update while the
    // journal is read and applied; FailureKind::Changed means another update holds it now.
    Result<std::unique_ptr<UpdateFile>> image = files.OpenForUpdate(path);
    if (!image) {
        if (image.failure().kind == FailureKind::Changed)
            return Fail(FailureKind::Changed, "it is being updated (" + image.failure().text + ")");
        return Fail(image.failure().kind,
                    "an update of it was cut short, and it cannot be put back as it was: " + image.failure().text);
    }
    Result<std::unique_ptr<InputFile>> journal = files.OpenRead(journalPath);
    if (!journal)
        return Fail(FailureKind::Unreadable, "cannot read the journal " + journalPath + ": " + journal.failure().text);
    Result<uint64_t> length = (*journal)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, "cannot read the journal " + journalPath + ": " + length.failure().text);
    std::vector<uint8_t> buffer(kChunk);
    // A Corrupt journal was never committed: it is removed below and the image is left as it is.
    // Any other read failure stops recovery and keeps the journal.
    Result<JournalView> view = ReadJournal(**journal, *length, buffer);
    Recovery outcome = Recovery::Discarded;
    // Identity gives none, or another file, when the path now leads somewhere other than the file
    // the journal names; the records are then discarded, not written.
    if (view && files.Identity(path) == view->image) {
        if (Status back = PutBack(**journal, *view, **image, buffer); !back)
            return Fail(FailureKind::Unwritable,
                        "cannot put it back as it was before an update cut short: " + back.failure().text);
        if (Status synced = (*image)->Sync(); !synced)
            return Fail(FailureKind::Unwritable,
                        "cannot put it back as it was before an update cut short: " + synced.failure().text);
        outcome = Recovery::Restored;
    } else if (!view && view.failure().kind != FailureKind::Corrupt) {
        return Fail(FailureKind::Unreadable, "cannot read the journal " + journalPath + ": " + view.failure().text);
    }
    // The reading handle is closed before the journal is removed.
    journal->reset();
    // The journal is removed whether it was restored or discarded, so a later open does not apply
    // it again.
    if (Status removed = files.Remove(journalPath); !removed)
        return Fail(FailureKind::Unwritable,
                    "cannot remove the journal " + journalPath + ": " + removed.failure().text);
    // Syncing the directory puts the removal on the storage too, just as Commit did for the
    // journal's creation.
    if (Status synced = files.SyncDirectory(files.ParentDirectory(journalPath)); !synced)
        return Fail(FailureKind::Unwritable, "cannot make the journal's removal durable: " + synced.failure().text);
    return outcome;
}

} // namespace vantrel::update
