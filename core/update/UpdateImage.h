#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/build/BuildHost.h"
#include "core/build/BuildInputs.h"
#include "core/plan/KeptLayoutReport.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"
#include "core/update/ImageForm.h"
#include "core/update/Journal.h"

namespace vantrel::update {

// What an update takes from its folder: every input a build of the folder
// takes, or (`only`) just the files named, their paths as `list` gives them
// ("dir/name" below files/, or a piece by its name in the folder:
// "sys/main.dol", "sys/boot.bin", "sys/bi2.bin", "sys/apploader.img"); a
// path the folder does not hold leaves the image.
struct UpdateRequest {
    std::string imagePath;
    BuildInputs inputs;                           // the folder's, as a build of it takes them
    std::optional<std::vector<std::string>> only; // the paths to take, when not all
    std::string filesDir;                         // the folder's files/, for `only`
    std::string systemDir;                        // the folder itself, for `only`'s pieces
};

// What an update did.
struct UpdateReport {
    Recovery recovered = Recovery::None;            // what became of a journal found beside the image first
    const char* form = "";                          // what the image is: "partition image", "hash-free disc", ...
    bool changed = false;                           // anything was written
    uint64_t stretches = 0;                         // stretches of the partition image given new bytes
    uint64_t partitionBytes = 0;                    // bytes of the partition image given new bytes
    uint64_t writtenBytes = 0;                      // bytes written to the image file, hashes included
    uint64_t journalBytes = 0;                      // bytes of the image saved in the journal
    uint64_t oldLength = 0, newLength = 0;          // of the image file
    std::shared_ptr<const KeptLayoutReport> layout; // what the layout kept and moved
    std::vector<std::string> written;               // the files and pieces whose bytes were written, by path
    std::vector<std::string> removed;               // the files the image no longer holds
};

// Opens an image file (held for the update) as the form it is in: a plain
// partition image, or a disc around one. `source` reads the file as it stood
// before the update.
using FormOpener = std::function<Result<std::unique_ptr<ImageForm>>(ImageSource& source)>;

struct UpdateEnvironment {
    BuildHost& host; // its polls cancel, its progress shows the comparison
    FileSystem& files;
    DirectoryLister& lister;
    FormOpener openForm;
};

// Makes the image what `vantrel build --keep-layout` of the folder, in the
// image's own form and with its own FST as the layout to keep, writes (see
// the README), writing only what differs, behind an undo journal. A journal
// left beside the image is put back first. Refused before anything is
// written, with the reason: an image not consistent by the format, a folder
// the build refuses, a path of `only` that is not a regular file, an image
// that cannot be written or another command holds, a change the form cannot
// hold, too little room for the journal. A failure or a cancel while
// writing puts the image back as it was (or, when even that fails, leaves
// the journal for the next command).
Result<UpdateReport> UpdateImage(const UpdateRequest& request, UpdateEnvironment env);

} // namespace vantrel::update
