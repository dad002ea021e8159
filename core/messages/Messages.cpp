/*
 * Builds every text shown to the user from fixed wording plus the paths, system reasons, counts
 * and names the caller passes in. Texts that carry a system reason go through WithReason. The
 * closing words of a build go through Capitalized, so a lowercase name such as "partition file"
 * can start the sentence. A compile-time check keeps the kCannotOpen... labels consistent with
 * their shared prefix. Parts meant to follow another text, such as CannotLoadPiece and
 * EncryptedPartition, start in lowercase.
 */
#include "core/messages/Messages.h"

#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Field.h"
#include "core/format/Fst.h"
#include "core/system/FileSystem.h"

namespace vantrel::messages {

// An empty reason leaves the text as it is, with no trailing colon: "Unable to open x" rather than
// "Unable to open x: ".
std::string WithReason(std::string text, const std::string& reason)
{
    if (!reason.empty())
        text += ": " + reason;
    return text;
}

// Evaluated at compile time: adding a label to kCannotOpenInputs that does not begin with
// kCannotOpen stops the build.
static_assert([] {
    for (const char* label : kCannotOpenInputs) {
        if (!std::string_view(label).starts_with(kCannotOpen))
            return false;
    }
    return true;
}());

// cannotOpen is meant to be one of the kCannotOpen... labels; a space separates it from the path.
std::string CannotOpenInput(const char* cannotOpen, const std::string& path, const std::string& reason)
{
    return WithReason(std::string(cannotOpen) + " " + path, reason);
}

namespace {

// Only an ASCII lowercase first letter is raised, so "partition file" becomes "Partition file".
// Empty text, or text starting with anything else, is returned unchanged.
std::string Capitalized(const char* what)
{
    std::string text = what;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace

std::string Created(const char* what)
{
    return Capitalized(what) + " created";
}

std::string CreationCancelled(const char* what)
{
    return Capitalized(what) + " creation cancelled";
}

std::string CreationFailed(bool removed, const char* what)
{
    // removed only decides whether the note about the removed file is appended.
    return Capitalized(what) + " creation failed" + (removed ? "; the incomplete file was removed" : "");
}

std::string CreationFailedNotRemoved(const std::string& path, const std::string& reason, const char* what)
{
    return WithReason(Capitalized(what) + " creation failed; the incomplete file " + path + " could not be removed",
                      reason);
}

std::string TooManyEntries()
{
    // The limit's wording comes from the FST code, so the message matches the count it enforces.
    return "Too many files and directories in the source directory: more than " + format::fst::LimitText() +
           ", the root included";
}

std::string NamesTooLong()
{
    // Shifting right by 20 gives the capacity in whole MiB, rounding down.
    return "The names in the source directory take more than the " +
           std::to_string(format::fst::kNameTableCapacity >> 20) + " MiB name table holds";
}

std::string LayoutTooLarge()
{
    // The GiB figure is kLargestLayoutGiB, as the layout code states it.
    return "The partition would be larger than its 32-bit fields can describe (" +
           std::to_string(format::kLargestLayoutGiB) + " GiB)";
}

std::string Estimate(unsigned long long kib, const std::string& note)
{
    // For kib 1234 and note "n" this gives "Partition will be approx 1234k (n) - Do you want to
    // continue"; with an empty note the parentheses are left out.
    return "Partition will be approx " + std::to_string(kib) + "k" + (note.empty() ? "" : " (" + note + ")") +
           " - Do you want to continue";
}

std::string UnableToOpen(const std::string& path, const std::string& reason)
{
    return WithReason("Unable to open " + path, reason);
}

std::string CannotListDirectory(const std::string& path, const std::string& reason)
{
    return WithReason("Cannot list the directory " + path, reason);
}

std::string CannotReadEntry(const std::string& path, const std::string& reason)
{
    return WithReason("Cannot read " + path, reason);
}

std::string BrokenLink(const std::string& path)
{
    return "The link " + path + " leads to nothing";
}

std::string LinkLoop(const std::string& path)
{
    return "The link " + path + " leads around in a loop of links";
}

std::string DirectoryLoop(const std::string& path)
{
    return "The directory " + path + " leads back into a directory being scanned";
}

std::string FileTooLarge(const std::string& path)
{
    // The limit is written in decimal bytes, not hex.
    return "The file " + path + " is longer than " + std::to_string(format::fst::kMaxFileSize) +
           " bytes, the most a partition file entry can hold";
}

std::string CannotCreateOutput(const std::string& path, const std::string& reason, const char* what)
{
    return WithReason("Cannot create the " + std::string(what) + " " + path, reason);
}

std::string OutputIsInput(const std::string& path, const char* what)
{
    return "The " + std::string(what) + " " + path + " is one of the input files";
}

std::string OutputInsideSource(const std::string& path, const char* what)
{
    return "The " + std::string(what) + " " + path + " lies inside the source directory";
}

std::string OutputNotRegular(const std::string& path, const char* what)
{
    // When the path is kStandardOutputPath, the text says "on standard output" instead of printing
    // that path.
    const std::string named = path == kStandardOutputPath ? "on standard output" : path;
    // what appears twice: once naming the output and once in the reason it must be a regular file.
    return "The " + std::string(what) + " " + named + " is not a regular file: a " + what +
           " is completed by writing at its start, so it is written to a regular file only";
}

std::string CannotWriteOutput(const std::string& path, const std::string& reason, const char* what)
{
    return WithReason("Cannot write to the " + std::string(what) + " " + path, reason);
}

std::string CannotReadFile(const std::string& path, const std::string& reason)
{
    return WithReason("Cannot read the file " + path, reason);
}

std::string TreeChanged(const std::string& path)
{
    return "The source directory changed during the build at " + path;
}

std::string FileChanged(const std::string& path, const char* what)
{
    return "The file " + path + " changed while the " + std::string(what) + " was being written";
}

std::string NotEnoughSpace(const std::string& path, unsigned long long needed, unsigned long long free,
                           const char* what)
{
    // Both amounts are printed in decimal bytes.
    return "Not enough free space for the " + std::string(what) + " " + path + ": it takes " + std::to_string(needed) +
           " bytes, the file system has " + std::to_string(free) + " bytes free";
}

std::string NotARegularFile(const std::string& path)
{
    return "The entry " + path + " is neither a regular file nor a directory (a pipe, socket or device)";
}

std::string UnstorableName(const std::string& path, const std::string& problem)
{
    return "The entry " + path + " " + problem;
}

std::string PathTooLong(const std::string& path)
{
    return "The path " + path + " is longer than the system can open";
}

std::string ExtractionCancelled(const std::string& last)
{
    // An empty last means nothing was written; otherwise last is the final whole file.
    if (last.empty())
        return "Extraction cancelled before any file was written";
    return "Extraction cancelled: every file written is whole, the last one " + last +
           "; the files after it were not written";
}

std::string CannotBeLoaded(const char* what, const std::string& path, const std::string& problem)
{
    // Opens a full sentence naming the input and its path; the problem follows the colon.
    return "The console cannot load the " + std::string(what) + " " + path + ": " + problem;
}

std::string CannotLoadPiece(const char* what, const std::string& problem)
{
    // Starts in lowercase and names no path, so it reads as a clause after another text.
    return "the console cannot load its " + std::string(what) + ": " + problem;
}

std::string EncryptedPartition(unsigned long long dataAt)
{
    // dataAt is printed in hex, like the magic value and its place 0x18.
    return "the disc's data partition is encrypted: its data (at " + Hex(dataAt) +
           ") does not start with boot.bin in clear (the Wii magic " + Hex(format::boot::kWiiMagicValue) +
           " at 0x18). Only unencrypted discs can be read: decrypt it first, for example with wit "
           "(wit copy --enc decrypt DISC DECRYPTED.iso)";
}

} // namespace vantrel::messages
