#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace vantrel::cli {

// The help of the program as CLI11 gives it, and with --help-all the whole
// manual in the form help2man reads (the man page is made from it): the
// program's usage followed by every command's ("or:" lines), its options,
// the commands, then a section for each command ("Command build:") with its
// description and every argument and option.
class ManualHelp : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    // The arguments and options of `app`, one per line, each "  NAME  text".
    std::string OptionLines(const CLI::App* app) const;
};

} // namespace vantrel::cli
