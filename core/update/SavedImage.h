#pragma once
#include <cstdint>
#include <vector>

#include "core/read/ImageSource.h"
#include "core/system/UpdateFile.h"

namespace vantrel::update {

// The image file as it stood before the update, however far the update has
// written: a stretch saved in the journal is read from there, the rest from
// the file. Everything an update reads of the image goes through it, so
// that bytes that move are read as they were.
class SavedImage : public ImageSource {
public:
    // `file` is the image, of `size` bytes before the update.
    SavedImage(UpdateFile& file, uint64_t size) : file_(file), size_(size) {}

    uint64_t Size() const override { return size_; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;

    // From now on the `length` bytes at `offset` are read from the journal
    // at `saved`. Stretches are given in offset order and apart.
    void Saved(uint64_t offset, uint64_t length, UpdateFile& journal, uint64_t saved);

private:
    struct Place {
        uint64_t offset, length, saved;
    };
    UpdateFile& file_;
    uint64_t size_;
    UpdateFile* journal_ = nullptr;
    std::vector<Place> places_;
};

} // namespace vantrel::update
