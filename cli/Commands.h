#pragma once

#include "core/base/Result.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // failed, refused, answered No, or not consistent
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// The exit status of a command that failed so: 2 for bad usage, 130 for a
// cancel, else 1.
int ExitStatusOf(const Failure& failure);
// How a command ends: 0 when `status` holds, else "vantrel: why" on standard
// error and the failure's exit status.
int Finish(const Status& status);

// Each command adds itself as a subcommand; its callback stores the exit status.
void AddBuildCommand(CLI::App& app, int& exitStatus);
void AddDiscCommand(CLI::App& app, int& exitStatus);
void AddInspectCommand(CLI::App& app, int& exitStatus);
void AddListCommand(CLI::App& app, int& exitStatus);
void AddExtractCommand(CLI::App& app, int& exitStatus);
void AddVerifyCommand(CLI::App& app, int& exitStatus);
void AddUpdateCommand(CLI::App& app, int& exitStatus);

} // namespace vantrel::cli
