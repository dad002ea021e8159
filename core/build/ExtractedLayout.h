#pragma once
#include <optional>
#include <string>

#include "core/base/Result.h"
#include "core/build/BuildOperation.h"
#include "core/build/HeaderPieceFiles.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// The names of the extracted layouts, the one list that building from a
// folder and extracting into one use. A partition's folder holds the header
// (partition.bin, or its pieces ticket.bin, tmd.bin, cert.bin and h3.bin),
// sys/{boot.bin,bi2.bin,apploader.img,main.dol,fst.bin}, files/, and
// disc/{header.bin,region.bin}; a whole extracted disc holds one such folder
// per partition.
namespace extracted {
inline constexpr const char* kPartition = "partition.bin";
inline constexpr const char* kTicket = "ticket.bin";
inline constexpr const char* kTmd = "tmd.bin";
inline constexpr const char* kCert = "cert.bin";
inline constexpr const char* kH3 = "h3.bin";
inline constexpr const char* kSystem = "sys";
inline constexpr const char* kBoot = "boot.bin";
inline constexpr const char* kBi2 = "bi2.bin";
inline constexpr const char* kApploader = "apploader.img";
inline constexpr const char* kDol = "main.dol";
inline constexpr const char* kFst = "fst.bin";
inline constexpr const char* kFiles = "files";
inline constexpr const char* kDisc = "disc";
inline constexpr const char* kDiscHeader = "header.bin";
inline constexpr const char* kDiscRegion = "region.bin";
// The data partition's folder in a whole extracted disc, by the names the
// field's tools give it.
inline constexpr const char* kDataPartitionFolders[] = {"DATA", "P-DATA", "P0"};
} // namespace extracted

// The paths a folder in an extracted layout gives the build.
struct LayoutPaths {
    std::string folder;    // the partition's folder: the one named, or its data partition's
    std::string partition; // partition.bin; empty when the header comes from pieces or elsewhere
    std::optional<HeaderPiecePaths> headerPieces;
    std::string boot, bi2, apploader, dol, files;
    std::string fst;                    // sys/fst.bin, whether it is there or not: the layout a build may keep
    std::string discHeader, discRegion; // empty when the folder has none
};

// Finds which layout `dir` is in: a partition's folder with partition.bin,
// or with the header in pieces (partition.bin wins when both are there), or a
// whole extracted disc whose data partition's folder is one of those. With
// `headerGiven` the header is named elsewhere and the folder need not hold
// one. A refusal names the folder and says what was looked for or what is
// missing. Nothing in the folder is changed.
Result<LayoutPaths> FindExtractedLayout(const std::string& dir, bool headerGiven, FileSystem& files,
                                        DirectoryLister& lister);

// The build's inputs as the folder gives them.
BuildInputs BuildInputsOf(const LayoutPaths& paths);

} // namespace vantrel
