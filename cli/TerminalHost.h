#pragma once
#include <cstdio>
#include <string>

#include "ProgressBar.h"
#include "core/build/BuildHost.h"
#include "core/system/FileSystem.h"
#include "core/system/Terminal.h"

namespace vantrel::cli {

struct TerminalOptions {
    std::string output;
    bool yes = false;         // answer Yes to the size question
    bool force = false;       // replace an existing output file
    bool quiet = false;       // errors only
    bool interactive = false; // questions can be asked on the terminal
    bool showProgress = false;
};

// Answers the build's questions on the terminal: messages on standard error
// as "vantrel: <text>", questions as [y/N] prompts (or from the options when
// no one can answer), a progress bar, and Ctrl-C as the cancel request.
class TerminalHost : public BuildHost {
public:
    TerminalHost(const TerminalOptions& options, FileSystem& files, const Terminal& terminal, std::FILE* input,
                 std::FILE* messages)
        : options_(options), files_(files), terminal_(terminal), input_(input), messages_(messages), bar_(messages)
    {}

    void ShowMessage(MessageKind kind, const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> ChooseOutput() override;
    void OpenProgress(uint32_t entryCount, uint64_t dataBytes, const std::string& status) override;
    void SetProgressPos(int32_t) override {}
    void FileWritten(uint64_t slotBytes) override;
    void CloseProgress() override;
    Status Poll() override;

private:
    bool Ask(const std::string& question);

    TerminalOptions options_;
    FileSystem& files_;
    const Terminal& terminal_;
    std::FILE* input_;
    std::FILE* messages_;
    ProgressBar bar_;
    bool progressOpen_ = false;
    bool unasked_ = false; // the size question was answered No without being shown
};

} // namespace vantrel::cli
