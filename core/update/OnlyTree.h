#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/format/FstTable.h"
#include "core/plan/SizedTree.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel::update {

// Where the bytes of each entry's file come from: the image's own data where
// it stood, or a file of the folder.
class FileSources {
public:
    void FromImage(uint64_t dataOffset) { of_.push_back(dataOffset); }
    void FromFolder(std::string path)
    {
        of_.push_back(kFolder | paths_.size());
        paths_.push_back(std::move(path));
    }
    bool InImage(uint32_t entry) const { return (of_[entry] & kFolder) == 0; }
    // Where the image held the entry's data (a partition-data offset).
    uint64_t ImageOffset(uint32_t entry) const { return of_[entry]; }
    const std::string& Path(uint32_t entry) const { return paths_[static_cast<size_t>(of_[entry] & ~kFolder)]; }

private:
    // A data offset has 34 bits at most: the top bit marks a folder's file.
    static constexpr uint64_t kFolder = uint64_t{1} << 63;
    std::vector<uint64_t> of_; // by entry
    std::vector<std::string> paths_;
};

// The image's own tree with the files the update names taken from the
// folder, as tables the planners take (the image's order kept, new entries
// after the old ones of their directory).
struct OnlyTree {
    std::vector<uint8_t> fst, names;
    uint32_t count = 0;
    uint64_t rawNamesSize = 0; // the names, NULs included
    uint64_t dataSize = 0;     // the files' slots
    FileSources sources;
    std::vector<std::string> taken;   // the paths taken from the folder
    std::vector<std::string> removed; // the paths that leave the image

    SizedTree Tree() { return {fst.data(), names.data(), count}; }
};

// The image's tree (`image`) with each of `paths` ("dir/name", as list gives
// them) taken from `filesDir`: a file there replaces the image's or is
// added (with the directories it needs); a path there is none of leaves
// the image. Refused, naming the path: one that is not a regular file in
// the folder, a directory of the image, in neither, a name the FST cannot
// hold, a tree beyond the FST's capacity.
Result<OnlyTree> MakeOnlyTree(const FstTable& image, const std::vector<std::string>& paths, const std::string& filesDir,
                              FileSystem& files, DirectoryLister& lister);

} // namespace vantrel::update
