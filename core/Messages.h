/*
 * Declares every text the user sees. Fixed texts are C-string constants, and texts that need a
 * path, a size or a system reason are functions that return std::string. Most functions that take
 * a path also take an optional reason, which defaults to empty so callers without one can leave it
 * out. The note parameter of Estimate follows the same pattern.
 */
#pragma once
#include <string>

// Every text the build shows the user, in one place.
namespace vantrel::messages {

// Because the constants are inline constexpr, each one is a single object shared by every
// translation unit that includes this header. They point at string literals, so they cannot be
// changed at run time.
inline constexpr const char* kIncorrectData = "Incorrect data in one of the fields";
inline constexpr const char* kCannotOpenApploader = "Cannot open Apploader";
inline constexpr const char* kCannotOpenDol = "Cannot open main.dol";
inline constexpr const char* kCannotOpenPartition = "Cannot open Partition.bin";
inline constexpr const char* kCannotOpenBoot = "Cannot open Boot.bin";
// kOperationCancelled is a general cancellation text, while kCreationCancelled names the partition
// file.
inline constexpr const char* kOperationCancelled = "Operation cancelled";
inline constexpr const char* kStatusText = "Creating partition of data. Please wait";
inline constexpr const char* kCreated = "Partition file created";
inline constexpr const char* kCreationCancelled = "Partition file creation cancelled";
// kCreationFailed and kCreationFailedRemoved differ only in whether the message says the
// incomplete output file was removed.
inline constexpr const char* kCreationFailed = "Partition file creation failed";
inline constexpr const char* kCreationFailedRemoved =
    "Partition file creation failed; the incomplete file was removed";
inline constexpr const char* kOutOfMemory = "Not enough memory for the build";

// `text`, then ": " and the system's reason when there is one.
std::string WithReason(std::string text, const std::string& reason);

// These three take no arguments, because their texts depend only on fixed format limits.
std::string TooManyEntries();
std::string NamesTooLong();
std::string LayoutTooLarge();
// The size question; `note` (when given) follows the size in parentheses.
std::string Estimate(unsigned long long kib, const std::string& note = "");
std::string UnableToOpen(const std::string& path, const std::string& reason = "");
std::string CannotListDirectory(const std::string& path, const std::string& reason = "");
std::string CannotReadEntry(const std::string& path, const std::string& reason = "");
std::string BrokenLink(const std::string& path);
std::string LinkLoop(const std::string& path);
std::string DirectoryLoop(const std::string& path);
std::string FileTooLarge(const std::string& path);
std::string CannotCreateOutput(const std::string& path, const std::string& reason = "");
std::string OutputIsInput(const std::string& path);
std::string OutputInsideSource(const std::string& path);
std::string CannotWriteOutput(const std::string& path, const std::string& reason = "");
std::string CannotReadFile(const std::string& path, const std::string& reason = "");
std::string TreeChanged(const std::string& path);
std::string FileChanged(const std::string& path);
// needed and free are printed in whatever unit the caller passes; nothing here converts them.
std::string NotEnoughSpace(const std::string& path, unsigned long long needed, unsigned long long free);
std::string NotARegularFile(const std::string& path);
std::string PathTooLong(const std::string& path);
// problem is text supplied by the caller that describes why the name cannot be stored.
std::string UnstorableName(const std::string& path, const std::string& problem);

} // namespace vantrel::messages
