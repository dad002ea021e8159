#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ManualHelp.h"

int main(int argc, char** argv)
{
    using namespace vantrel::cli;
    CLI::App app{"vantrel: assembles the data partition of a Wii disc as one plain image file, and whole disc images "
                 "around it."};
    app.name("vantrel");
    // Every help text is sentences that end, the man page's among them.
    app.set_help_flag("-h,--help", "Print this help and exit.");
    app.set_version_flag("--version", std::string("vantrel ") + VANTREL_VERSION, "Print the version and exit.");
    // --help-all gives the whole manual, every command's options included,
    // which the man page is made of (help2man --help-option=--help-all).
    app.formatter(std::make_shared<ManualHelp>());
    app.set_help_all_flag("--help-all", "Print the help of every command, then exit.");
    app.require_subcommand(1);
    // On Windows CLI11 takes "/x" for an option; a path rooted at the
    // current drive ("/games/x") is a path. Options are written "-x" and
    // "--name" on both systems. Set before the subcommands, which inherit it.
    app.allow_windows_style_options(false);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("vantrel: ") + e.what() + "\nRun with --help for more information.\n";
    });

    int exitStatus = kExitOk;
    AddBuildCommand(app, exitStatus);
    AddDiscCommand(app, exitStatus);
    AddInspectCommand(app, exitStatus);
    AddListCommand(app, exitStatus);
    AddExtractCommand(app, exitStatus);
    AddVerifyCommand(app, exitStatus);
    AddUpdateCommand(app, exitStatus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int printed = app.exit(e);
        return printed == 0 ? kExitOk : kExitUsage;
    }
    return exitStatus;
}
