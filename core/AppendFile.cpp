/*
 * Copies input files into the image through the build's single copy buffer, padding with zeros. It
 * also turns each failed append into the message that names either the input file or the image.
 */
#include "AppendFile.h"

#include <algorithm>
#include <cstring>

#include "Messages.h"

namespace vantrel {

AppendStatus AppendFile(CopyContext& copy, const std::string& path, uint64_t length,
                        uint64_t required)
{
    // A file that cannot be opened fails before anything is written to the image.
    std::unique_ptr<InputFile> source = copy.files->OpenRead(path);
    if (!source)
        return AppendStatus::CannotOpen;

    std::vector<uint8_t>& buffer = *copy.buffer;
    uint64_t remaining = length;
    uint64_t fromSource = 0;
    bool sourceEnded = false;
    while (remaining > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        size_t filled = 0;
        while (!sourceEnded && filled < chunk) {
            // Once the bytes the file is known to hold are in, what is left of
            // the length is padding: no further read is needed to find the end.
            size_t want = chunk - filled;
            if (required != 0) {
                // For example, with required 100 and a 64-byte buffer, the first chunk reads 64
                // bytes; in the second, owed is 36, so only 36 are read and the rest of that chunk
                // is zero padding.
                const uint64_t owed = required - std::min(required, fromSource + filled);
                if (owed == 0)
                    break;
                want = static_cast<size_t>(std::min<uint64_t>(want, owed));
            }
            size_t got = 0;
            if (!source->Read(buffer.data() + filled, want, got))
                return AppendStatus::ReadFailed;
            // A zero-byte read marks the end of the file; every later chunk is all zeros with no
            // further reads.
            if (got == 0)
                sourceEnded = true;
            filled += got;
        }
        fromSource += filled;
        // With required at 0, a short file is padded silently; with a nonzero required, a file
        // that ends early fails before its chunk is written.
        if (sourceEnded && fromSource < required)
            return AppendStatus::SourceShort;
        std::memset(buffer.data() + filled, 0, chunk - filled);
        if (!copy.out->Write(buffer.data(), chunk))
            return AppendStatus::WriteFailed;
        remaining -= chunk;
    }
    return AppendStatus::Ok;
}

bool AppendZeros(CopyContext& copy, uint64_t length)
{
    std::vector<uint8_t>& buffer = *copy.buffer;
    // The whole buffer is zeroed, replacing whatever a previous AppendFile left in it.
    std::fill(buffer.begin(), buffer.end(), 0);
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
        if (!copy.out->Write(buffer.data(), chunk))
            return false;
        length -= chunk;
    }
    return true;
}

std::string AppendFailureMessage(const CopyContext& copy, AppendStatus status,
                                 const std::string& path)
{
    // WriteFailed and Ok share the message that names the output image.
    switch (status) {
    case AppendStatus::CannotOpen:
        return messages::UnableToOpen(path);
    case AppendStatus::ReadFailed:
        return messages::CannotReadFile(path);
    case AppendStatus::SourceShort:
        return messages::FileChanged(path);
    case AppendStatus::WriteFailed:
    case AppendStatus::Ok:
        break;
    }
    return messages::CannotWriteOutput(copy.outPath);
}

} // namespace vantrel
