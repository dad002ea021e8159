#pragma once
#include <string>

#include "core/system/DirectoryLister.h"

namespace vantrel {

// Lists a directory with FindFirstFileW / FindNextFileW on "<dir>\*.*", in the
// order the system returns the names. Directories carry the identity of what
// they lead to, so that a link back into the tree is recognised.
class Win32DirectoryLister : public DirectoryLister {
public:
    Result<std::unique_ptr<DirectoryListing>> Open(const std::string& directory) override;
    std::optional<FileIdentity> Identity(const std::string& directory) override;
    std::string Join(const std::string& directory, const std::string& name) override;
};

} // namespace vantrel
