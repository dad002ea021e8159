#pragma once
#include <string>
#include <string_view>

// Every text the build shows the user, in one place.
namespace vantrel::messages {

inline constexpr const char* kIncorrectData = "Incorrect data in one of the fields";
inline constexpr const char* kCannotOpenApploader = "Cannot open Apploader";
inline constexpr const char* kCannotOpenDol = "Cannot open main.dol";
inline constexpr const char* kCannotOpenPartition = "Cannot open Partition.bin";
inline constexpr const char* kCannotOpenBoot = "Cannot open Boot.bin";
inline constexpr const char* kCannotOpenKeptFst = "Cannot open the FST of the layout to keep";
// Every kCannotOpen... text: kCannotOpen, then what the input is called.
inline constexpr std::string_view kCannotOpen = "Cannot open ";
inline constexpr const char* kCannotOpenInputs[] = {kCannotOpenApploader, kCannotOpenDol, kCannotOpenPartition,
                                                    kCannotOpenBoot, kCannotOpenKeptFst};
inline constexpr const char* kOperationCancelled = "Operation cancelled";
inline constexpr const char* kStatusText = "Creating partition of data. Please wait";
inline constexpr const char* kOutOfMemory = "Not enough memory for the build";

// What the build writes, as its messages name it.
inline constexpr const char* kPartitionFile = "partition file";
inline constexpr const char* kDiscImage = "disc image";

// The closing words of a build: "Partition file created", "... creation
// cancelled", "... creation failed" (and what became of the file).
std::string Created(const char* what = kPartitionFile);
std::string CreationCancelled(const char* what = kPartitionFile);
std::string CreationFailed(bool removed, const char* what = kPartitionFile);
// "... creation failed; the incomplete file PATH could not be removed: why"
std::string CreationFailedNotRemoved(const std::string& path, const std::string& reason,
                                     const char* what = kPartitionFile);

// `text`, then ": " and the system's reason when there is one.
std::string WithReason(std::string text, const std::string& reason);
// One of the kCannotOpen... texts, then the path and the system's reason:
// "Cannot open Apploader C:\\x\\apploader.img: Access is denied".
std::string CannotOpenInput(const char* cannotOpen, const std::string& path, const std::string& reason);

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
std::string CannotCreateOutput(const std::string& path, const std::string& reason = "",
                               const char* what = kPartitionFile);
std::string OutputIsInput(const std::string& path, const char* what = kPartitionFile);
std::string OutputInsideSource(const std::string& path, const char* what = kPartitionFile);
std::string OutputNotRegular(const std::string& path, const char* what);
std::string CannotWriteOutput(const std::string& path, const std::string& reason = "",
                              const char* what = kPartitionFile);
std::string CannotReadFile(const std::string& path, const std::string& reason = "");
std::string TreeChanged(const std::string& path);
std::string FileChanged(const std::string& path, const char* what = kPartitionFile);
std::string NotEnoughSpace(const std::string& path, unsigned long long needed, unsigned long long free,
                           const char* what = kPartitionFile);
std::string NotARegularFile(const std::string& path);
std::string PathTooLong(const std::string& path);
std::string UnstorableName(const std::string& path, const std::string& problem);

// An extraction ended by the user, `last` the last file it wrote (whole),
// empty when it wrote none.
std::string ExtractionCancelled(const std::string& last);

// An apploader or main.dol (`what`) the console could not load, and why.
std::string CannotBeLoaded(const char* what, const std::string& path, const std::string& problem);
// The same of the image's own piece.
std::string CannotLoadPiece(const char* what, const std::string& problem);

// A disc whose data partition holds cipher text, its data starting at
// `dataAt` in the disc file.
std::string EncryptedPartition(unsigned long long dataAt);

} // namespace vantrel::messages
