#include "core/build/ImageOutput.h"

#include <utility>

#include "core/messages/Messages.h"

namespace vantrel {

Result<std::unique_ptr<ImageOutput>> ImageOutput::Open(FileSystem& files, const std::string& path,
                                                       const PlannedOutput& planned)
{
    const char* noun = planned.Noun();
    if (files.Kind(path) == PathKind::Other) {
        // Opened only when it can take what is planned: a pipe opened for
        // writing waits for its reader.
        if (planned.Positional() && path != kStandardOutputPath)
            return Fail(FailureKind::Refused, messages::OutputNotRegular(path, noun));
        Result<std::unique_ptr<OutputFile>> direct = files.Create(path);
        if (!direct)
            return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path, direct.failure().text, noun));
        if (planned.Positional() && !(*direct)->Positional())
            return Fail(FailureKind::Refused, messages::OutputNotRegular(path, noun));
        return std::unique_ptr<ImageOutput>(new ImageOutput(files, path, noun, "", std::move(*direct), planned));
    }
    if (Status replaceable = files.CheckReplaceable(path); !replaceable)
        return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path, replaceable.failure().text, noun));
    const std::optional<uint64_t> free = files.FreeSpace(files.ParentDirectory(path));
    if (free && *free < planned.StoredBytes())
        return Fail(FailureKind::Unwritable, messages::NotEnoughSpace(path, planned.StoredBytes(), *free, noun));
    std::string tempPath;
    Result<std::unique_ptr<OutputFile>> temp = files.CreateBeside(path, tempPath);
    if (!temp)
        return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path, temp.failure().text, noun));
    return std::unique_ptr<ImageOutput>(
        new ImageOutput(files, path, noun, std::move(tempPath), std::move(*temp), planned));
}

ImageOutput::~ImageOutput()
{
    // An output neither committed nor discarded (the build was left by an
    // exception) is discarded: the chosen name never gets half an image.
    if (!closed_)
        (void)Discard(); // nobody is left to tell: the build that wrote it has gone
}

Status ImageOutput::Commit()
{
    closed_ = true;
    if (Status closed = File().Close(); !closed)
        return Fail(FailureKind::Unwritable, messages::CannotWriteOutput(path_, closed.failure().text, noun_));
    if (tempPath_.empty())
        return {};
    if (Status replaced = files_.Replace(tempPath_, path_); !replaced)
        return Fail(FailureKind::Unwritable, messages::CannotCreateOutput(path_, replaced.failure().text, noun_));
    tempPath_.clear();
    return {};
}

Result<bool> ImageOutput::Discard()
{
    if (!closed_)
        (void)file_->Close(); // what was written goes: why it could not all be stored no longer matters
    closed_ = true;
    if (tempPath_.empty())
        return false;
    const std::string temp = std::exchange(tempPath_, std::string());
    if (Status removed = files_.Remove(temp); !removed)
        return removed.TakeFailure();
    return true;
}

} // namespace vantrel
