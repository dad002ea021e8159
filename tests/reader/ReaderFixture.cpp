/*
 * Builds test inputs on disk and runs the real build over them. `TempDir` owns a unique directory
 * that it deletes on destruction. `Pattern`, `Apploader` and `Dol` produce file contents, and
 * `MakeInputs` writes them in the extracted layout that `InputsIn` maps to `BuildInputs`.
 * `BuildInto` runs `RunBuild` with POSIX file access and a host that always names the given output
 * and gathers the build's messages. `Base` builds one image on first use and keeps its inputs and
 * bytes for every later caller in the process.
 */
#include "ReaderFixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/base/ByteOrder.h"
#include "core/build/BuildHost.h"
#include "platform/posix/PosixDirectoryLister.h"
#include "platform/posix/PosixFileSystem.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // `mkdtemp` replaces the trailing XXXXXX in place, so the template must be a writable buffer
    // that ends in exactly those six characters.
    std::string pattern = (fs::temp_directory_path() / "vantrel-reader.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    // After success the buffer holds the name of the directory that was created.
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The `error_code` overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    // Parent directories are made first, so callers can name nested files such as
    // "files/n1/n2/deep.txt" directly.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after the write, so a failed open or a short write throws instead of
    // leaving a test with a missing input.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path)
{
    // The stream is not checked: a file that cannot be opened reads as empty `Bytes`.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

Bytes Apploader(uint32_t body, uint32_t trailer)
{
    // The length is a 0x20-byte header plus body and trailer, so `Apploader(0x30, 0)` gives 0x50
    // bytes, the length the tests expect from the header.
    Bytes bytes = Pattern(0x20 + body + trailer, 0xA0);
    PutBE32(bytes.data() + 0x10, 0x81200000); // the entry point: where it is loaded
    PutBE32(bytes.data() + 0x14, body);
    PutBE32(bytes.data() + 0x18, trailer);
    return bytes;
}

Bytes Dol(uint32_t size)
{
    Bytes bytes = Pattern(0x100 + size, 0xD0);
    // The header is zeroed so that only text section 0 is described; `Dol(0x40)` is 0x140 bytes
    // long.
    std::fill(bytes.begin(), bytes.begin() + 0x100, 0);
    PutBE32(bytes.data() + 0x00, 0x100);      // text section 0: file offset,
    PutBE32(bytes.data() + 0x48, 0x80004000); // load address
    PutBE32(bytes.data() + 0x90, size);       // and size
    PutBE32(bytes.data() + 0xE0, 0x80004000); // the entry point
    return bytes;
}

void MakeInputs(const std::string& dir, const Bytes& apploader, const Bytes& dol, const std::vector<std::string>& tree)
{
    // The base image's constants place the FST at 0x20000 + 0x2700, which puts partition data
    // directly after these 0x20000 bytes.
    WriteFile(dir + "/partition.bin", Pattern(0x20000, 0x11));
    Bytes boot = Pattern(0x440, 0x22);
    const char id[] = "VTST01";
    // The six characters are copied without their terminator into the first bytes of boot.bin.
    std::copy(id, id + 6, boot.begin());
    PutBE32(boot.data() + 0x18, 0x5D1C9EA3); // the Wii magic, which a disc needs
    WriteFile(dir + "/sys/boot.bin", boot);
    WriteFile(dir + "/sys/bi2.bin", Pattern(0x2000, 0x33));
    WriteFile(dir + "/sys/apploader.img", apploader);
    WriteFile(dir + "/sys/main.dol", dol);
    fs::create_directories(dir + "/files");
    uint8_t seed = 0x40;
    for (const std::string& entry : tree) {
        if (entry.back() == '/') {
            fs::create_directories(dir + "/files/" + entry);
            continue;
        }
        // An entry is "name:size"; `rfind` splits at the last colon, and `stoul` throws if the
        // size is not a number.
        const size_t colon = entry.rfind(':');
        // `seed` advances once per file, so no two files in one tree share contents.
        WriteFile(dir + "/files/" + entry.substr(0, colon), Pattern(std::stoul(entry.substr(colon + 1)), seed++));
    }
}

BuildInputs InputsIn(const std::string& dir)
{
    BuildInputs in;
    in.partitionPath = dir + "/partition.bin";
    in.bootPath = dir + "/sys/boot.bin";
    in.bi2Path = dir + "/sys/bi2.bin";
    in.apploaderPath = dir + "/sys/apploader.img";
    in.dolPath = dir + "/sys/main.dol";
    in.sourceDir = dir + "/files";
    return in;
}

namespace {

class AgreeingHost : public UnattendedHost {
public:
    // The host accepts without asking: `ChooseOutput` always returns the path it was given, and
    // every message is appended to `messages`.
    explicit AgreeingHost(std::string output) : output_(std::move(output)) {}
    void ShowMessage(MessageKind, const std::string& text) override { messages += text + "\n"; }
    std::optional<std::string> ChooseOutput() override { return output_; }

    std::string messages;

private:
    std::string output_;
};

} // namespace

bool BuildImage(const BuildInputs& inputs, const std::string& image, std::string& messages)
{
    // Only `Created` counts as success; any other outcome leaves the reason in `messages`.
    return BuildInto(inputs, image, messages).outcome == BuildOutcome::Created;
}

BuildResult BuildInto(const BuildInputs& inputs, const std::string& image, std::string& messages)
{
    AgreeingHost host(image);
    PosixFileSystem files;
    PosixDirectoryLister lister;
    BuildResult result = RunBuild(inputs, BuildEnvironment{host, files, lister});
    messages = host.messages;
    return result;
}

const BaseImage& Base()
{
    // Both statics are made on the first call and shared by every test in the process; the
    // directory is removed at exit.
    static const TempDir dir;
    static const BaseImage base = [] {
        BaseImage b;
        b.inputs = dir / "inputs";
        // These inputs give the FST, names and offsets described with `BaseImage`.
        MakeInputs(b.inputs, Apploader(0x30, 0), Dol(0x40), {"a.txt:5", "dir/b.bin:3", "z:0"});
        std::string messages;
        // Throwing here fails every test that uses the base image and shows the build's messages.
        if (!BuildImage(InputsIn(b.inputs), dir / "base.img", messages))
            throw std::runtime_error(messages);
        b.image = ReadFile(dir / "base.img");
        return b;
    }();
    return base;
}

void Put32(Bytes& image, uint64_t at, uint32_t value)
{
    // There is no bounds check: `at` + 4 must lie within `image`.
    PutBE32(image.data() + at, value);
}

void PutText(Bytes& image, uint64_t at, const std::string& text)
{
    // The caller must keep `at` + `text.size()` within `image`.
    std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace vantrel::testing
