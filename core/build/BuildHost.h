#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/Result.h"

namespace vantrel {

// What a message is to the user, so that a host can treat kinds differently
// without reading the text.
enum class MessageKind {
    Failure,   // why the build refused or stopped
    Cancelled, // the build ends at the user's word
    Failed,    // the closing word of a build that stopped after its image existed
    Created,   // the closing word of a build that made its image
};

// Everything the build says to or asks of the user goes through its host:
// message boxes and the progress window in the Windows program, the terminal
// in the command line, a script in the tests.
class BuildHost {
public:
    virtual ~BuildHost() = default;

    // A message with an OK button.
    virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
    // A Yes/No question whose default answer is No. True for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The output file's path, or none when the user chose none.
    virtual std::optional<std::string> ChooseOutput() = 0;

    // Shows progress with the range 0 .. `entryCount`, position 0, and the
    // status text. `dataBytes` is the length of the data area to be written,
    // for hosts that show bytes as well.
    virtual void OpenProgress(uint32_t entryCount, uint64_t dataBytes, const std::string& status) = 0;
    virtual void SetProgressPos(int32_t position) = 0;
    // After every file slot of the writing pass: its slot length. For hosts
    // that show bytes as well as entries; the default ignores it.
    virtual void FileWritten(uint64_t /*slotBytes*/) {}
    virtual void CloseProgress() = 0;

    // Called at the start of every directory and after every file, in both
    // passes: may the build go on? Cancelled() when it may not.
    virtual Status Poll() = 0;

    // Called while a file is copied, after each of its chunks but the last
    // (chunks are at most the output's buffer: 1 MiB for a partition image):
    // a host with windows to keep answering takes its queue here. It cannot
    // stop the build: a cancel it sees is for the next Poll, so the build
    // stops where it always does.
    virtual void Copying() {}
};

// A host with no one at it: it shows nothing, answers Yes, chooses no
// output, and lets the build go on. Hosts that run a build for their own
// ends (verify, update, tests) change what they need.
class UnattendedHost : public BuildHost {
public:
    void ShowMessage(MessageKind, const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> ChooseOutput() override { return std::nullopt; }
    void OpenProgress(uint32_t, uint64_t, const std::string&) override {}
    void SetProgressPos(int32_t) override {}
    void CloseProgress() override {}
    Status Poll() override { return {}; }
};

} // namespace vantrel
