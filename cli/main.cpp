#include <CLI/CLI.hpp>

#include "Commands.h"

int main(int argc, char** argv)
{
    using namespace vantrel::cli;
    CLI::App app{
        "vantrel: assembles the data partition of a Wii disc as one plain image file, and whole disc images around it"};
    app.name("vantrel");
    app.set_version_flag("--version", std::string("vantrel ") + VANTREL_VERSION);
    app.require_subcommand(1);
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
