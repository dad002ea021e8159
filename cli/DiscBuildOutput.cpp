/*
 * Routes a build's disc image output through a disc stream writer. DiscBuildFiles passes every
 * file-system call to the wrapped platform files, except Create and CreateBeside, which wrap the
 * new file in a disc::DiscStreamWriter built from the plan and system area given to SetDisc. Both
 * refuse while SetDisc has not been called. CheckDiscSpace and IsRegularOrMissing are checks a
 * caller can run before writing.
 */
#include "DiscBuildOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PositionalFile.h"
#include "disc/DiscStreamWriter.h"

namespace vantrel::cli {

Result<std::unique_ptr<OutputFile>> DiscBuildFiles::Create(const std::string& path)
{
    // plan_ stays empty until SetDisc, and the writer cannot be built without a plan to place the
    // data by.
    if (!plan_)
        return Fail(FailureKind::Unwritable, "the disc was not planned");
    // Written where it is (a file under /dev/, such as /dev/shm/...), when it
    // is a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(FailureKind::Unwritable, std::strerror(errno));
    struct stat st;
    // fstat checks the file actually opened rather than looking up the path again. A device or
    // pipe is closed and refused, because the writer must go back to the start once the data is
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(FailureKind::Unwritable, kRegularFileOnly);
    }
    return std::unique_ptr<OutputFile>(
        std::make_unique<disc::DiscStreamWriter>(std::make_unique<PositionalFile>(fd), *plan_, systemArea_));
}

Status CheckDiscSpace(FileSystem& files, const std::string& output, const disc::DiscPlan& plan)
{
    const uint64_t needed = disc::StoredBytes(plan);
    const std::optional<uint64_t> free = files.FreeSpace(files.ParentDirectory(output));
    // When the file system gives no free-space figure, nothing is checked. The refusal comes only
    // when the known free bytes fall short of StoredBytes, for example 4 GiB needed against 3 GiB
    // free.
    if (free && *free < needed)
        return Fail(FailureKind::Unwritable, "Not enough free space for the disc image " + output + ": it takes " +
                                                 std::to_string(needed) + " bytes, the file system has " +
                                                 std::to_string(*free) + " bytes free");
    return {};
}

bool IsRegularOrMissing(const std::string& path)
{
    struct stat st;
    // A path that cannot be stat'ed counts as missing only for ENOENT; any other error, such as a
    // denied permission, answers false.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

Result<std::unique_ptr<OutputFile>> DiscBuildFiles::CreateBeside(const std::string& target, std::string& tempPath)
{
    if (!plan_)
        return Fail(FailureKind::Unwritable, "the disc was not planned");
    // CreatePositionalBeside fills tempPath with the name of the file made beside target, so the
    // caller can later put it in target's place or remove it.
    Result<std::unique_ptr<PositionalFile>> file = CreatePositionalBeside(files_, target, tempPath);
    if (!file)
        return file.TakeFailure();
    return std::unique_ptr<OutputFile>(
        std::make_unique<disc::DiscStreamWriter>(std::move(*file), *plan_, systemArea_));
}

} // namespace vantrel::cli
