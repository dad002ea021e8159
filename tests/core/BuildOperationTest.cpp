/*
 * Drives whole builds of a partition image against fake files, a scripted directory lister and a
 * scripted host, then checks the host's log, its messages and the image's bytes. Each test starts
 * from Fixture's known layout, changes one input, listing, answer or failure hook, and runs the
 * build once. The logs show the order the build keeps: a sizing pass with one poll per entry, the
 * estimate question, the output name, then a writing pass with its own polls. Opening bi2.bin
 * falls between the two passes' listings, so onOpen hooks on it change the tree in that gap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Fakes.h"
#include "core/base/ByteOrder.h"
#include "core/build/BuildOperation.h"
#include "core/messages/Messages.h"

namespace vantrel {

using testing::AllBytes;
using testing::FakeFileSystem;
using testing::SameBytes;
using testing::ScriptedHost;
using testing::ScriptedLister;
using Strings = std::vector<std::string>;

namespace {

// The worked example of the layout: apploader 0x1BC0, main.dol 0x2F5A0, a
// source directory with a file of 5 bytes and one of 0x10000 bytes.
struct Fixture : testing::BuildFixture {
    // Each input is filled with its own byte, so a region copied to the wrong place shows up.
    // Listing entries are written as name:length, matching the sizes added for S\a and S\bb.
    Fixture()
    {
        files.Add("partition.bin", 0x20000, 0x11);
        files.Add("boot.bin", 0x440, 0x22);
        files.Add("bi2.bin", 0x2000, 0x33);
        files.Add("apploader.img", testing::LoadableApploader(0x1BC0, 0x44));
        files.Add("main.dol", testing::LoadableDol(0x2F5A0, 0x55));
        lister.dirs["S"] = {"a:5", "bb:65536"};
        files.Add("S\\a", {1, 2, 3, 4, 5});
        files.Add("S\\bb", 0x10000, 0x66);
        // The directory id is registered here; the inside-the-source test below registers S\sub
        // the same way before naming an output inside it.
        files.directoryIds["S"] = lister.IdOf("S");
    }
};

// The question asked once the sizing pass ends, before the output name is requested.
const std::string kEstimate = "Partition will be approx 448k - Do you want to continue";

} // namespace

TEST(BuildOperation, WritesTheWorkedExampleFrontToBack)
{
    Fixture f;
    const BuildResult r = f.Run();
    // The log shows three sizing polls before the question, and three writing polls between the
    // progress window's start and its close.
    ASSERT_EQ(BuildOutcome::Created, r.outcome);
    EXPECT_EQ((Strings{"poll", "poll", "poll", "ask: " + kEstimate, "output?",
                       "progress 0..3 Creating partition of data. Please wait", "pos 1", "poll", "poll", "poll",
                       "close", "message: Partition file created"}),
              f.host.log);

    const std::vector<uint8_t>& img = f.Image();
    // 0x68008 is where bb's slot ends. The data area starts at 0x58000, a's 5 bytes take an 8-byte
    // slot, and bb's 0x10000 bytes follow it.
    ASSERT_EQ(0x68008u, img.size());
    // Header and boot.bin with their fields patched, nothing else changed.
    EXPECT_EQ(0x14000u, f.At(0x2BC));
    EXPECT_TRUE(AllBytes(img, 0, 0x2BC, 0x11));
    EXPECT_TRUE(AllBytes(img, 0x2C0, 0x20000 - 0x2C0, 0x11));
    EXPECT_TRUE(AllBytes(img, 0x20000, 0x420, 0x22));
    // boot.bin's words from 0x420 point into the image in 4-byte units from 0x20000. 0x1040 × 4 +
    // 0x20000 = 0x24100, where main.dol is checked. 0xCDC0 × 4 + 0x20000 = 0x53700, where the FST
    // is.
    EXPECT_EQ(0x1040u, f.At(0x20420));
    EXPECT_EQ(0xCDC0u, f.At(0x20424));
    EXPECT_EQ(0x11u, f.At(0x20428));
    EXPECT_EQ(0x11u, f.At(0x2042C));
    EXPECT_TRUE(AllBytes(img, 0x20430, 0x10, 0x22));
    // bi2.bin, apploader, its 256 zero bytes, main.dol, its 0x60 zero bytes.
    EXPECT_TRUE(AllBytes(img, 0x20440, 0x2000, 0x33));
    // The apploader follows bi2.bin at 0x20440 + 0x2000 = 0x22440. Past its first 0x20 bytes it is
    // all fill byte 0x44.
    EXPECT_TRUE(SameBytes(img, 0x22440, f.files.Bytes("apploader.img")));
    EXPECT_TRUE(AllBytes(img, 0x22440 + 0x20, 0x1BC0 - 0x20, 0x44));
    // 0x22440 + 0x1BC0 = 0x24000; the 0x100 zeros then bring main.dol to 0x24100.
    EXPECT_TRUE(AllBytes(img, 0x24000, 0x100, 0));
    EXPECT_TRUE(SameBytes(img, 0x24100, f.files.Bytes("main.dol")));
    EXPECT_TRUE(AllBytes(img, 0x24100 + 0x100, 0x2F5A0 - 0x100, 0x55));
    // main.dol ends at 0x24100 + 0x2F5A0 = 0x536A0, and 0x60 zeros pad it to 0x53700.
    EXPECT_TRUE(AllBytes(img, 0x536A0, 0x60, 0));
    // FST: root with 3 entries, the two files relocated into the data area.
    const uint8_t fst[36] = {1,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0,    0, 0, 0, 0, 0,
                             0xE0, 0, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0xE0, 2, 0, 1, 0, 0};
    // The entries take 36 bytes, so the name table starts at 0x53724. Zeros then run up to the
    // data area at 0x58000.
    EXPECT_EQ(0, std::memcmp(fst, &img[0x53700], 36));
    EXPECT_EQ(0, std::memcmp("a\0bb\0", &img[0x53724], 5));
    EXPECT_TRUE(AllBytes(img, 0x53729, 0x58000 - 0x53729, 0));
    // The data area: each slot at its entry's offset.
    EXPECT_EQ(0, std::memcmp("\1\2\3\4\5\0\0\0", &img[0x58000], 8));
    EXPECT_TRUE(AllBytes(img, 0x58008, 0x10000, 0x66));
    // Entries are 12 bytes each, so index 2 (bb) begins 24 bytes in. Its offset word at +4 counts
    // 4-byte units from 0x20000: 0x58008 corresponds to 0xE002.
    EXPECT_EQ(0x58008u, 0x20000 + uint64_t{GetBE32(&img[0x53700 + 2 * 12 + 4])} * 4)
        << "the second file's entry leads to its slot";
}

TEST(BuildOperation, ShortInputsArePaddedWithZerosAndLongOnesCut)
{
    Fixture f;
    // The three inputs are now 0x100, 0x500 and 0x10 bytes instead of 0x20000, 0x440 and 0x2000.
    // Each region still keeps its own size, so the image stays 0x68008 bytes long.
    f.files.Add("partition.bin", 0x100, 0x11);
    f.files.Add("boot.bin", 0x500, 0x22);
    f.files.Add("bi2.bin", 0x10, 0x33);
    ASSERT_EQ(BuildOutcome::Created, f.Run().outcome);
    const std::vector<uint8_t>& img = f.Image();
    EXPECT_TRUE(AllBytes(img, 0, 0x100, 0x11));
    // Zeros fill the short header up to the patched word at 0x2BC.
    EXPECT_TRUE(AllBytes(img, 0x100, 0x2BC - 0x100, 0));
    EXPECT_EQ(0x14000u, f.At(0x2BC)) << "the data-size field is set all the same";
    // boot.bin's bytes past 0x440 are cut, since bi2.bin still starts at 0x20440.
    EXPECT_TRUE(AllBytes(img, 0x20000, 0x420, 0x22));
    EXPECT_TRUE(AllBytes(img, 0x20440, 0x10, 0x33));
    EXPECT_TRUE(AllBytes(img, 0x20450, 0x2000 - 0x10, 0));
    EXPECT_EQ(0x68008u, img.size());
}

TEST(BuildOperation, RefusalsBeforeWritingNameTheFirstProblem)
{
    // The paired removals show the order of the checks. The apploader is opened before main.dol,
    // main.dol before the partition file, and the partition file before boot.bin.
    const struct Case {
        const char* what;
        std::function<void(Fixture&)> arrange;
        std::string message;
    } cases[] = {
        {"apploader and main.dol missing",
         [](Fixture& f) { f.files.files.erase("apploader.img"), f.files.files.erase("main.dol"); },
         "Cannot open Apploader apploader.img: No such file"},
        {"main.dol and partition missing",
         [](Fixture& f) { f.files.files.erase("main.dol"), f.files.files.erase("partition.bin"); },
         "Cannot open main.dol main.dol: No such file"},
        {"partition and boot missing",
         [](Fixture& f) { f.files.files.erase("partition.bin"), f.files.files.erase("boot.bin"); },
         "Cannot open Partition.bin partition.bin: No such file"},
        {"boot missing", [](Fixture& f) { f.files.files.erase("boot.bin"); },
         "Cannot open Boot.bin boot.bin: No such file"},
        {"bi2 missing", [](Fixture& f) { f.files.files.erase("bi2.bin"); }, "Unable to open bi2.bin: No such file"},
        {"source missing", [](Fixture& f) { f.lister.dirs.clear(); },
         messages::CannotListDirectory("S", "No such file or directory")},
        {"file too large", [](Fixture& f) { f.lister.dirs["S"] = {"x:4294967293"}; }, messages::FileTooLarge("S\\x")},
        // The console could not load these: refused after both are measured,
        // the apploader first.
        {"empty apploader, main.dol missing",
         [](Fixture& f) { f.files.Add("apploader.img", {}), f.files.files.erase("main.dol"); },
         "Cannot open main.dol main.dol: No such file"},
        {"empty apploader", [](Fixture& f) { f.files.Add("apploader.img", {}); },
         "The console cannot load the apploader apploader.img: it holds no bytes"},
        {"main.dol entered outside its sections",
         [](Fixture& f) {
             std::vector<uint8_t> dol = f.files.Bytes("main.dol");
             // Sets the entry word at 0xE0 to 0x80000000, which the expected message says lies
             // outside every section the file loads.
             PutBE32(&dol[0xE0], 0x80000000);
             f.files.Add("main.dol", dol);
         },
         "The console cannot load the main.dol main.dol: its entry point (0xe0) gives 0x80000000, outside every "
         "section it loads"},
    };
    // Each case gets a fresh Fixture. A refusal before writing leaves exactly one message and no
    // out.img.
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << c.what;
        EXPECT_EQ(Strings{c.message}, f.host.Messages()) << c.what;
        EXPECT_FALSE(f.files.Exists("out.img")) << c.what;
    }
}

// The worked example with its header given as pieces instead of a file.
struct PiecesFixture : Fixture {
    // Clearing partitionPath and setting headerPieces makes the build compose the first 0x20000
    // bytes from the ticket, TMD, certificate chain and H3 table, each filled with its own byte.
    PiecesFixture()
    {
        inputs.partitionPath.clear();
        inputs.headerPieces = HeaderPiecePaths{"ticket.bin", "tmd.bin", "cert.bin", "h3.bin"};
        files.Add("ticket.bin", 0x2A4, 0x71);
        files.Add("tmd.bin", 0x22C, 0x72);
        files.Add("cert.bin", 0xA00, 0x73);
        files.Add("h3.bin", 0x18000, 0x74);
    }
};

TEST(BuildOperation, AHeaderInPiecesIsComposedWhereThePartitionFileWouldBeRead)
{
    Fixture fromFile;
    ASSERT_EQ(BuildOutcome::Created, fromFile.Run().outcome);
    PiecesFixture f;
    ASSERT_EQ(BuildOutcome::Created, f.Run().outcome);
    // Same log as the partition-file run: composing the header adds no polls or questions.
    EXPECT_EQ(fromFile.host.log, f.host.log);

    const std::vector<uint8_t>& img = f.Image();
    ASSERT_EQ(fromFile.Image().size(), img.size());
    EXPECT_TRUE(AllBytes(img, 0, 0x2A4, 0x71));
    // These are the seven words after the ticket: TMD size, TMD offset, chain size, chain offset,
    // H3 offset, data offset (offsets in 4-byte units), and the 0x14000 data-size word. That last
    // word sits at 0x2A4 + 4 × 6 = 0x2BC, the same place the partition-file run patches.
    const uint32_t fields[] = {0x22C, 0x2C0 / 4, 0xA00, 0x500 / 4, 0x8000 / 4, 0x20000 / 4, 0x14000};
    for (size_t i = 0; i < std::size(fields); ++i)
        EXPECT_EQ(fields[i], f.At(0x2A4 + 4 * i)) << "field at " << 0x2A4 + 4 * i;
    EXPECT_TRUE(AllBytes(img, 0x2C0, 0x22C, 0x72));
    // The TMD spans 0x2C0 + 0x22C = 0x4EC, so 0x14 zero bytes reach 0x500.
    EXPECT_TRUE(AllBytes(img, 0x4EC, 0x14, 0)) << "up to the chain's 32-byte boundary";
    EXPECT_TRUE(AllBytes(img, 0x500, 0xA00, 0x73));
    // The chain ends at 0x500 + 0xA00 = 0xF00. Zeros run up to the H3 table, whose 0x18000 bytes
    // end exactly at 0x20000.
    EXPECT_TRUE(AllBytes(img, 0xF00, 0x8000 - 0xF00, 0));
    EXPECT_TRUE(AllBytes(img, 0x8000, 0x18000, 0x74));
    EXPECT_TRUE(std::equal(img.begin() + 0x20000, img.end(), fromFile.Image().begin() + 0x20000))
        << "everything behind the header is what the partition file gives";
}

TEST(BuildOperation, HeaderPiecesAreCheckedBeforeAnythingIsWritten)
{
    // Each case breaks one piece, except the last, which removes main.dol and tmd.bin together;
    // main.dol's message wins, so it is checked before the pieces.
    const struct Case {
        const char* what;
        std::function<void(PiecesFixture&)> arrange;
        std::string message;
    } cases[] = {
        {"ticket too long", [](PiecesFixture& f) { f.files.Add("ticket.bin", 0x2A8, 0x71); },
         "ticket.bin: a ticket is 0x2a4 bytes; this one is 0x2a8"},
        {"TMD missing", [](PiecesFixture& f) { f.files.files.erase("tmd.bin"); },
         "Unable to open tmd.bin: No such file"},
        {"chain unreadable", [](PiecesFixture& f) { f.files.files["cert.bin"].readFails = true; },
         messages::CannotReadFile("cert.bin", "Input/output error")},
        {"TMD too long, judged by its length without a read",
         [](PiecesFixture& f) {
             // 0x2C0 + 0x8000 plus the 0xA00 chain passes the H3 table at 0x8000. Setting
             // readFails shows the refusal comes from the length alone.
             f.files.Add("tmd.bin", 0x8000, 0x72);
             f.files.files["tmd.bin"].readFails = true;
         },
         "tmd.bin: this TMD (0x8000 bytes at 0x2c0) and the certificate chain cert.bin (0xa00 bytes behind it) "
         "would reach the H3 table at 0x8000"},
        {"main.dol missing as well",
         [](PiecesFixture& f) { f.files.files.erase("main.dol"), f.files.files.erase("tmd.bin"); },
         "Cannot open main.dol main.dol: No such file"},
    };
    for (const Case& c : cases) {
        PiecesFixture f;
        c.arrange(f);
        EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << c.what;
        EXPECT_EQ(Strings{c.message}, f.host.Messages()) << c.what;
        EXPECT_FALSE(f.files.Exists("out.img")) << c.what;
    }

    // Naming a header piece as the output is refused as well, and tmd.bin keeps its 0x22C bytes.
    PiecesFixture onto;
    onto.host.output = "tmd.bin";
    EXPECT_EQ(BuildOutcome::Failed, onto.Run().outcome);
    EXPECT_EQ(Strings{messages::OutputIsInput("tmd.bin")}, onto.host.Messages());
    EXPECT_EQ(0x22Cu, onto.files.Bytes("tmd.bin").size());
}

TEST(BuildOperation, AnyEmptyFieldIsRefusedBeforeAnythingIsOpened)
{
    // Each of the six paths is cleared in turn. The refusal comes before any open or listing, so
    // the log holds only the one message.
    for (int field = 0; field < 6; ++field) {
        Fixture f;
        std::string* fields[] = {&f.inputs.partitionPath, &f.inputs.dolPath, &f.inputs.apploaderPath,
                                 &f.inputs.sourceDir,     &f.inputs.bi2Path, &f.inputs.bootPath};
        fields[field]->clear();
        EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
        EXPECT_EQ(Strings{"message: Incorrect data in one of the fields"}, f.host.log) << field;
        EXPECT_TRUE(f.files.opened.empty());
        EXPECT_TRUE(f.lister.listed.empty());
    }
}

TEST(BuildOperation, NoOrNoOutputCancelsWithoutCreatingAFile)
{
    // A No to the estimate ends the run right after the question, without asking for an output
    // name.
    Fixture no;
    no.host.answerYes = false;
    EXPECT_EQ(BuildOutcome::Declined, no.Run().outcome);
    EXPECT_EQ((Strings{"poll", "poll", "poll", "ask: " + kEstimate, "message: Operation cancelled"}), no.host.log);
    EXPECT_FALSE(no.files.Exists("out.img"));

    Fixture none;
    // A Yes followed by no output name is Declined too.
    none.host.output.reset();
    EXPECT_EQ(BuildOutcome::Declined, none.Run().outcome);
    EXPECT_EQ(Strings{"Operation cancelled"}, none.host.Messages());
    EXPECT_FALSE(none.files.Exists("out.img"));
}

TEST(BuildOperation, CancelInTheSizingPassWritesNothing)
{
    Fixture f;
    f.host.cancelAtPoll = 2; // after the first file
    // The second poll falls inside the sizing pass, before the question, so no file exists yet.
    EXPECT_EQ(BuildOutcome::Cancelled, f.Run().outcome);
    EXPECT_EQ(Strings{"Operation cancelled"}, f.host.Messages());
    EXPECT_FALSE(f.files.Exists("out.img"));
}

TEST(BuildOperation, CancelInTheWritingPassKeepsWholeSlots)
{
    Fixture f;
    f.host.cancelAtPoll = 5; // sizing: 3 polls; writing: root start, then after "a"
    EXPECT_EQ(BuildOutcome::Cancelled, f.Run().outcome);
    // The image is closed before the message, and is kept up to the last whole slot written.
    EXPECT_EQ("close", f.host.log[f.host.log.size() - 2]);
    EXPECT_EQ("message: Partition file creation cancelled", f.host.log.back());
    EXPECT_EQ(0x58008u, f.Image().size()) << "ends on the first file's whole slot";
}

TEST(BuildOperation, ALargeFileTellsItsHostBetweenItsMegabytesAndStopsOnlyAtAPoll)
{
    // 3.5 MiB after a small file: four chunks of at most 1 MiB, the host told
    // before each chunk but the first; a cancel then waits for the poll after
    // the file, so the image ends on its whole slot.
    Fixture f;
    f.lister.dirs["S"] = {"a:5", "big:3670016"};
    f.files.Add("S\\big", 3670016, 0x77);
    f.host.cancelAtPoll = 6; // sizing: 3 polls; writing: root start, after "a", after "big"
    EXPECT_EQ(BuildOutcome::Cancelled, f.Run().outcome);
    // Slices the log from the writing pass's start, leaving the sizing pass's polls out.
    std::vector<std::string> writing(std::find(f.host.log.begin(), f.host.log.end(), "pos 1"), f.host.log.end());
    // Polls: the root's start, after "a", after "big" (which cancels).
    const Strings expected{"pos 1",   "poll",    "poll",
                           "copying", "copying", "copying",
                           "poll",    "close",   "message: Partition file creation cancelled"};
    EXPECT_EQ(expected, writing);
    // big's slot follows a's at 0x58008.
    EXPECT_EQ(0x58008u + 3670016, f.Image().size()) << "ends on the large file's whole slot";
}

TEST(BuildOperation, OutputMustNotBeAnInputNorInsideTheSource)
{
    Fixture input;
    // An output that names an input is refused before anything is written; main.dol keeps its
    // 0x2F5A0 bytes.
    input.host.output = "main.dol";
    EXPECT_EQ(BuildOutcome::Failed, input.Run().outcome);
    EXPECT_EQ(Strings{messages::OutputIsInput("main.dol")}, input.host.Messages());
    EXPECT_EQ(0x2F5A0u, input.files.Bytes("main.dol").size());

    Fixture inside;
    // sub/ lists a subdirectory, and its id is registered like S's so that an output inside it can
    // be recognised.
    inside.lister.dirs["S"] = {"a:5", "sub/"};
    inside.lister.dirs["S\\sub"] = {};
    inside.files.directoryIds["S\\sub"] = inside.lister.IdOf("S\\sub");
    inside.host.output = "S\\sub\\out.img";
    EXPECT_EQ(BuildOutcome::Failed, inside.Run().outcome);
    EXPECT_EQ(Strings{messages::OutputInsideSource("S\\sub\\out.img")}, inside.host.Messages());
    EXPECT_FALSE(inside.files.Exists("S\\sub\\out.img"));
}

TEST(BuildOperation, FailuresWhileWritingRemoveTheIncompleteImage)
{
    // Each case fails after the image was created, so each adds CreationFailed(true) and out.img
    // is removed.
    const struct Case {
        const char* what;
        std::function<void(Fixture&)> arrange;
        std::string message;
    } cases[] = {
        {"disk full in the data area", [](Fixture& f) { f.files.writeFailsAfter = 0x58010; },
         "Cannot write to the partition file out.img: No space left on device"},
        {"disk full in the header", [](Fixture& f) { f.files.writeFailsAfter = 0x100; },
         "Cannot write to the partition file out.img: No space left on device"},
        {"source file vanished",
         [](Fixture& f) {
             // Opening a removes bb, so bb vanishes between its listing and its copy.
             f.files.onOpen = [&f](const std::string& p) {
                 if (p == "S\\a")
                     f.files.files.erase("S\\bb");
             };
         },
         "Unable to open S\\bb: No such file"},
        {"source file unreadable", [](Fixture& f) { f.files.files["S\\a"].readFails = true; },
         messages::CannotReadFile("S\\a", "Input/output error")},
        {"source file shrank", [](Fixture& f) { f.files.files["S\\bb"].bytes.resize(100); },
         messages::FileChanged("S\\bb")},
        {"file added between the passes",
         [](Fixture& f) {
             f.host.cancelAtPoll = -1;
             // The open of bi2.bin falls after the sizing pass lists S and before the writing pass
             // does, so the listing changes between them. The new entry is named by its path.
             f.files.onOpen = [&f](const std::string& p) {
                 if (p == "bi2.bin")
                     f.lister.dirs["S"].push_back("c:1");
             };
         },
         messages::TreeChanged("S\\c")},
        {"last file removed between the passes",
         [](Fixture& f) {
             f.files.onOpen = [&f](const std::string& p) {
                 // Removing the last entry is reported against the directory S itself.
                 if (p == "bi2.bin")
                     f.lister.dirs["S"].pop_back();
             };
         },
         messages::TreeChanged("S")},
        {"file renamed between the passes",
         [](Fixture& f) {
             f.files.onOpen = [&f](const std::string& p) {
                 // A rename with the same length still counts as a change, reported under the new
                 // path.
                 if (p == "bi2.bin")
                     f.lister.dirs["S"][1] = "bc:65536";
             };
         },
         messages::TreeChanged("S\\bc")},
        {"file resized between the passes",
         [](Fixture& f) {
             f.files.onOpen = [&f](const std::string& p) {
                 // A listed length of 6 against the 5 stored from the sizing pass is a change as
                 // well.
                 if (p == "bi2.bin")
                     f.lister.dirs["S"][0] = "a:6";
             };
         },
         messages::TreeChanged("S\\a")},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.arrange(f);
        EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << c.what;
        EXPECT_EQ((Strings{c.message, messages::CreationFailed(true)}), f.host.Messages()) << c.what;
        EXPECT_FALSE(f.files.Exists("out.img")) << c.what;
    }
}

// A writing pass whose listing leaves the files' sizes unmeasured takes the
// sizes the sizing pass stored, and its reads catch a file that changed
// either way.
TEST(BuildOperation, AnUnmeasuredWritingPassChecksTheStoredSizesByReading)
{
    // A normal run gives the reference image for the unchanged case.
    Fixture measured;
    ASSERT_EQ(BuildOutcome::Created, measured.Run().outcome);

    // Runs `change` when bi2.bin opens, which falls between the two passes.
    const auto between = [](Fixture& f, std::function<void()> change) {
        f.files.onOpen = [change](const std::string& p) {
            if (p == "bi2.bin")
                change();
        };
    };
    const struct Case {
        const char* what;
        std::function<void(Fixture&)> arrange;
        std::string message; // none: the build succeeds
    } cases[] = {
        {"unchanged", [](Fixture&) {}, ""},
        {"a file grew", [&](Fixture& f) { between(f, [&f] { f.files.files["S\\a"].bytes.push_back(6); }); },
         messages::FileChanged("S\\a")},
        {"a file shrank", [&](Fixture& f) { between(f, [&f] { f.files.files["S\\bb"].bytes.resize(0x8000); }); },
         messages::FileChanged("S\\bb")},
        {"a file renamed", [&](Fixture& f) { between(f, [&f] { f.lister.dirs["S"][1] = "bc:65536"; }); },
         messages::TreeChanged("S\\bc")},
    };
    for (const Case& c : cases) {
        Fixture f;
        // With no lengths in the listing, the writing pass takes the stored sizes, and only what
        // the reads yield can reveal a change.
        f.lister.leavesUnmeasured = true;
        c.arrange(f);
        if (c.message.empty()) {
            ASSERT_EQ(BuildOutcome::Created, f.Run().outcome) << c.what;
            EXPECT_EQ(measured.Image(), f.Image()) << c.what;
            continue;
        }
        EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << c.what;
        EXPECT_EQ((Strings{c.message, messages::CreationFailed(true)}), f.host.Messages()) << c.what;
        EXPECT_FALSE(f.files.Exists("out.img")) << c.what;
    }
}

// A listing that measures every file (as Windows' does, and a link's on
// Linux) gives each file's length, and the file must give exactly that many
// bytes when it is read: more or fewer is a tree that changed.
TEST(BuildOperation, AFileThatYieldsMoreOrLessThanItsListedLengthStopsTheBuild)
{
    const struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } cases[] = {
        {"a byte more", [](std::vector<uint8_t>& bytes) { bytes.push_back(6); }},
        {"a byte more at a chunk's end", [](std::vector<uint8_t>& bytes) { bytes.resize(0x100001, 0x66); }},
        {"a byte less", [](std::vector<uint8_t>& bytes) { bytes.pop_back(); }},
    };
    for (const Case& c : cases) {
        for (const char* file : {"S\\a", "S\\bb"}) {
            Fixture f;
            // bb is exactly 1 MiB, so the second change lands one byte past a whole chunk. For a,
            // the same resize grows 5 bytes to 0x100001.
            f.lister.dirs["S"] = {"a:5", "bb:1048576"};
            f.files.Add("S\\bb", 0x100000, 0x66);
            // The change is made when that file is opened for copying, after both listings have
            // measured it.
            f.files.onOpen = [&f, &c, file](const std::string& p) {
                if (p == file)
                    c.change(f.files.files[file].bytes);
            };
            EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << c.what << ": " << file;
            EXPECT_EQ((Strings{messages::FileChanged(file), messages::CreationFailed(true)}), f.host.Messages())
                << c.what << ": " << file;
            EXPECT_FALSE(f.files.Exists("out.img")) << c.what;
        }
    }
}

TEST(BuildOperation, AFailedDeviceOutputIsNotRemoved)
{
    Fixture f;
    // The output is a non-regular file on which every write fails. The failure is reported with
    // CreationFailed(false), and the file stays.
    f.files.Add("/dev/full", {});
    f.files.files["/dev/full"].regular = false;
    f.files.writeFailsAfter = 0;
    f.host.output = "/dev/full";
    EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
    EXPECT_EQ((Strings{"Cannot write to the partition file /dev/full: No space left on device",
                       messages::CreationFailed(false)}),
              f.host.Messages());
    EXPECT_TRUE(f.files.Exists("/dev/full"));
}

TEST(BuildOperation, RunningOutOfMemoryIsReportedNotThrown)
{
    Fixture f;
    // The lister throws bad_alloc while producing an entry; the build turns it into the
    // out-of-memory message instead of passing the exception on.
    f.lister.generate = [](const std::string&, DirectoryEntry&, size_t) -> bool { throw std::bad_alloc(); };
    EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
    EXPECT_EQ(Strings{messages::kOutOfMemory}, f.host.Messages());
    EXPECT_FALSE(f.files.Exists("out.img"));
}

TEST(BuildOperation, OutputThatCannotBeCreatedIsReported)
{
    Fixture f;
    f.files.createFails = true;
    EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
    EXPECT_EQ(Strings{"Cannot create the partition file out.img: Read-only file system"}, f.host.Messages());
}

// The image is written beside the chosen name and takes it only at the end:
// what was there before is replaced whole, or not at all.
TEST(BuildOperation, TheChosenNameGetsAWholeImageOrKeepsWhatItHeld)
{
    // out.img holds seven 0xAB bytes beforehand. A replacing image starts instead with the
    // partition header's 0x11.
    const std::vector<uint8_t> before(7, 0xAB);
    const struct Case {
        const char* what;
        std::function<void(Fixture&)> arrange;
        BuildOutcome outcome;
        bool replaced;
    } cases[] = {
        {"created", [](Fixture&) {}, BuildOutcome::Created, true},
        {"cancelled in the writing pass", [](Fixture& f) { f.host.cancelAtPoll = 4; }, BuildOutcome::Cancelled, true},
        {"disk full", [](Fixture& f) { f.files.writeFailsAfter = 0x30000; }, BuildOutcome::Failed, false},
        {"a file vanished",
         [](Fixture& f) {
             f.files.onOpen = [&f](const std::string& p) {
                 if (p == "S\\a")
                     f.files.files.erase("S\\bb");
             };
         },
         BuildOutcome::Failed, false},
        {"out of memory while writing",
         [](Fixture& f) {
             f.files.onOpen = [](const std::string& p) {
                 if (p == "S\\bb")
                     throw std::bad_alloc();
             };
         },
         BuildOutcome::Failed, false},
    };
    // cancelAtPoll 4 is the writing pass's first poll, and a cancelled image still takes the name.
    // Every failure keeps the seven old bytes, and no out.img.part is left either way.
    for (const Case& c : cases) {
        Fixture f;
        f.files.Add("out.img", before);
        c.arrange(f);
        EXPECT_EQ(c.outcome, f.Run().outcome) << c.what;
        EXPECT_FALSE(f.files.Exists("out.img.part")) << c.what << ": nothing is left beside it";
        ASSERT_TRUE(f.files.Exists("out.img")) << c.what;
        if (c.replaced)
            EXPECT_EQ(0x11u, f.Image()[0]) << c.what;
        else
            EXPECT_EQ(before, f.Image()) << c.what;
    }
}

TEST(BuildOperation, OutOfMemoryAfterTheImageExistsTakesTheFailurePath)
{
    Fixture f;
    f.files.onOpen = [](const std::string& p) {
        if (p == "S\\bb")
            throw std::bad_alloc();
    };
    EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
    EXPECT_EQ((Strings{messages::kOutOfMemory, messages::CreationFailed(true)}), f.host.Messages());
    // The log ends with close and then the two messages.
    EXPECT_EQ("close", f.host.log[f.host.log.size() - 3]) << "the progress window is closed first";
}

TEST(BuildOperation, AFileSystemWithoutRoomIsRefusedBeforeWriting)
{
    Fixture f;
    f.files.freeSpace = 0x68007; // one byte short of the image
    EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome);
    // 425992 is 0x68008, the image's length. The check runs before out.img or out.img.part exists.
    EXPECT_EQ(Strings{"Not enough free space for the partition file out.img: it takes 425992 bytes, the file "
                      "system has 425991 bytes free"},
              f.host.Messages());
    EXPECT_FALSE(f.files.Exists("out.img"));
    EXPECT_FALSE(f.files.Exists("out.img.part"));
}

// The apploader and main.dol are copied at the lengths the layout was made
// for: one that has grown or shrunk since stops the build.
TEST(BuildOperation, AnApploaderOrMainDolThatChangedLengthStopsTheBuild)
{
    for (const std::string piece : {"apploader.img", "main.dol"}) {
        for (const int change : {+1, -1}) {
            Fixture f;
            // The piece's length is changed on its second open, after the layout has taken its
            // length.
            int opens = 0;
            f.files.onOpen = [&](const std::string& p) {
                if (p == piece && ++opens == 2) {
                    std::vector<uint8_t>& bytes = f.files.files[piece].bytes;
                    bytes.resize(bytes.size() + change, 0x77);
                }
            };
            EXPECT_EQ(BuildOutcome::Failed, f.Run().outcome) << piece << change;
            EXPECT_EQ((Strings{messages::FileChanged(piece), messages::CreationFailed(true)}), f.host.Messages())
                << piece << change;
            EXPECT_FALSE(f.files.Exists("out.img"));
        }
    }
}

} // namespace vantrel
