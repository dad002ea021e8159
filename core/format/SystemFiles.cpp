// The rules the console's loading of the apploader and of main.dol sets.
#include <string>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/Dol.h"

namespace vantrel::format {

namespace {

// Every loading problem is reported as Refused; only the text tells the cases apart.
Failure Unloadable(std::string text)
{
    return Fail(FailureKind::Refused, std::move(text));
}

// "its code size (0x14) gives 0x7c0"
std::string Gives(const Field32& field, uint64_t value)
{
    return "its " + std::string(field.name) + " (" + Hex(field.offset) + ") gives " + Hex(value);
}

// Separates an empty file from one cut short, so the message names the right case.
std::string TooShort(uint64_t length, uint64_t header)
{
    if (length == 0)
        return "it holds no bytes";
    return "it holds " + Hex(length) + " bytes, less than its " + Hex(header) + "-byte header";
}

// The console's memory as a program addresses it: the first 24 MiB (MEM1)
// and the 64 MiB beside them (MEM2), cached or not.
bool InMemory(uint64_t address, uint64_t size)
{
    constexpr struct {
        uint64_t start, size;
    } kAreas[] = {{0x80000000, 0x1800000}, {0xC0000000, 0x1800000}, {0x90000000, 0x4000000}, {0xD0000000, 0x4000000}};
    for (const auto& area : kAreas) {
        // A section must fit wholly inside one window. One that starts in one window and ends in
        // another is refused, even if the windows touch.
        if (address >= area.start && address + size <= area.start + area.size)
            return true;
    }
    return false;
}

} // namespace

// Walks every section's offset, address and size fields and skips sections of size zero. Each
// remaining section must lie inside the file and inside the console's memory. At least one section
// must remain, and the entry point must fall inside one of them.
Status dol::CheckLoadable(const uint8_t* head, uint64_t length)
{
    if (length < kHeaderSize)
        return Unloadable(TooShort(length, kHeaderSize));
    const uint64_t entry = kEntryPoint.Get(head);
    bool described = false, entryLoaded = false;
    for (size_t i = 0; i < kSections; ++i) {
        // The tables hold 4-byte fields indexed by section; for i = 2 the offset is read at
        // kOffsetsAt + 8.
        const Field32 offset{kOffsetsAt + 4 * i, "offset"}, address{kAddressesAt + 4 * i, "address"},
            size{kSizesAt + 4 * i, "size"};
        const uint64_t bytes = size.Get(head);
        if (bytes == 0)
            continue;
        described = true;
        // Indices below kTextSections are text sections; later ones are numbered again from zero
        // as data sections.
        const std::string section = (i < kTextSections ? "text section " + std::to_string(i)
                                                       : "data section " + std::to_string(i - kTextSections));
        const uint64_t from = offset.Get(head), to = address.Get(head);
        // The section's file bytes [from, from + bytes) must end at or before length.
        if (from + bytes > length)
            return Unloadable("its " + section + " reaches to " + Hex(from + bytes) + ", past the file's end at " +
                              Hex(length) + " (its offset at " + Hex(offset.offset) + " gives " + Hex(from) +
                              ", its size at " + Hex(size.offset) + " gives " + Hex(bytes) + ")");
        if (!InMemory(to, bytes))
            return Unloadable("its " + section + " is loaded to " + Hex(to) + " to " + Hex(to + bytes) +
                              ", outside the console's memory (its address at " + Hex(address.offset) +
                              ", its size at " + Hex(size.offset) + ")");
        // The entry counts as loaded only inside [to, to + bytes) of some non-empty section; any
        // one section suffices.
        entryLoaded = entryLoaded || (entry >= to && entry < to + bytes);
    }
    if (!described)
        return Unloadable("it describes no section: every section size (" + Hex(kSizesAt) + " to " +
                          Hex(kSizesAt + 4 * kSections - 1) + ") is 0");
    if (!entryLoaded)
        return Unloadable(Gives(kEntryPoint, entry) + ", outside every section it loads");
    return {};
}

// The apploader is a fixed-size header followed by code and then a trailer. Code and trailer are
// checked against the file's length, and the entry point against the block loaded at kLoadAddress.
Status apploader::CheckLoadable(const uint8_t* head, uint64_t length)
{
    if (length < kFixedSize)
        return Unloadable(TooShort(length, kFixedSize));
    const uint64_t code = kCodeSize.Get(head), trailer = kTrailerSize.Get(head), entry = kEntryPoint.Get(head);
    if (code == 0)
        return Unloadable(Gives(kCodeSize, 0) + ": it holds no code");
    // With code 0x7C0 and trailer 0, the file must hold at least kFixedSize + 0x7C0 bytes.
    if (kFixedSize + code + trailer > length)
        return Unloadable(Gives(kCodeSize, code) + " and its " + kTrailerSize.name + " (" + Hex(kTrailerSize.offset) +
                          ") " + Hex(trailer) + ", which reach to " + Hex(kFixedSize + code + trailer) +
                          ", past the file's end at " + Hex(length));
    // The entry must lie in [kLoadAddress, kLoadAddress + code + trailer).
    if (entry < kLoadAddress || entry >= kLoadAddress + code + trailer)
        return Unloadable(Gives(kEntryPoint, entry) + ", outside what is loaded (" + Hex(kLoadAddress) + " to " +
                          Hex(kLoadAddress + code + trailer) + ")");
    return {};
}

} // namespace vantrel::format
