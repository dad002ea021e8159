#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ReadAhead.h"
#include "core/system/DirectoryLister.h"

namespace vantrel {

// Lists a directory in the order an NTFS volume lists names: compared after
// upper-casing ASCII letters, ties broken by the raw bytes. The same tree then
// gives the same image on every machine. A symbolic link counts as what it
// points to; one that points nowhere is reported. Files are opened relative
// to their directory's descriptor, and, within the limits of `readAhead`,
// ahead of the writer. One thread at a time may list with one lister.
class PosixDirectoryLister : public DirectoryLister {
public:
    explicit PosixDirectoryLister(ReadAhead readAhead = ReadAhead{});
    ~PosixDirectoryLister() override;

    Result<std::unique_ptr<DirectoryListing>> Open(const std::string& directory) override;
    // Leaves unmeasured the plain files the directory itself says are plain
    // (its d_type), so that they take no status call.
    Result<std::unique_ptr<DirectoryListing>> OpenUnmeasured(const std::string& directory) override;
    std::optional<FileIdentity> Identity(const std::string& directory) override;
    std::string Join(const std::string& directory, const std::string& name) override;

private:
    enum class Sizes { Measured, FromDirectoryOnly };
    struct Found;
    struct NameStatus;
    struct Scratch;
    // Reads, examines, sorts and judges the directory's names.
    Result<std::unique_ptr<DirectoryListing>> List(const std::string& directory, Sizes sizes);
    // The steps of List, on the scratch space: every name but "." and "..";
    Status ReadNames(void* dir, const std::string& directory);
    // the status of those that need one, taken in the order of their inodes;
    void Examine(int dirFd, Sizes sizes, bool synthetic);
    // the listing order;
    void Sort();
    // and each name, in that order, as an entry of the listing, or the
    // reason the tree cannot be built with it.
    Result<std::vector<DirectoryEntry>> Judge(const std::string& directory, int dirFd, Sizes sizes, bool synthetic);

    ReadAhead readAhead_;
    std::unique_ptr<Scratch> scratch_;
};

// The listing order: true when `a` comes before `b`.
bool ListsBefore(const std::string& a, const std::string& b);

} // namespace vantrel
