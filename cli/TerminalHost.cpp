#include "TerminalHost.h"

#include <cstring>

#include "ImageCommandSupport.h"
#include "Wording.h"
#include "core/messages/Messages.h"

namespace vantrel::cli {

void TerminalHost::ShowMessage(MessageKind kind, const std::string& text)
{
    // Everything but success is an error or the end of a cancelled build,
    // which --quiet still shows.
    if (options_.quiet && kind == MessageKind::Created)
        return;
    // The question was not shown: say what would have answered it.
    const char* hint = kind == MessageKind::Cancelled && unasked_ ? " (no terminal to ask; --yes answers yes)" : "";
    std::fprintf(messages_, "vantrel: %s%s\n", Printable(CommandLineText(text)).c_str(), hint);
    std::fflush(messages_);
}

bool TerminalHost::Ask(const std::string& question)
{
    std::fprintf(messages_, "vantrel: %s? [y/N] ", Printable(question).c_str());
    std::fflush(messages_);
    char answer[64];
    if (!std::fgets(answer, sizeof answer, input_))
        return false;
    return !terminal_.InterruptRequested() && (std::strcmp(answer, "y\n") == 0 || std::strcmp(answer, "Y\n") == 0 ||
                                               std::strcmp(answer, "yes\n") == 0 || std::strcmp(answer, "Yes\n") == 0);
}

bool TerminalHost::AskYesNo(const std::string& text)
{
    if (options_.interactive && !options_.yes)
        return Ask(text);
    // Nobody to ask: the question is still shown, with the answer given.
    unasked_ = options_.quiet && !options_.yes;
    if (!options_.quiet)
        std::fprintf(messages_, "vantrel: %s? %s\n", Printable(text).c_str(),
                     options_.yes ? "yes (--yes)" : "no (no terminal to ask; --yes answers yes)");
    return options_.yes;
}

std::optional<std::string> TerminalHost::ChooseOutput()
{
    // Only a file is replaced; a device, a pipe or standard output is written
    // to as it is.
    if (options_.force || files_.Kind(options_.output) != PathKind::Regular)
        return options_.output;
    if (options_.interactive && Ask(options_.output + " exists. Replace it"))
        return options_.output;
    std::fprintf(messages_, "vantrel: %s exists; --force replaces it\n", Printable(options_.output).c_str());
    return std::nullopt;
}

void TerminalHost::OpenProgress(uint32_t, uint64_t dataBytes, const std::string&)
{
    progressOpen_ = options_.showProgress;
    if (progressOpen_)
        bar_.Start(dataBytes);
}

void TerminalHost::FileWritten(uint64_t slotBytes)
{
    if (progressOpen_)
        bar_.FileDone(slotBytes);
}

void TerminalHost::CloseProgress()
{
    if (progressOpen_)
        bar_.Finish();
    progressOpen_ = false;
}

Status TerminalHost::Poll()
{
    if (terminal_.InterruptRequested())
        return Cancelled();
    return {};
}

} // namespace vantrel::cli
