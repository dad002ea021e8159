#pragma once

namespace CLI {
class App;
}

namespace vantrel::cli {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // failed, refused, answered No, or not consistent
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// Each command adds itself as a subcommand; its callback stores the exit status.
void AddBuildCommand(CLI::App& app, int& exitStatus);
void AddDiscCommand(CLI::App& app, int& exitStatus);
void AddInspectCommand(CLI::App& app, int& exitStatus);
void AddListCommand(CLI::App& app, int& exitStatus);
void AddExtractCommand(CLI::App& app, int& exitStatus);
void AddVerifyCommand(CLI::App& app, int& exitStatus);

} // namespace vantrel::cli
