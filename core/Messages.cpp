/*
 * Builds the message texts that need a path, a count or a format limit, each by joining
 * std::string pieces. Limits come from format::fst constants and from kLargestLayoutGiB, and paths
 * are inserted exactly as given, without quotes or escaping. The functions keep no state and can
 * be called in any order.
 */
#include "Messages.h"

#include "PartitionLayout.h"
#include "format/Fst.h"

namespace vantrel::messages {

std::string TooManyEntries()
{
    return "Too many files and directories in the source directory (at most " +
           std::to_string(format::fst::kMaxEntries) + " entries, the root included)";
}

std::string NamesTooLong()
{
    // The shift by 20 divides the byte capacity by 1,048,576 and drops any remainder, so a
    // capacity of 1.5 MiB would be reported as 1 MiB.
    return "The names in the source directory take more than the " +
           std::to_string(format::fst::kNameTableCapacity >> 20) + " MiB name table holds";
}

std::string LayoutTooLarge()
{
    return "The partition would be larger than its 32-bit fields can describe (" +
           std::to_string(kLargestLayoutGiB) + " GiB)";
}

std::string Estimate(unsigned long long kib)
{
    // The size is printed with a bare "k" and no question mark, so 1536 gives "Partition will be
    // approx 1536k - Do you want to continue".
    return "Partition will be approx " + std::to_string(kib) + "k - Do you want to continue";
}

std::string UnableToOpen(const std::string& path) { return "Unable to open " + path; }

std::string CannotListDirectory(const std::string& path)
{
    return "Cannot list the directory " + path;
}

std::string CannotReadEntry(const std::string& path) { return "Cannot read " + path; }

std::string BrokenLink(const std::string& path)
{
    return "The link " + path + " leads to nothing";
}

std::string DirectoryLoop(const std::string& path)
{
    return "The directory " + path + " leads back into a directory being scanned";
}

std::string FileTooLarge(const std::string& path)
{
    // std::to_string prints the limit as plain digits, without the comma grouping that Grouped
    // adds.
    return "The file " + path + " is longer than " + std::to_string(format::fst::kMaxFileSize) +
           " bytes, the most a partition file entry can hold";
}

std::string CannotCreateOutput(const std::string& path)
{
    return "Cannot create the partition file " + path;
}

std::string OutputIsInput(const std::string& path)
{
    return "The partition file " + path + " is one of the input files";
}

std::string OutputInsideSource(const std::string& path)
{
    return "The partition file " + path + " lies inside the source directory";
}

std::string CannotWriteOutput(const std::string& path)
{
    return "Cannot write to the partition file " + path;
}

std::string CannotReadFile(const std::string& path) { return "Cannot read the file " + path; }

std::string TreeChanged(const std::string& path)
{
    // TreeChanged reports a change to the directory structure, while FileChanged below reports a
    // change to one file's contents; path is where the change was found.
    return "The source directory changed during the build at " + path;
}

std::string FileChanged(const std::string& path)
{
    return "The file " + path + " changed while the partition file was being written";
}

} // namespace vantrel::messages
