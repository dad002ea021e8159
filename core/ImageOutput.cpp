/*
 * Opens the image output and ends it in one of three ways. Open chooses between writing in place
 * and writing a file beside the chosen name; Commit, Discard or the destructor then ends the
 * output. closed_ records that it has ended, so the destructor discards only an output that
 * nothing else ended.
 */
#include "ImageOutput.h"

#include "Messages.h"

namespace vantrel {

Result<std::unique_ptr<ImageOutput>> ImageOutput::Open(FileSystem& files, const std::string& path, uint64_t size)
{
    // A path of kind Other is opened in place, with no free-space check and no file beside it.
    if (files.Kind(path) == PathKind::Other) {
        Result<std::unique_ptr<OutputFile>> direct = files.Create(path);
        if (!direct)
            return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path, direct.failure().text));
        return std::unique_ptr<ImageOutput>(new ImageOutput(files, path, "", std::move(*direct)));
    }
    // When the free space is unknown, the check is skipped.
    const std::optional<uint64_t> free = files.FreeSpace(files.ParentDirectory(path));
    if (free && *free < size)
        return Fail(FailureKind::Unwritable, messages::NotEnoughSpace(path, size, *free));
    std::string tempPath;
    Result<std::unique_ptr<OutputFile>> temp = files.CreateBeside(path, tempPath);
    if (!temp)
        return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path, temp.failure().text));
    return std::unique_ptr<ImageOutput>(new ImageOutput(files, path, std::move(tempPath), std::move(*temp)));
}

ImageOutput::~ImageOutput()
{
    // An output neither committed nor discarded (the build was left by an
    // exception) is discarded: the chosen name never gets half an image.
    if (!closed_)
        Discard();
}

Status ImageOutput::Commit()
{
    // closed_ is set before anything can fail, so after a failed Commit the destructor does not
    // call Discard.
    closed_ = true;
    if (!file_->Close())
        return Fail(FailureKind::Unwritable, messages::CannotWriteOutput(path_, file_->Reason()));
    if (tempPath_.empty())
        return {};
    if (Status replaced = files_.Replace(tempPath_, path_); !replaced)
        return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path_, replaced.failure().text));
    tempPath_.clear();
    return {};
}

bool ImageOutput::Discard()
{
    if (!closed_)
        file_->Close();
    closed_ = true;
    // A directly written output has no file of its own to remove, so it reports false.
    if (tempPath_.empty())
        return false;
    const bool removed = files_.Remove(tempPath_);
    tempPath_.clear();
    return removed;
}

} // namespace vantrel
