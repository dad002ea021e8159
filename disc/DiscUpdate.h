#pragma once
#include <memory>

#include "core/read/ImageSource.h"
#include "core/update/ImageForm.h"

namespace vantrel::disc {

// The form an image file holds its partition image in, for an update: the
// partition image itself, a hash-free disc around it (written straight
// through the partition's place on the disc), or a hashed disc (each group
// the change touches checked against its stored hashes first, then hashed
// anew: its clusters' hash areas, its H3 entry and the TMD's content
// record written with the data). A disc grows and shrinks with its data,
// as a disc build ends it (a padded one keeps its size), never past what a
// disc holds. `file` reads the image file as it stood before the update.
Result<std::unique_ptr<update::ImageForm>> OpenImageForm(ImageSource& file);

} // namespace vantrel::disc
