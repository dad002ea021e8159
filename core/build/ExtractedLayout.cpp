/*
 * Works out which extracted layout a folder is in and turns it into the paths a build reads.
 * FindExtractedLayout tries the named folder first, then each data partition folder name in list
 * order. Only when both fail does it list the folder's subdirectories, and then only to word the
 * refusal. A Folder ties one directory path to the file system and lister, so every probe joins
 * names beneath that path. Folder::Partition fills the sys/, files/ and disc/ paths and then
 * settles where the header comes from: nowhere when it is given elsewhere, partition.bin when
 * present, otherwise the three required pieces.
 */
#include "core/build/ExtractedLayout.h"

#include <memory>

namespace vantrel {

using namespace extracted;

namespace {

class Folder {
public:
    Folder(std::string path, FileSystem& files, DirectoryLister& lister)
        : path_(std::move(path)), files_(files), lister_(lister)
    {}

    std::string Join(const std::string& name) const { return lister_.Join(path_, name); }
    std::string Join(const std::string& folder, const std::string& name) const
    {
        return lister_.Join(Join(folder), name);
    }
    // The lister only knows directories, so an identity from it means the path is a folder.
    bool HasFolder(const std::string& path) const { return lister_.Identity(path).has_value(); }
    // A file, after links: something that is there and is not a directory.
    bool HasFile(const std::string& path) const
    {
        // The file system sees any existing path while the lister sees only directories, so a
        // directory makes this false.
        return files_.Identity(path).has_value() && !lister_.Identity(path).has_value();
    }

    // Whether the folder looks like a partition's: a header in either form,
    // or sys/ or files/.
    bool IsPartitionFolder() const
    {
        // Any one header name counts, even a lone cert.bin. That keeps the folder on the partition
        // path, where Partition reports which pieces are missing instead of matching no layout.
        for (const char* name : {kPartition, kTicket, kTmd, kCert})
            if (HasFile(Join(name)))
                return true;
        return HasFolder(Join(kSystem)) || HasFolder(Join(kFiles));
    }

    Result<LayoutPaths> Partition(bool headerGiven) const;

private:
    std::string path_;
    FileSystem& files_;
    DirectoryLister& lister_;
};

// Adds `item` to a list for a message: "a, b, c".
void AddToList(std::string& list, const std::string& item)
{
    // For example, "" and "a" give "a", and then "b" gives "a, b".
    list += (list.empty() ? "" : ", ") + item;
}

// From the list above this gives "DATA/, P-DATA/, P0/", in the same order the folders are tried.
std::string DataFolderNames()
{
    std::string names;
    for (const char* name : kDataPartitionFolders)
        AddToList(names, std::string(name) + "/");
    return names;
}

Result<LayoutPaths> Folder::Partition(bool headerGiven) const
{
    LayoutPaths paths;
    paths.folder = path_;
    // The sys/ and files/ paths are set whether or not they exist; only the disc files and the
    // header are probed here.
    paths.boot = Join(kSystem, kBoot);
    paths.bi2 = Join(kSystem, kBi2);
    paths.apploader = Join(kSystem, kApploader);
    paths.dol = Join(kSystem, kDol);
    paths.fst = Join(kSystem, kFst);
    paths.files = Join(kFiles);
    // Each disc file is taken only when it is there, so an absent one leaves its path empty.
    for (auto [path, name] : {std::pair{&paths.discHeader, kDiscHeader}, std::pair{&paths.discRegion, kDiscRegion}})
        if (HasFile(Join(kDisc, name)))
            *path = Join(kDisc, name);
    // With the header named elsewhere, neither partition nor headerPieces is set, and nothing
    // about the header is checked.
    if (headerGiven)
        return paths;

    // partition.bin wins even when pieces sit beside it.
    if (HasFile(Join(kPartition))) {
        paths.partition = Join(kPartition);
        return paths;
    }
    HeaderPiecePaths pieces{Join(kTicket), Join(kTmd), Join(kCert), Join(kH3)};
    std::string found, missing;
    for (auto [path, name] :
         {std::pair{&pieces.ticket, kTicket}, std::pair{&pieces.tmd, kTmd}, std::pair{&pieces.cert, kCert}}) {
        // Sorts the three required pieces into found and missing in the order ticket, tmd, cert.
        // With only tmd.bin present, found is "tmd.bin" and missing is "ticket.bin, cert.bin".
        AddToList(HasFile(*path) ? found : missing, name);
    }
    // Reached when the folder counted as a partition's only through sys/, files/ or cert-less
    // names, with none of the three required pieces there.
    if (found.empty())
        return Fail(FailureKind::Refused, path_ + ": no partition header: looked for " + kPartition + ", or " +
                                              kTicket + ", " + kTmd + " and " + kCert);
    if (!missing.empty())
        return Fail(FailureKind::Refused, path_ + ": the partition header is split into pieces: found " + found +
                                              ", missing " + missing + " (" + kTicket + ", " + kTmd + " and " + kCert +
                                              " are needed, " + kH3 + " is optional)");
    // h3 is optional; clearing its path tells the composer there is none.
    if (!HasFile(pieces.h3))
        pieces.h3.clear();
    paths.headerPieces = pieces;
    return paths;
}

} // namespace

Result<LayoutPaths> FindExtractedLayout(const std::string& dir, bool headerGiven, FileSystem& files,
                                        DirectoryLister& lister)
{
    const Folder folder(dir, files, lister);
    if (!folder.HasFolder(dir)) {
        // The listing says why when it is more than that nothing is there:
        // a path longer than the system can open.
        if (Result<std::unique_ptr<DirectoryListing>> listing = lister.Open(dir);
            !listing && listing.failure().kind == FailureKind::Refused)
            return listing.TakeFailure();
        return Fail(FailureKind::Unreadable, dir + ": no such folder");
    }
    // A folder that is itself a partition's wins over any data partition folder inside it.
    if (folder.IsPartitionFolder())
        return folder.Partition(headerGiven);
    for (const char* name : kDataPartitionFolders) {
        // The first name that exists is used, so DATA wins over P-DATA, and P-DATA over P0.
        if (folder.HasFolder(folder.Join(name)))
            return Folder(folder.Join(name), files, lister).Partition(headerGiven);
    }

    // A whole extracted disc without its data partition, or no layout at all.
    Result<std::unique_ptr<DirectoryListing>> listing = lister.Open(dir);
    if (!listing)
        return listing.TakeFailure();
    std::string partitions;
    DirectoryEntry entry;
    Result<Listed> next = (*listing)->Next(entry);
    // The loop stops at the end of the listing or at a listing error; `next` tells which.
    for (; next && *next == Listed::Entry; next = (*listing)->Next(entry)) {
        // Only subdirectories that look like partition folders are named, each with a trailing
        // slash.
        if (entry.isDirectory && entry.name != "." && entry.name != ".." &&
            Folder(folder.Join(entry.name), files, lister).IsPartitionFolder())
            AddToList(partitions, entry.name + "/");
    }
    if (!next)
        return next.TakeFailure();
    if (!partitions.empty())
        return Fail(FailureKind::Refused, dir + ": an extracted disc without a data partition: it holds " + partitions +
                                              " but none of " + DataFolderNames());
    return Fail(FailureKind::Refused, dir + ": matches no extracted layout: looked for " + kPartition + ", or " +
                                          kTicket + ", " + kTmd + " and " + kCert + ", beside " + kSystem + "/ and " +
                                          kFiles + "/; or a data partition's folder (" + DataFolderNames() + ")");
}

// Only the header and the sys/ and files/ paths are carried over; fst, folder and the disc paths
// stay in LayoutPaths.
BuildInputs BuildInputsOf(const LayoutPaths& paths)
{
    BuildInputs inputs;
    inputs.partitionPath = paths.partition;
    inputs.headerPieces = paths.headerPieces;
    inputs.bootPath = paths.boot;
    inputs.bi2Path = paths.bi2;
    inputs.apploaderPath = paths.apploader;
    inputs.dolPath = paths.dol;
    inputs.sourceDir = paths.files;
    return inputs;
}

} // namespace vantrel
