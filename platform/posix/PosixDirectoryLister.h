#pragma once
#include <memory>
#include <string>

#include "ReadAhead.h"
#include "core/DirectoryLister.h"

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
    Result<std::unique_ptr<DirectoryListing>> List(const std::string& directory, Sizes sizes);

    ReadAhead readAhead_;
    std::unique_ptr<Scratch> scratch_;
};

// The listing order: true when `a` comes before `b`.
bool ListsBefore(const std::string& a, const std::string& b);

} // namespace vantrel
