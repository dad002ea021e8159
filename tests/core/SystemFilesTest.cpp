// What the console needs of the apploader and of main.dol to load them: each
// rule, and the field a refusal names.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Fakes.h"
#include "core/format/Apploader.h"
#include "core/format/Dol.h"

namespace vantrel::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<uint64_t, uint32_t>>;

// One case: a loadable apploader or main.dol of `size` bytes, changed by writing each value of
// `fields` as a big-endian 32-bit word at its offset, then kept to its first `length` bytes.
// `problem` is the whole refusal text expected, not a part of it.
struct Piece {
    const char* what;
    bool dol;            // else the apploader
    size_t size;         // of the loadable piece the case starts from
    Fields fields;       // then set in its header
    uint64_t length;     // the bytes the file keeps of it
    const char* problem; // empty: loadable
};

// Each case goes through the CheckLoadable of its kind. The test compares the refusal text, or an
// empty string when the piece loads, and a refusal must also be of kind Refused.
TEST(SystemFiles, LoadableOrRefusedNamingTheField)
{
    // Worked case: "apploader longer than the file" has its 0x20-byte header, its code size 0x7C0
    // and a trailer of 1, which reach 0x20 + 0x7C0 + 1 = 0x7E1, one past the 0x7E0 bytes kept. In
    // the wrapping case, 0x20 + 0xFFFFFFF0 + 0x20 is expected as 0x100000030, so the end must be
    // summed in 64 bits.
    const Piece pieces[] = {
        {"apploader", false, 0x7E0, {}, 0x7E0, ""},
        {"apploader entered at its last loaded byte", false, 0x7E0, {{0x10, 0x812007BF}}, 0x7E0, ""},
        {"apploader entered in its trailer",
         false,
         0x7E0,
         {{0x14, 0x700}, {0x18, 0xC0}, {0x10, 0x81200740}},
         0x7E0,
         ""},
        {"apploader of no bytes", false, 0x20, {}, 0, "it holds no bytes"},
        {"apploader shorter than its header",
         false,
         0x20,
         {},
         0x1F,
         "it holds 0x1f bytes, less than its 0x20-byte header"},
        {"apploader of no code", false, 0x7E0, {{0x14, 0}}, 0x7E0, "its code size (0x14) gives 0x0: it holds no code"},
        {"apploader longer than the file",
         false,
         0x7E0,
         {{0x18, 1}},
         0x7E0,
         "its code size (0x14) gives 0x7c0 and its trailer size (0x18) 0x1, which reach to 0x7e1, past the file's end "
         "at 0x7e0"},
        {"apploader sizes that wrap 32 bits",
         false,
         0x7E0,
         {{0x14, 0xFFFFFFF0}, {0x18, 0x20}},
         0x7E0,
         "its code size (0x14) gives 0xfffffff0 and its trailer size (0x18) 0x20, which reach to 0x100000030, past the "
         "file's end at 0x7e0"},
        {"apploader entered before its load address",
         false,
         0x7E0,
         {{0x10, 0x811FFFFC}},
         0x7E0,
         "its entry point (0x10) gives 0x811ffffc, outside what is loaded (0x81200000 to 0x812007c0)"},
        {"apploader entered past what is loaded",
         false,
         0x7E0,
         {{0x10, 0x812007C0}},
         0x7E0,
         "its entry point (0x10) gives 0x812007c0, outside what is loaded (0x81200000 to 0x812007c0)"},
        {"main.dol", true, 0x800, {}, 0x800, ""},
        {"main.dol entered in a data section in MEM2",
         true,
         0x800,
         {{0x90, 0x600}, {0x1C, 0x700}, {0x48 + 7 * 4, 0x90000000}, {0x90 + 7 * 4, 0x100}, {0xE0, 0x900000FC}},
         0x800,
         ""},
        {"main.dol of no bytes", true, 0x100, {}, 0, "it holds no bytes"},
        {"main.dol shorter than its header",
         true,
         0x100,
         {},
         0xFF,
         "it holds 0xff bytes, less than its 0x100-byte header"},
        {"main.dol of no section",
         true,
         0x800,
         {{0x90, 0}},
         0x800,
         "it describes no section: every section size (0x90 to 0xd7) is 0"},
        {"main.dol's text section past the file",
         true,
         0x800,
         {{0x90, 0x701}},
         0x800,
         "its text section 0 reaches to 0x801, past the file's end at 0x800 (its offset at 0x0 gives 0x100, its size "
         "at 0x90 gives 0x701)"},
        {"main.dol's data section past the file, its end past 32 bits",
         true,
         0x800,
         {{0x28, 0xFFFFFF00}, {0x48 + 10 * 4, 0x80100000}, {0x90 + 10 * 4, 0x200}},
         0x800,
         "its data section 3 reaches to 0x100000100, past the file's end at 0x800 (its offset at 0x28 gives "
         "0xffffff00, its size at 0xb8 gives 0x200)"},
        {"main.dol loaded to address 0",
         true,
         0x800,
         {{0x48, 0}},
         0x800,
         "its text section 0 is loaded to 0x0 to 0x700, outside the console's memory (its address at 0x48, its size "
         "at 0x90)"},
        {"main.dol loaded past the end of MEM1",
         true,
         0x800,
         {{0x48, 0x817FFF00}, {0xE0, 0x817FFF00}},
         0x800,
         "its text section 0 is loaded to 0x817fff00 to 0x81800600, outside the console's memory (its address at "
         "0x48, its size at 0x90)"},
        {"main.dol entered outside its sections",
         true,
         0x800,
         {{0xE0, 0x80004700}},
         0x800,
         "its entry point (0xe0) gives 0x80004700, outside every section it loads"},
    };
    // SCOPED_TRACE adds the case's `what` to every failure reported inside this pass, so a
    // mismatch names its case.
    for (const Piece& p : pieces) {
        SCOPED_TRACE(p.what);
        // The fields are written after the builder's bytes, so they replace those words. The
        // offsets used here stay below `size` minus 4: at most 0xE0 of 0x800 for main.dol, and
        // 0x18 of 0x20 for the apploader.
        Bytes bytes = p.dol ? LoadableDol(p.size, 0x55) : LoadableApploader(p.size, 0x44);
        // Cases are applied in order, so a later field at the same offset would win. The apploader
        // "entered in its trailer" case first shrinks the code to 0x700 and gives the trailer
        // 0xC0, then points the entry at 0x81200740, inside the loaded range.
        for (const auto& [at, value] : p.fields)
            PutBE32(&bytes[at], value);
        // The header as the build reads it: zeros past the file's end.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(p.length, bytes.size())), bytes.end(),
                  0);
        // The check is given `length`, not the buffer's size. The buffer keeps its full size even
        // when the file is shorter: the 0x1F-byte apploader case still passes a 0x20-byte buffer
        // whose last byte is zero.
        const Status loadable = p.dol ? format::dol::CheckLoadable(bytes.data(), p.length)
                                      : format::apploader::CheckLoadable(bytes.data(), p.length);
        // A Status tests true when the piece is loadable, so an empty expected problem means the
        // check must pass.
        EXPECT_EQ(loadable ? "" : loadable.failure().text, p.problem);
        // The failure is read only when the check fails, since only then is there a kind to
        // compare.
        if (!loadable) {
            EXPECT_EQ(loadable.failure().kind, FailureKind::Refused);
        }
    }
}

} // namespace
} // namespace vantrel::testing
