/*
 * Reads the image as it stood before the update by splicing journal copies into the file. Saved
 * records each stretch (image offset, length, place in the journal) in the order given. ReadAt
 * walks a request across those stretches, taking saved bytes from the journal and gaps from the
 * file.
 */
#include "core/update/SavedImage.h"

#include <algorithm>

namespace vantrel::update {

void SavedImage::Saved(uint64_t offset, uint64_t length, UpdateFile& journal, uint64_t saved)
{
    journal_ = &journal;
    places_.push_back({offset, length, saved});
}

Status SavedImage::ReadAt(uint64_t offset, uint8_t* buffer, size_t size)
{
    if (Status inside = CheckRange(offset, size); !inside)
        return inside;
    // The first saved stretch that ends after `offset`.
    auto place = std::upper_bound(places_.begin(), places_.end(), offset,
                                  [](uint64_t at, const Place& p) { return at < p.offset + p.length; });
    while (size > 0) {
        size_t run = size;
        Status read;
        // A run comes from the journal only once offset has reached the stretch's start. It stops
        // at the stretch's end, and the next stretch is then taken up.
        if (place != places_.end() && offset >= place->offset) {
            run = static_cast<size_t>(std::min<uint64_t>(size, place->offset + place->length - offset));
            read = journal_->ReadAt(place->saved + (offset - place->offset), buffer, run);
            ++place;
        } else {
            if (place != places_.end())
                run = static_cast<size_t>(std::min<uint64_t>(size, place->offset - offset));
            read = file_.ReadAt(offset, buffer, run);
        }
        if (!read)
            return read;
        offset += run;
        buffer += run;
        size -= run;
    }
    return {};
}

} // namespace vantrel::update
