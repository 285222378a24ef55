// Maintenance of finished files: appending by rename, ident changes, the
// ident and temporary-name helpers, and recompression. Every failure case
// checks that the files involved are left exactly as they were.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "container/zbfile_internal.h"
#include "container_fixture.h"
#include "file_builder.h"

namespace zbtest {
namespace {

// What a test file holds besides its blocks.
struct Content {
    // The method a new file is stored with. RenameAppendTest shows a destination keeps its own
    // method whatever the source used.
    int compression = ZB_COMPRESS_LZ4;
    int blocks = 3;
    uint32_t records = 100;
    // Block i of the file is filled with seed + i. Files written with different seeds therefore
    // hold different payloads, so appended blocks can be told apart from the destination's own.
    uint32_t seed = 0;
    const char *ident = nullptr;
    // Only the flow count is chosen here. WriteContent derives packets as 3 times and bytes as 300
    // times this value, so 7 flows give 21 packets and 2100 bytes.
    uint64_t flows = 0;
    // Starts at ZB_FIRSTSEEN_NONE, the same value SumStatRecords starts from before it widens the
    // window, so a file written without a window adds no false first time.
    uint64_t firstSeen = ZB_FIRSTSEEN_NONE;
    uint64_t lastSeen = 0;
};

// Writes a finished file with this content. WriteBlock(file, nullptr) hands out an empty block.
// Each later WriteBlock passes a filled block to the writers and returns a fresh one. A failed
// ASSERT returns only from this helper, so the calling test goes on and fails later on its own
// checks.
void WriteContent(const std::string &path, const Content &c) {
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, c.compression, 0);
    ASSERT_NE(file, nullptr);
    SetIdent(file, c.ident);
    // The statistics are set before any block is handed over. They reach the file with FlushFile,
    // which is where Open later reads them back.
    file->statRecord->numflows = c.flows;
    file->statRecord->numpackets = c.flows * 3;
    file->statRecord->numbytes = c.flows * 300;
    file->statRecord->firstSeen = c.firstSeen;
    file->statRecord->lastSeen = c.lastSeen;
    dataBlock_t *block = WriteBlock(file, nullptr);
    for (int i = 0; i < c.blocks; i++) {
        ASSERT_NE(block, nullptr);
        FillFlowBlock(block, c.seed + static_cast<uint32_t>(i), c.records);
        block = WriteBlock(file, block);
    }
    // The block left after the loop was never filled. FlushBlock releases an empty block instead
    // of writing it, so the file holds exactly c.blocks blocks.
    FlushBlock(file, block);
    // Only a FlushFile that returns 1 leaves a finished file with its appendix. The refusal tests
    // build unfinished files on purpose by skipping this step.
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);
}

// The payloads of every block, in file order.
std::vector<Bytes> Payloads(const std::string &path) {
    // The tests compare these lists across recompression, for example LZ4 to ZSTD, and expect them
    // equal. So they are block contents as a reader gets them, not the stored bytes.
    std::vector<Bytes> payloads;
    for (const BlockCopy &b : ReadAllBlocks(path)) payloads.push_back(b.payload);
    return payloads;
}

// What a reader sees of a file: header fields, ident, statistics.
struct Seen {
    bool opened = false;
    unsigned compression = 0;
    uint32_t numBlocks = 0;
    std::string ident;
    statRecord_t stat{};
};

Seen Open(const std::string &path) {
    Seen seen;
    flowFile_t *file = OpenFile(path.c_str());
    if (!file) return seen;
    seen.opened = true;
    seen.compression = file->fileHeader->compression;
    seen.numBlocks = file->fileHeader->NumBlocks;
    seen.ident = file->ident ? file->ident : "<none>";
    // Copied by value, because the record belongs to the file and DisposeFile comes next.
    seen.stat = *file->statRecord;
    DisposeFile(file);
    return seen;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Makes log and stdout texts comparable: library line numbers become "line N" and each occurrence
// of dir becomes "DIR". For example, with dir "/t/x", "open /t/x/a.zb" becomes "open DIR/a.zb".
// The caller passes dir without a trailing separator, so the separator stays in the text.
std::string Normalise(std::string text, const std::string &dir) {
    text = std::regex_replace(text, std::regex("line [0-9]+"), "line N");
    for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "DIR");
    return text;
}

// QueryFile's verdict, without its report.
int Query(const std::string &path) {
    // QueryFile prints a report. It is captured and thrown away so only the return value counts;
    // the tests expect 1 for a file it accepts.
    testing::internal::CaptureStdout();
    int result = QueryFile(path.c_str(), 0);
    (void)testing::internal::GetCapturedStdout();
    return result;
}

// A directory whose file system runs full: a small tmpfs mounted for the
// test where the process may mount one, else an ordinary directory and a
// file size limit during the operation (Arm). Either makes writes fail in
// the middle of a file.
class FullSoon {
   public:
    // The mount needs privilege to succeed. A failure is not an error: mounted_ stays false and
    // Arm falls back to a file size limit.
    FullSoon(const std::string &dir, size_t bytes) : dir_(dir), bytes_(bytes) {
        std::filesystem::create_directory(dir);
        std::string options = "size=" + std::to_string(bytes);
        // For 256 KiB the options read "size=262144". The tmpfs size is what makes writes into dir
        // fail once it is full.
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    // The limit is lifted before the unmount. MNT_DETACH unmounts even if a file in dir is still
    // open.
    ~FullSoon() {
        limit_.reset();
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same directory a second time.
    FullSoon(const FullSoon &) = delete;
    FullSoon &operator=(const FullSoon &) = delete;
    // Arm starts the limit when there is no tmpfs; call it once the input
    // files are written. Disarm ends it.
    void Arm() {
        // With tmpfs nothing is needed, since the mount already has its size. Without it, the
        // limit is on file size rather than free room. It would also stop the test writing its own
        // inputs, hence the rule to call Arm afterwards.
        if (!mounted_) limit_ = std::make_unique<FileSizeLimit>(bytes_);
    }
    // Called right after the operation, so that nothing the test does afterwards runs under the
    // limit.
    void Disarm() { limit_.reset(); }
    // Used in SCOPED_TRACE, so a failure shows which way the full disk was made.
    const char *How() const { return mounted_ ? "small tmpfs" : "file size limit"; }

   private:
    std::string dir_;
    size_t bytes_;
    bool mounted_ = false;
    std::unique_ptr<FileSizeLimit> limit_;
};

// ---- CheckIdent and SetUniqueTmpName --------------------------------------

TEST(CheckIdent, PrintableTextsThatReadersTakeBack) {
    // The cases show the accepted set. Letters, digits, hyphens and the empty text pass. Space,
    // tab, DEL and a non-ASCII byte fail. Length 121 passes; 122 and more fail.
    struct Case {
        std::string text;
        int valid;
    } cases[] = {
        {"router-1", 1},
        {"", 1},
        {"my router", 0},
        {"tab\there", 0},
        {"del\x7f", 0},
        {"caf\xc3\xa9", 0},
        {std::string(121, 'x'), 1},
        {std::string(122, 'x'), 0},
        {std::string(128, 'x'), 0},
        {std::string(129, 'x'), 0},
    };
    // SCOPED_TRACE puts the case's text in any failure message.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CheckIdent(c.text.c_str()), c.valid);
    }
    EXPECT_EQ(CheckIdent(nullptr), 0);
}

// Every ident that CheckIdent accepts comes back from a file unchanged.
TEST_F(ContainerTest, LongestValidIdentSurvivesAFile) {
    // 121 characters is the longest ident CheckIdent accepts. The write and read back must keep
    // all of it.
    std::string ident(121, 'i');
    ASSERT_EQ(CheckIdent(ident.c_str()), 1);
    std::string path = dir_.Path("ident.zb");
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 1, 10, ident.c_str()), 1);
    EXPECT_EQ(Open(path).ident, ident);

    std::string tooLong(122, 'i');
    ASSERT_EQ(CheckIdent(tooLong.c_str()), 0);
    // WriteFlowFile still stores an ident CheckIdent rejects and returns 1. Only the reader drops
    // it.
    ASSERT_EQ(WriteFlowFile(path, ZB_COMPRESS_LZ4, 1, 10, tooLong.c_str()), 1);
    // Keeps what the reader logs about the rejected ident out of the test output; that text is not
    // checked.
    LogCapture log;
    EXPECT_EQ(Open(path).ident, "<none>");  // what CheckIdent protects from
}

TEST(SetUniqueTmpName, ReplacesSixCharactersBehindTheDot) {
    // Each of these names must come back unchanged, and the call must return its argument. Among
    // them are a name without a dot, a dot followed by other text, the empty name, Xs without a
    // dot, and only five Xs after the dot.
    for (const char *unchanged : {"abc", "zbcoll.current", "", "XXXXXX", "a.XXXXX"}) {
        std::string name = unchanged;
        // A writable copy, because SetUniqueTmpName writes into its argument and a string literal
        // cannot be written.
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        EXPECT_EQ(SetUniqueTmpName(text.data()), text.data());
        EXPECT_STREQ(text.data(), unchanged);
    }
    char name[] = "/tmp/file.XXXXXX";
    char other[] = "/tmp/file.XXXXXX";
    EXPECT_EQ(SetUniqueTmpName(name), name);
    SetUniqueTmpName(other);
    // The six Xs become six upper-case hex digits; the rest of the path is kept.
    EXPECT_TRUE(std::regex_match(name, std::regex("/tmp/file\\.[0-9A-F]{6}"))) << name;
    EXPECT_STRNE(name, other);  // one chance in 16.7 million to fail
    EXPECT_EQ(SetUniqueTmpName(nullptr), nullptr);

    char digits[] = "file.XXXXXX";
    // Digits are written lowest nibble first. 0x00ABCDEF gives F, E, D, C, B, A, which is
    // "FEDCBA".
    zb::UniqueTmpDigits(digits, 0x00ABCDEF);
    EXPECT_STREQ(digits, "file.FEDCBA");
}

// ---- ChangeIdent --------------------------------------------------------------

class ChangeIdentTest : public ContainerTest {};

TEST_F(ChangeIdentTest, RoundTripKeepsBlocksAndStatistics) {
    std::string path = dir_.Path("relabel.zb");
    // Only the method and statistics are chosen; the file gets the default 3 blocks of 100
    // records.
    WriteContent(path, {.compression = ZB_COMPRESS_ZSTD, .flows = 42, .firstSeen = 1000, .lastSeen = 2000});
    std::vector<Bytes> blocks = Payloads(path);
    ASSERT_EQ(blocks.size(), 3u);

    // Each step starts from the previous step's ident. The last two steps pass an empty text and a
    // null text. Both still return 1 and print a change line, yet the ident stays "bb".
    struct Step {
        const char *text;
        const char *printed;
        const char *ident;
    } steps[] = {
        {"backbone", " ident: none -> backbone\n", "backbone"},
        {"a-much-longer-ident-for-the-core-router", " ident: backbone -> a-much-longer-ident-for-the-core-router\n",
         "a-much-longer-ident-for-the-core-router"},
        {"bb", " ident: a-much-longer-ident-for-the-core-router -> bb\n", "bb"},
        {"", " ident: bb -> \n", "bb"},
        {nullptr, " ident: bb -> <null>\n", "bb"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.ident);
        testing::internal::CaptureStdout();
        LogCapture log;
        EXPECT_EQ(ChangeIdent(path.c_str(), s.text), 1);
        // The printed line is the path followed by the old and new ident.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), path + s.printed);
        EXPECT_EQ(log.Text(), "");
        Seen seen = Open(path);
        EXPECT_EQ(seen.ident, s.ident);
        EXPECT_EQ(seen.stat.numflows, 42u);
        EXPECT_EQ(seen.stat.firstSeen, 1000u);
        EXPECT_EQ(seen.stat.lastSeen, 2000u);
        // Relabelling rewrites only the appendix; every block payload must stay as it was.
        EXPECT_EQ(Payloads(path), blocks);
        // Nothing of a longer old appendix is left behind the new one.
        LogCapture queryLog;
        EXPECT_EQ(Query(path), 1);
        EXPECT_EQ(queryLog.Text(), "");
    }
}

TEST_F(ChangeIdentTest, RefusesFilesItCannotRelabelSafely) {
    std::string layout1 = dir_.Path("old.zb");
    // A layout version 1 image built byte by byte, with one block of 10 records. ChangeIdent
    // refuses this layout.
    Bytes v1 = V1File(0, 1, "old");
    AppendBlock(v1, 10, 3, FlowRecords(10));
    WriteBytes(layout1, v1);

    std::string unfinished = dir_.Path("unfinished.zb");
    flowFile_t *file = OpenNewFile(unfinished.c_str(), ZB_CREATOR_ZBCOLL, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    FillFlowBlock(block, 1, 10);
    FlushBlock(file, block);
    DisposeFile(file);  // closed without FlushFile: no appendix

    std::string finished = dir_.Path("finished.zb");
    // Default content: a finished LZ4 file with 3 blocks and no ident.
    WriteContent(finished, {});

    struct Case {
        const char *name;
        std::string path;
        std::string text;
        std::string log;
    } cases[] = {
        {"layout 1", layout1, "new", "Can not change ident of DIR/old.zb: layout version 1 file\n"},
        {"unfinished", unfinished, "new",
         "Can not change ident of DIR/unfinished.zb: file not finished (no appendix)\n"},
        {"ident too long", finished, std::string(122, 'x'),
         "Can not change ident of DIR/finished.zb: ident longer than 121 characters\n"},
        {"missing", dir_.Path("missing.zb"), "new", "access() 'DIR/missing.zb': No such file or directory\n"},
    };
    // dir_.Path("") ends with a separator. Removing it lets Normalise turn each path into
    // "DIR/name".
    std::string dir = dir_.Path("");
    dir.pop_back();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing file has no bytes to compare. The empty snapshot skips the check below.
        Bytes before = Exists(c.path) ? ReadBytes(c.path) : Bytes{};
        testing::internal::CaptureStdout();
        LogCapture log;
        // Each refusal returns 0, prints nothing to stdout, and writes exactly one log line.
        EXPECT_EQ(ChangeIdent(c.path.c_str(), c.text.c_str()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Normalise(log.Text(), dir), c.log);
        if (!before.empty()) {
            EXPECT_EQ(ReadBytes(c.path), before);
        }
    }
}

// A new appendix that cannot be written is a failure, not a success.
TEST_F(ChangeIdentTest, FailedAppendixWriteReturnsZero) {
    std::string path = dir_.Path("limited.zb");
    // Uncompressed, so the file's size is known right before the limit is set.
    WriteContent(path, {.compression = ZB_COMPRESS_NONE});
    LogCapture log;
    testing::internal::CaptureStdout();
    int result;
    {
        FileSizeLimit limit(std::filesystem::file_size(path));  // the file may not grow
        // A longer ident than none makes the new appendix larger than the old one, so the file
        // would have to grow past the limit.
        result = ChangeIdent(path.c_str(), "a-longer-ident-than-none");
    }
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // Only the library's line numbers are normalised; the test looks for lines that hold no path.
    std::string text = std::regex_replace(log.Text(), std::regex("line [0-9]+"), "line N");
    // Searched, not compared, because further lines may come before or after the two that are
    // checked.
    EXPECT_NE(text.find("write() error in zbfile line N: File too large\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to write appendix\n"), std::string::npos) << text;
}

// ---- RenameAppend -------------------------------------------------------------

class RenameAppendTest : public ContainerTest {
   protected:
    // The test directory without its trailing separator, as Normalise needs it.
    std::string Dir() {
        std::string dir = dir_.Path("");
        dir.pop_back();
        return dir;
    }
};

// With no file at the destination, RenameAppend returns 0 and the source's bytes move there
// unchanged.
TEST_F(RenameAppendTest, ToANewNameIsAPlainRename) {
    std::string from = dir_.Path("fresh.zb"), to = dir_.Path("final.zb");
    WriteContent(from, {});
    Bytes bytes = ReadBytes(from);
    EXPECT_EQ(RenameAppend(from.c_str(), to.c_str()), 0);
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(ReadBytes(to), bytes);
}

TEST_F(RenameAppendTest, OntoAnExistingFileAppendsBlocksAndStatistics) {
    std::string from = dir_.Path("fresh.zb"), to = dir_.Path("final.zb");
    WriteContent(from, {.compression = ZB_COMPRESS_LZ4,
                        .blocks = 2,
                        .seed = 100,
                        .ident = "fresh",
                        .flows = 5,
                        .firstSeen = 500,
                        .lastSeen = 9000});
    WriteContent(to, {.compression = ZB_COMPRESS_ZSTD,
                      .blocks = 3,
                      .seed = 0,
                      .ident = "final",
                      .flows = 7,
                      .firstSeen = 1000,
                      .lastSeen = 8000});
    // The expected result is the destination's blocks first, then the source's.
    std::vector<Bytes> expected = Payloads(to);
    for (Bytes &b : Payloads(from)) expected.push_back(b);

    LogCapture log;
    EXPECT_EQ(RenameAppend(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(Exists(from));
    EXPECT_EQ(Payloads(to), expected);
    Seen seen = Open(to);
    // The destination keeps its ZSTD and its ident. It gains the source's 2 blocks, giving 5.
    // Flows add up to 7 + 5 = 12, and bytes to 12 × 300. The window widens to the earlier first
    // (500) and the later last (9000).
    EXPECT_EQ(seen.compression, unsigned{ZB_COMPRESS_ZSTD});
    EXPECT_EQ(seen.numBlocks, 5u);
    EXPECT_EQ(seen.ident, "final");
    EXPECT_EQ(seen.stat.numflows, 12u);
    EXPECT_EQ(seen.stat.numbytes, 12u * 300);
    EXPECT_EQ(seen.stat.firstSeen, 500u);
    EXPECT_EQ(seen.stat.lastSeen, 9000u);
    EXPECT_EQ(Query(to), 1);
}

TEST_F(RenameAppendTest, RefusalsLeaveBothFilesAsTheyWere) {
    std::string to = dir_.Path("final.zb");
    WriteContent(to, {.ident = "final", .flows = 7});
    std::string link = dir_.Path("link.zb");
    // A hard link gives the destination's file a second name. RenameAppend still recognises it as
    // the same file and names the destination in its message.
    ASSERT_EQ(::link(to.c_str(), link.c_str()), 0);
    std::string garbage = dir_.Path("garbage.zb");
    // 100 bytes of one repeated value, which OpenFile rejects for their magic.
    WriteBytes(garbage, Bytes(100, 0x42));
    std::string unfinished = dir_.Path("unfinished.zb");
    Bytes cut = ReadBytes(to);
    PutAt<uint16_t>(cut, 18, 0);  // no appendix
    PutAt<int64_t>(cut, 24, 0);
    WriteBytes(unfinished, cut);
    std::string fresh = dir_.Path("fresh.zb");
    // Seed 50 makes this file's blocks differ from the destination's.
    WriteContent(fresh, {.seed = 50});

    struct Case {
        const char *name;
        std::string from, to;
        std::string log;
    } cases[] = {
        {"onto itself", to, to, "Can not append DIR/final.zb to itself (DIR/final.zb)\n"},
        {"onto a link to itself", link, to, "Can not append DIR/link.zb to itself (DIR/final.zb)\n"},
        {"missing source", dir_.Path("missing.zb"), to, "Can't read 'DIR/missing.zb': No such file or directory\n"},
        {"unreadable source", garbage, to, "Open file 'DIR/garbage.zb': bad magic: 0x4242\n"},
        {"unfinished source", unfinished, to, "File DIR/unfinished.zb not appended: not finished (no appendix)\n"},
        {"unfinished destination", fresh, unfinished,
         "File DIR/fresh.zb not appended to DIR/unfinished.zb: destination not finished (no appendix)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes fromBefore = Exists(c.from) ? ReadBytes(c.from) : Bytes{};
        Bytes toBefore = ReadBytes(c.to);
        LogCapture log;
        // Every refusal returns -1 and leaves both files byte for byte as they were. A missing
        // source has no bytes to compare.
        EXPECT_EQ(RenameAppend(c.from.c_str(), c.to.c_str()), -1);
        EXPECT_EQ(Normalise(log.Text(), Dir()), c.log);
        EXPECT_EQ(ReadBytes(c.to), toBefore);
        if (!fromBefore.empty()) {
            EXPECT_EQ(ReadBytes(c.from), fromBefore);
        }
    }
}

// A source that breaks off in the middle is not removed, and the blocks
// that did arrive are cut off the destination again.
TEST_F(RenameAppendTest, DamagedSourceIsKeptAndTheDestinationRestored) {
    std::string from = dir_.Path("fresh.zb"), to = dir_.Path("final.zb");
    // Stored uncompressed, so the third block's size field can be set directly in the bytes.
    WriteContent(from, {.compression = ZB_COMPRESS_NONE, .blocks = 3, .seed = 100});
    WriteContent(to, {.compression = ZB_COMPRESS_LZ4, .ident = "final", .flows = 7});
    Bytes source = ReadBytes(from);
    PutAt<uint32_t>(source, 40 + 2 * (12 + 6400) + 4, 0);  // third block: size 0
    WriteBytes(from, source);
    Bytes before = ReadBytes(to);

    LogCapture log;
    EXPECT_EQ(RenameAppend(from.c_str(), to.c_str()), -1);
    // The reader stops at the third block after 2 have been appended. RenameAppend then reports
    // the counts and cuts the destination back.
    EXPECT_EQ(Normalise(log.Text(), Dir()),
              "Corrupt data file: Error buffer size 0\n"
              "Append DIR/fresh.zb to DIR/final.zb: 2 of 3 blocks read, 2 written\n"
              "File DIR/fresh.zb not appended to DIR/final.zb; both left as they were\n");
    EXPECT_EQ(ReadBytes(from), source);
    EXPECT_EQ(ReadBytes(to), before);
}

TEST_F(RenameAppendTest, FullFileSystemKeepsTheSourceAndRestoresTheDestination) {
    // The destination lives in the 256 KiB directory and the source outside it, so only writes to
    // the destination run out of room.
    FullSoon full(dir_.Path("small"), 256 * 1024);
    std::string to = dir_.Path("small/final.zb"), from = dir_.Path("fresh.zb");
    WriteContent(to, {.compression = ZB_COMPRESS_NONE, .blocks = 2, .records = 1000, .ident = "final"});
    WriteContent(from, {.compression = ZB_COMPRESS_LZ4, .blocks = 4, .records = 1000, .seed = 10});
    // Snapshots are taken before Arm, while reads and writes of the test's own files are still
    // unrestricted.
    Bytes fromBefore = ReadBytes(from), toBefore = ReadBytes(to);
    std::vector<Bytes> toBlocks = Payloads(to);
    SCOPED_TRACE(full.How());

    LogCapture log;
    full.Arm();
    int result = RenameAppend(from.c_str(), to.c_str());
    full.Disarm();
    EXPECT_EQ(result, -1);
    std::string text = Normalise(log.Text(), Dir());
    // A full tmpfs fails with "No space left on device". A file size limit fails with "File too
    // large". Either one is accepted.
    EXPECT_TRUE(std::regex_search(text, std::regex("write\\(\\) error in zbfile line N: (No space left on device|File "
                                                   "too large)\n")))
        << text;
    EXPECT_NE(text.find("File DIR/fresh.zb not appended to DIR/small/final.zb; both left as they were\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ReadBytes(from), fromBefore);
    EXPECT_EQ(Payloads(to), toBlocks);
    EXPECT_EQ(Open(to).ident, "final");
    // Cutting the appended blocks off again must restore the exact bytes, not just the same
    // blocks.
    EXPECT_EQ(ReadBytes(to), toBefore);
}

// ---- ModifyCompressFile ---------------------------------------------------------

class ModifyCompressTest : public ContainerTest {
   protected:
    // Resets to one worker and no queue again, so the next test starts from that state whatever
    // this one left.
    void TearDown() override {
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
        ContainerTest::TearDown();
    }
    std::string Dir() {
        std::string dir = dir_.Path("");
        dir.pop_back();
        return dir;
    }
    // Run recompresses the files `names` with `compression` and returns
    // what it printed.
    std::string Run(const std::vector<std::string> &names, int compression, int workers = 1) {
        // Names are strdup'd onto the queue. Closing it lets the reader see the end of the list
        // after the last name.
        queue_t *queue = queue_init(64);
        EXPECT_NE(queue, nullptr);
        for (const std::string &name : names) EXPECT_EQ(queue_push(queue, strdup(name.c_str())), 0);
        queue_close(queue);
        // ModifyCompressFile takes its files from the queue given here, as GetNextFile does.
        EXPECT_EQ(Init_zbfile(workers, queue), 1);
        testing::internal::CaptureStdout();
        ModifyCompressFile(compression);
        std::string out = testing::internal::GetCapturedStdout();
        // Reset before queue_free, so the library no longer holds the queue when it is freed.
        EXPECT_EQ(Init_zbfile(1, nullptr), 1);
        queue_free(queue);  // releases names not taken
        return Normalise(out, Dir());
    }
};

TEST_F(ModifyCompressTest, RecompressesEveryFileOfTheList) {
    // Each pass writes a.zb and b.zb again, so the second pass starts from fresh LZ4 and BZ2
    // files.
    for (int workers : {1, 2}) {
        SCOPED_TRACE(workers);
        std::string a = dir_.Path("a.zb"), b = dir_.Path("b.zb");
        WriteContent(a, {.compression = ZB_COMPRESS_LZ4,
                         .blocks = 5,
                         .ident = "edge",
                         .flows = 9,
                         .firstSeen = 10,
                         .lastSeen = 20});
        WriteContent(b, {.compression = ZB_COMPRESS_BZ2, .blocks = 2, .seed = 7});
        // The mode is set so the check below can see that it survives the replacement of the file.
        ASSERT_EQ(chmod(a.c_str(), 0600), 0);
        std::vector<Bytes> blocksA = Payloads(a), blocksB = Payloads(b);

        LogCapture log;
        // The method is in the low bits with a further value above them. The header later reads
        // back plain ZB_COMPRESS_ZSTD.
        EXPECT_EQ(Run({a, b}, (19 << 16) | ZB_COMPRESS_ZSTD, workers),
                  "File DIR/a.zb compression changed\nFile DIR/b.zb compression changed\n");
        EXPECT_EQ(log.Text(), "");
        // The structured binding copies each pair, so sorting below does not touch blocksA or
        // blocksB.
        for (auto [path, blocks] : {std::pair{a, blocksA}, std::pair{b, blocksB}}) {
            std::vector<Bytes> got = Payloads(path);
            if (workers > 1) {
                // Several writers may store the blocks in another order.
                std::sort(got.begin(), got.end());
                std::sort(blocks.begin(), blocks.end());
            }
            EXPECT_EQ(got, blocks);
            EXPECT_EQ(Open(path).compression, unsigned{ZB_COMPRESS_ZSTD});
            // The copy is written under the name path + "-tmp"; after success no such file
            // remains.
            EXPECT_FALSE(Exists(path + "-tmp"));
            EXPECT_EQ(Query(path), 1);
        }
        Seen seen = Open(a);
        EXPECT_EQ(seen.ident, "edge");
        EXPECT_EQ(seen.stat.numflows, 9u);
        EXPECT_EQ(seen.stat.firstSeen, 10u);
        EXPECT_EQ(seen.stat.lastSeen, 20u);
        struct stat status;
        ASSERT_EQ(stat(a.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

TEST_F(ModifyCompressTest, LayoutOneFileBecomesLayoutTwo) {
    std::string path = dir_.Path("old.zb");
    // A layout version 1 file with two blocks of 10 and 5 records.
    Bytes v1 = V1File(0, 2, "old");
    AppendBlock(v1, 10, 3, FlowRecords(10));
    AppendBlock(v1, 5, 3, FlowRecords(5));
    WriteBytes(path, v1);
    std::vector<Bytes> blocks = Payloads(path);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Run({path}, ZB_COMPRESS_LZ4), "File DIR/old.zb compression changed\n");
    EXPECT_EQ(Payloads(path), blocks);
    EXPECT_EQ(Open(path).ident, "old");
    // Byte 2 of the rewritten file is checked for the value 2.
    EXPECT_EQ(ReadBytes(path)[2], 2);
}

TEST_F(ModifyCompressTest, SkippedFilesStayUntouched) {
    std::string same = dir_.Path("same.zb");
    // Already stored with the method requested below, so it is reported and left as it is.
    WriteContent(same, {.compression = ZB_COMPRESS_ZSTD});
    std::string unfinished = dir_.Path("unfinished.zb");
    WriteContent(unfinished, {.compression = ZB_COMPRESS_LZ4});
    Bytes cut = ReadBytes(unfinished);
    // The same edit that removes the appendix in RenameAppendTest, so the file counts as
    // unfinished.
    PutAt<uint16_t>(cut, 18, 0);
    PutAt<int64_t>(cut, 24, 0);
    WriteBytes(unfinished, cut);
    // A name that fits 1023 characters, but not with "-tmp" behind it.
    std::string deep = Dir();
    // Directories of at most 200 characters are added until the path reaches 1003 characters. The
    // last step adds a separator plus what is missing, so deep ends at 1003 or 1004 characters.
    // That leaves 17 or 16 characters for the file name.
    while (deep.size() < 1023 - 20) {
        deep += "/" + std::string(std::min<size_t>(200, 1023 - 20 - deep.size()), 'd');
        std::filesystem::create_directory(deep);
    }
    // A total of 1021 characters. With "-tmp" behind it the name would be 1025, over 1023.
    std::string longName = deep + "/" + std::string(1021 - deep.size() - 1, 'n');
    ASSERT_EQ(longName.size(), 1021u);
    WriteContent(longName, {.compression = ZB_COMPRESS_LZ4});
    std::string converted = dir_.Path("converted.zb");
    WriteContent(converted, {.compression = ZB_COMPRESS_LZ4});

    Bytes sameBytes = ReadBytes(same), unfinishedBytes = ReadBytes(unfinished), longBytes = ReadBytes(longName);
    LogCapture log;
    // Only the same-method file and the converted file print a line. The unfinished file and the
    // long name are reported in the log.
    EXPECT_EQ(Run({same, unfinished, longName, converted}, ZB_COMPRESS_ZSTD),
              "File DIR/same.zb is already same compression method\nFile DIR/converted.zb compression changed\n");
    // The message is cut at 510 characters before normalising, because the log cuts it at that
    // length before the test sees it.
    EXPECT_EQ(Normalise(log.Text(), Dir()),
              "File skipped, not finished (no appendix): DIR/unfinished.zb\n" +
                  // A log line keeps 510 characters; the reason comes first.
                  Normalise(("File skipped, name too long for a temporary file: " + longName).substr(0, 510), Dir()) +
                  "\n");
    EXPECT_EQ(ReadBytes(same), sameBytes);
    EXPECT_EQ(ReadBytes(unfinished), unfinishedBytes);
    EXPECT_EQ(ReadBytes(longName), longBytes);
}

// The reader stops at a damaged block in the middle: the original must stay
// complete and untouched, and the list goes on with the next file.
TEST_F(ModifyCompressTest, DamagedInputInTheMiddleKeepsTheOriginal) {
    std::string damaged = dir_.Path("damaged.zb"), good = dir_.Path("good.zb");
    // Five uncompressed blocks; the third block's size is set to 0 below.
    WriteContent(damaged, {.compression = ZB_COMPRESS_NONE, .blocks = 5});
    WriteContent(good, {.compression = ZB_COMPRESS_NONE, .blocks = 2});
    Bytes bytes = ReadBytes(damaged);
    PutAt<uint32_t>(bytes, 40 + 2 * (12 + 6400) + 4, 0);  // third block: size 0
    WriteBytes(damaged, bytes);

    LogCapture log;
    // The damaged file prints nothing, and the run goes on to good.zb.
    EXPECT_EQ(Run({damaged, good}, ZB_COMPRESS_LZ4), "File DIR/good.zb compression changed\n");
    EXPECT_EQ(Normalise(log.Text(), Dir()),
              "Corrupt data file: Error buffer size 0\n"
              "File DIR/damaged.zb: 2 of 5 blocks read, 2 written\n"
              "File DIR/damaged.zb left unchanged\n");
    EXPECT_EQ(ReadBytes(damaged), bytes);
    // The partial copy is removed, not left behind.
    EXPECT_FALSE(Exists(damaged + "-tmp"));
    EXPECT_EQ(Open(good).compression, unsigned{ZB_COMPRESS_LZ4});
}

// The copy cannot be written to the end: the original stays.
TEST_F(ModifyCompressTest, FailingWriterKeepsTheOriginal) {
    // 1.28 MB of records, less with LZ4; stored plain the copy needs all of
    // it, and the file system has room for 256 KiB more than the original.
    std::string original = dir_.Path("capture.zb");
    WriteContent(original, {.compression = ZB_COMPRESS_LZ4, .blocks = 10, .records = 2000});
    Bytes before = ReadBytes(original);
    // Stays well under the room the tmpfs is given, so writing the input copy below fits.
    ASSERT_LT(before.size(), 900u * 1024);
    // The original's size, rounded up to whole 4096-byte units, plus 256 KiB. For 600000 bytes
    // that is 147 × 4096 = 602112, plus 262144, which gives 864256.
    FullSoon full(dir_.Path("small"), (before.size() / 4096 + 1) * 4096 + 256 * 1024);
    SCOPED_TRACE(full.How());
    std::string path = dir_.Path("small/capture.zb");
    // Written into the small directory before Arm, so the input itself never meets the limit.
    WriteBytes(path, before);
    ASSERT_EQ(ReadBytes(path), before);

    LogCapture log;
    full.Arm();
    std::string out = Run({path}, ZB_COMPRESS_NONE);
    full.Disarm();
    // No "compression changed" line: the file was not replaced.
    EXPECT_EQ(out, "");
    std::string text = Normalise(log.Text(), Dir());
    EXPECT_TRUE(std::regex_search(text, std::regex("write\\(\\) error in zbfile line N: (No space left on device|File "
                                                   "too large)\n")))
        << text;
    // The counts depend on where the writes failed, so any numbers are accepted.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("File DIR/small/capture.zb: [0-9]+ of 10 blocks read, [0-9]+ written\n")))
        << text;
    EXPECT_NE(text.find("File DIR/small/capture.zb left unchanged\n"), std::string::npos) << text;
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(Exists(path + "-tmp"));
}

// A temporary file that takes no byte at all (here: /dev/full behind its
// name) stops the whole run; nothing is changed.
TEST_F(ModifyCompressTest, UnwritableTemporaryFileStopsTheRun) {
    std::string a = dir_.Path("a.zb"), b = dir_.Path("b.zb");
    WriteContent(a, {});
    WriteContent(b, {});
    // Every write to the temporary name goes to /dev/full and fails with "No space left on
    // device".
    ASSERT_EQ(symlink("/dev/full", (a + "-tmp").c_str()), 0);
    Bytes bytesA = ReadBytes(a), bytesB = ReadBytes(b);
    LogCapture log;
    // Neither file prints a line. b.zb is not converted either, because the run stops at the first
    // file.
    EXPECT_EQ(Run({a, b}, ZB_COMPRESS_ZSTD), "");
    EXPECT_EQ(Normalise(log.Text(), Dir()), "write() error in zbfile line N: No space left on device\n");
    EXPECT_EQ(ReadBytes(a), bytesA);
    EXPECT_EQ(ReadBytes(b), bytesB);
}

TEST_F(ModifyCompressTest, UnknownMethodChangesNothing) {
    std::string a = dir_.Path("a.zb");
    WriteContent(a, {});
    Bytes bytes = ReadBytes(a);
    LogCapture log;
    // 9 is not a method ModifyCompressFile knows. It logs the value and touches no file.
    EXPECT_EQ(Run({a}, 9), "");
    EXPECT_EQ(log.Text(), "Unknown compression type: 9\n");
    EXPECT_EQ(ReadBytes(a), bytes);
}

}  // namespace
}  // namespace zbtest
