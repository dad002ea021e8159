#include "core/build/AppendFile.h"

#include <algorithm>
#include <cstring>

#include "core/messages/Messages.h"

namespace vantrel {

namespace {

// The failure of a file whose reads do not give what was measured: one that
// is no longer a regular file (a directory, a pipe or a device put in its
// place), or one that changed, or could not be read.
Failure Unexpected(InputFile& source, const std::string& path, const CopyContext& copy, const Failure* readError)
{
    switch (source.OpenedKind()) {
    case InputFile::Kind::Directory: return Fail(FailureKind::Changed, messages::TreeChanged(path));
    case InputFile::Kind::Special: return Fail(FailureKind::Refused, messages::NotARegularFile(path));
    case InputFile::Kind::Regular: break;
    }
    if (readError)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, readError->text));
    return Fail(FailureKind::Changed, messages::FileChanged(path, copy.what));
}

// True when the file holds a byte past what was read of it.
Result<bool> HasMore(InputFile& source, const std::string& path, const CopyContext& copy)
{
    uint8_t byte = 0;
    Result<size_t> got = source.Read(&byte, 1);
    if (!got)
        return Unexpected(source, path, copy, &got.failure());
    return *got != 0;
}

} // namespace

Status AppendFile(CopyContext& copy, const std::string& path, uint64_t length, uint64_t required, Measured measured)
{
    return AppendOpened(copy, copy.files->OpenRead(path), path, length, required, measured);
}

Status AppendOpened(CopyContext& copy, Result<std::unique_ptr<InputFile>> opened, const std::string& path,
                    uint64_t length, uint64_t required, Measured measured)
{
    if (!opened)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(path, opened.failure().text));
    InputFile& source = **opened;
    if (measured == Measured::No)
        required = 0;

    uint64_t remaining = length;
    uint64_t fromSource = 0;
    bool sourceEnded = false;
    while (remaining > 0) {
        // A large file keeps its host answering between its chunks.
        if (copy.host && remaining < length)
            copy.host->Copying();
        // Read straight into the output's own buffer when it has one.
        std::span<uint8_t> buffer = copy.out->Room();
        if (buffer.empty())
            buffer = *copy.buffer;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        size_t filled = 0;
        while (!sourceEnded && filled < chunk) {
            // Once the bytes the file is known to hold are in, what is left of
            // the length is padding: no further read is needed to find the end.
            size_t want = chunk - filled;
            if (required != 0) {
                const uint64_t owed = required - std::min(required, fromSource + filled);
                if (owed == 0)
                    break;
                want = static_cast<size_t>(std::min<uint64_t>(want, owed));
                // One byte more than is owed, where the chunk has room for
                // it, shows in the same read whether the file has grown.
                if (measured == Measured::Exactly && want == owed && filled + want < chunk)
                    ++want;
            }
            const Result<size_t> got = source.Read(buffer.data() + filled, want);
            if (!got)
                return Unexpected(source, path, copy, &got.failure());
            if (*got == 0 || (*got < want && source.StoppedAtEnd()))
                sourceEnded = true;
            filled += *got;
        }
        fromSource += filled;
        if ((sourceEnded && fromSource < required) || (required != 0 && fromSource > required))
            return Unexpected(source, path, copy, nullptr);
        std::memset(buffer.data() + filled, 0, chunk - filled);
        if (Status written = WriteImage(copy, buffer.data(), chunk); !written)
            return written;
        remaining -= chunk;
    }
    if (measured == Measured::Exactly && !sourceEnded) {
        Result<bool> more = HasMore(source, path, copy);
        if (!more)
            return more.TakeFailure();
        if (*more)
            return Unexpected(source, path, copy, nullptr);
    }
    return {};
}

Result<bool> SameContents(CopyContext& copy, const std::string& a, const std::string& b)
{
    const std::string* paths[] = {&a, &b};
    std::unique_ptr<InputFile> files[2];
    for (size_t i = 0; i < 2; ++i) {
        Result<std::unique_ptr<InputFile>> opened = copy.files->OpenRead(*paths[i]);
        if (!opened)
            return Fail(FailureKind::Unreadable, messages::UnableToOpen(*paths[i], opened.failure().text));
        files[i] = std::move(*opened);
    }
    const size_t half = copy.buffer->size() / 2;
    uint8_t* halves[] = {copy.buffer->data(), copy.buffer->data() + half};
    for (;;) {
        size_t got[2];
        for (size_t i = 0; i < 2; ++i) {
            Result<size_t> read = ReadFully(*files[i], halves[i], half);
            if (!read)
                return Fail(FailureKind::Unreadable, messages::CannotReadFile(*paths[i], read.failure().text));
            got[i] = *read;
        }
        if (got[0] != got[1] || std::memcmp(halves[0], halves[1], got[0]) != 0)
            return false;
        if (got[0] < half)
            return true;
    }
}

Status AppendZeros(CopyContext& copy, uint64_t length)
{
    // Only as much of the buffer is cleared as the zeros take.
    const size_t zeros = static_cast<size_t>(std::min<uint64_t>(length, copy.buffer->size()));
    std::fill_n(copy.buffer->begin(), zeros, 0);
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, zeros));
        if (Status written = WriteImage(copy, copy.buffer->data(), chunk); !written)
            return written;
        length -= chunk;
    }
    return {};
}

Status WriteImage(CopyContext& copy, const uint8_t* data, uint64_t size)
{
    if (Status written = copy.out->Write(data, static_cast<size_t>(size)); !written)
        return Fail(FailureKind::Unwritable,
                    messages::CannotWriteOutput(copy.outPath, written.failure().text, copy.what));
    return {};
}

} // namespace vantrel
