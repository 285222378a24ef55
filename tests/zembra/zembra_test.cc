// zembra as a process, on flow files that the tests write: three files in a
// dated tree below one source directory and one more below a second source.
// The expected flows come from the generator's own description of each flow
// (what the exporter sent), not from zembra.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "flowgen.h"

namespace {

namespace fs = std::filesystem;
using zembra::GeneratedFlow;

// Every file is written from this seed, and every expected flow is made again from it in MakeFlow,
// so the files and the expectations agree only while both calls get the same value.
constexpr uint64_t kSeed = 7;
// Several tests depend on this count of 200: the line test expects 201 lines (a header and the
// flows), the count-term window 198..203 straddles the first two files, and three src1 files give
// the script's "600 flows agree".
constexpr uint64_t kFlowsPerFile = 200;
// The same step is passed to WriteFlowFile and to MakeFlow, and SetUpTestSuite shifts each file's
// start back by index * kStepMsec with it.
constexpr uint32_t kStepMsec = 1000;

// What one zembra run left behind: its standard output, its standard error and its exit code. The
// status stays -1 when the process did not exit normally, so a crash never equals the 0, 1 or 2
// the tests expect.
struct Output {
    std::string out, err;
    int status = -1;
};

// Wraps text in single quotes for /bin/sh. An embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's turns into 'it'\''s'. An empty string becomes '', so every argument reaches
// zembra intact, even one with spaces.
std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Opened in binary mode so that no newline translation happens. If the file cannot be opened, no
// characters are copied and the result is empty text.
std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// getline drops each '\n', and a final newline adds no empty line: "a\nb\n" gives {"a", "b"}, and
// empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty fields in the middle are kept, but a trailing separator adds none: "a,,b" gives three
// fields and "a,b," gives two. An empty line gives no fields at all.
std::vector<std::string> Split(const std::string &line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

// One written file and the flows it holds.
struct FlowFile {
    // Absolute path below the suite's temporary root.
    fs::path path;
    // The generator's flows for this file in write order; this is the oracle that every test
    // compares zembra's output with.
    std::vector<GeneratedFlow> flows;
};

// All tests share one tree of flow files. It is built once in SetUpTestSuite and removed in
// TearDownTestSuite, so a test that writes into the tree must use its own names below Root().
class ZembraTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        // Setting TZ before tzset makes local-time conversions in this process use UTC. Children
        // started by Run inherit it unless their env prefix sets another zone.
        setenv("TZ", "UTC", 1);
        tzset();
        // The library is set up once, before any WriteFlowFile, OpenFile or OpenNewFile call in
        // the suite, and the test requires it to return 1.
        ASSERT_EQ(Init_zbfile(1, nullptr), 1);
        // The pid in the name keeps concurrent runs of the suite apart, and remove_all clears
        // anything an earlier run with the same pid left behind.
        root_ = new fs::path(fs::temp_directory_path() / ("zembra_test." + std::to_string(getpid())));
        fs::remove_all(*root_);
        files_ = new std::vector<FlowFile>;
        // Source 1: two files on May 1st, one on May 2nd; source 2: one file.
        struct Planned {
            const char *path;
            const char *start;
        };
        // The first and the fourth entries share a relative path below their sources. This is what
        // lets -M with both sources name the two files with one relative name.
        const Planned planned[] = {
            {"src1/2024/05/01/zbcoll.202405011200", "2024-05-01T12:00"},
            {"src1/2024/05/01/zbcoll.202405011205", "2024-05-01T12:05"},
            {"src1/2024/05/02/zbcoll.202405020000", "2024-05-02T00:00"},
            {"src2/2024/05/01/zbcoll.202405011200", "2024-05-01T12:00"},
        };
        // Global flow index, carried across files: file 0 holds indexes 0..199, file 1 200..399,
        // file 2 400..599 and file 3 600..799.
        uint64_t index = 0;
        for (const Planned &p : planned) {
            FlowFile file;
            file.path = *root_ / p.path;
            fs::create_directories(file.path.parent_path());
            zembra::FlowFileSpec spec;
            spec.seed = kSeed;
            spec.firstIndex = index;
            spec.flows = kFlowsPerFile;
            // For file 1 the index is 200, so its start lies 200 * 1000 = 200000 ms before its
            // planned time. File 0 (index 0) keeps its planned time unchanged.
            spec.start = ParseTime8601(p.start) - index * kStepMsec;
            spec.stepMsec = kStepMsec;
            // An ASSERT here returns only from SetUpTestSuite. A failure leaves files_ with the
            // files pushed so far.
            ASSERT_TRUE(zembra::WriteFlowFile(file.path, spec));
            // The expected flows are made again from seed and index instead of being read back, so
            // they do not depend on zembra or on the file reader.
            for (uint64_t i = 0; i < kFlowsPerFile; i++)
                file.flows.push_back(zembra::MakeFlow(kSeed, index + i, spec.start, kStepMsec));
            index += kFlowsPerFile;
            files_->push_back(std::move(file));
        }
    }
    // Removing root_ also removes the capture files, the written outputs and the damaged copies
    // that tests put below it.
    static void TearDownTestSuite() {
        fs::remove_all(*root_);
        delete root_;
        delete files_;
    }

    // The index follows the planned order: 0 and 1 are src1's first day, 2 is src1's second day, 3
    // is src2.
    static const FlowFile &File(size_t i) { return (*files_)[i]; }
    static fs::path Root() { return *root_; }

    // Run runs zembra with `args` (and `env` before it, for the shell).
    static Output Run(const std::vector<std::string> &args, const std::string &env = "") {
        // Every call reuses the same two capture files, so each run replaces the previous run's
        // output. Both files are read only after the process has exited.
        fs::path out = *root_ / "stdout", err = *root_ / "stderr";
        // env comes before the binary, so a prefix such as "TZ=Asia/Tokyo" sets the variable for
        // this one command. With no env, the leading space is simply ignored by the shell.
        std::string command = env + " " + Quote(ZEMBRA_PATH);
        for (const std::string &arg : args) command += " " + Quote(arg);
        // Standard input comes from /dev/null so that zembra can never wait on the test's
        // terminal.
        command += " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        Output result;
        // std::system returns the shell's wait status. When the shell exits normally, WEXITSTATUS
        // is the last command's code, which is zembra's.
        int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadText(out);
        result.err = ReadText(err);
        return result;
    }

    // CsvFirstTimes returns the first_ms column of csv output, in order.
    static std::vector<uint64_t> CsvFirstTimes(const std::string &csv) {
        std::vector<uint64_t> times;
        std::vector<std::string> lines = Lines(csv);
        if (lines.empty()) return times;
        std::vector<std::string> header = Split(lines[0], ',');
        // The column is found by name, so column order does not matter. If "first_ms" is missing,
        // column equals header.size(), and .at() throws for any data row, which fails the test.
        size_t column = std::find(header.begin(), header.end(), "first_ms") - header.begin();
        // Every row after the header must hold a number in that column, or stoull throws.
        for (size_t i = 1; i < lines.size(); i++) times.push_back(std::stoull(Split(lines[i], ',').at(column)));
        return times;
    }

    // Gathers the first-ms times of the flows that select accepts, file by file in the order
    // given, then in write order. This is the order zembra is expected to print them in.
    template <typename Select>
    static std::vector<uint64_t> ExpectedTimes(const std::vector<size_t> &files, Select select) {
        std::vector<uint64_t> times;
        for (size_t f : files)
            for (const GeneratedFlow &flow : File(f).flows)
                if (select(flow)) times.push_back(flow.first);
        return times;
    }
    // Every flow of the listed files.
    static std::vector<uint64_t> ExpectedTimes(const std::vector<size_t> &files) {
        return ExpectedTimes(files, [](const GeneratedFlow &) { return true; });
    }

    // Static because SetUpTestSuite is static. These are pointers so that the objects are built
    // and freed exactly in SetUpTestSuite and TearDownTestSuite.
    static fs::path *root_;
    static std::vector<FlowFile> *files_;
};

// Stays null until SetUpTestSuite runs.
fs::path *ZembraTest::root_ = nullptr;
std::vector<FlowFile> *ZembraTest::files_ = nullptr;

// Each case names the files zembra should read, in order. The csv times must equal those files'
// flows laid end to end, and the summary on standard error must count exactly that many files.
TEST_F(ZembraTest, EachInputFormReadsItsFilesInOrder) {
    const std::string f1 = File(0).path, src1 = Root() / "src1";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<size_t> files;
    };
    // "-R file" continues through the rest of that file's directory, so File(1) gives only {1},
    // because file 2 lies in another day's directory. In a range, the second name is relative to
    // the first file's directory or date tree. -M with a relative -r name reads that name in each
    // source, which gives files 0 and 3.
    const Case cases[] = {
        {"-r file", {"-r", f1}, {0}},
        {"-R directory tree", {"-R", src1}, {0, 1, 2}},
        {"-R file: the rest of its directory", {"-R", File(1).path}, {1}},
        {"-R range in one directory", {"-R", f1 + ":zbcoll.202405011205"}, {0, 1}},
        {"-R range over days", {"-R", f1 + ":2024/05/02/zbcoll.202405020000"}, {0, 1, 2}},
        {"-M two sources, -r", {"-M", Root() / "src1:src2", "-r", "2024/05/01/zbcoll.202405011200"}, {0, 3}},
        {"-M two sources, -R range",
         {"-M", Root() / "src1:src2", "-R", "2024/05/01/zbcoll.202405011200:2024/05/01/zbcoll.202405011205"},
         {0, 1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // "-o csv" is put first so that every case can be read back by first_ms.
        args.insert(args.begin(), {"-o", "csv"});
        Output result = Run(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(CsvFirstTimes(result.out), ExpectedTimes(c.files));
        EXPECT_NE(result.err.find("Summary: " + std::to_string(c.files.size()) + " files"), std::string::npos)
            << result.err;
    }
}

TEST_F(ZembraTest, EachFormatMatchesItsGoldenFile) {
    struct Case {
        const char *golden;
        std::vector<std::string> args;
        std::string env;
    };
    const std::string f1 = File(0).path;
    // line.txt is used twice: once under UTC and once with -u under Tokyo time, so the two outputs
    // must be byte-identical. The filter "ipv6 or proto icmp" picks the flows whose addresses the
    // line-column test does not check.
    const Case cases[] = {
        {"line.txt", {"-r", f1, "-c", "12"}, "TZ=UTC"},
        // -u prints UTC whatever the local zone is.
        {"line.txt", {"-u", "-r", f1, "-c", "12"}, "TZ=Asia/Tokyo"},
        {"line_tokyo.txt", {"-r", f1, "-c", "3"}, "TZ=Asia/Tokyo"},
        {"long.txt", {"-o", "long", "-r", f1, "-c", "3", "ipv6 or proto icmp"}, "TZ=UTC"},
        {"csv.txt", {"-o", "csv", "-r", f1, "-c", "3", "ipv6 or proto icmp"}, "TZ=UTC"},
        {"json.txt", {"-o", "json", "-r", f1, "-c", "3", "ipv6 or proto icmp"}, "TZ=UTC"},
    };
    for (const Case &c : cases) {
        // The trace label includes env because line.txt appears in two cases.
        SCOPED_TRACE(c.golden + (" " + c.env));
        Output result = Run(c.args, c.env);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, ReadText(fs::path(ZEMBRA_GOLDEN_DIR) / c.golden));
    }
}

// The values of the line format, read back column by column, are the
// generator's.
TEST_F(ZembraTest, LineColumnsCarryTheFlowValues) {
    // No -o, so the default line format. The test expects one header line, then one line per flow
    // in file order.
    Output result = Run({"-r", File(0).path});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), kFlowsPerFile + 1);
    for (size_t i = 0; i < kFlowsPerFile; i++) {
        const GeneratedFlow &flow = File(0).flows[i];
        std::istringstream row(lines[i + 1]);
        std::string date, time, duration, proto, src, arrow, dst, flags;
        uint64_t packets = 0, bytes = 0;
        // Splits on whitespace into ten fields; anything after the flags is ignored.
        row >> date >> time >> duration >> proto >> src >> arrow >> dst >> packets >> bytes >> flags;
        SCOPED_TRACE(lines[i + 1]);
        // Joining date and time with 'T' gives the form that ParseTime8601 takes, so the printed
        // start must parse back to the flow's exact ms.
        EXPECT_EQ(ParseTime8601((date + "T" + time).c_str()), flow.first);
        // Duration is printed in seconds. Adding 0.5 before truncating rounds to the nearest ms:
        // "1.234" gives 1233.999... + 0.5, which truncates to 1234, where plain truncation would
        // give 1233.
        EXPECT_EQ(static_cast<uint64_t>(std::stod(duration) * 1000 + 0.5), flow.last - flow.first);
        EXPECT_EQ(packets, flow.packets);
        EXPECT_EQ(bytes, flow.bytes);
        EXPECT_EQ(arrow, "->");
        // Only IPv4 non-ICMP sources are checked, because only these print as a dotted address
        // with a port.
        if (!flow.ipv6 && flow.proto != 1) {
            char expected[64];
            // Takes the bytes of the 32-bit address from the highest down, each as a decimal,
            // followed by ':' and the source port.
            std::snprintf(expected, sizeof(expected), "%u.%u.%u.%u:%u", flow.src4 >> 24, (flow.src4 >> 16) & 255,
                          (flow.src4 >> 8) & 255, flow.src4 & 255, flow.srcPort);
            EXPECT_EQ(src, expected);
        }
    }
}

// Dumps src1 in three formats, writes the generator's values beside them, and lets the external
// script compare all four. It passes when the script exits 0 and reports that all 3 * 200 flows
// agree.
TEST_F(ZembraTest, CsvAndJsonParseAndCarryTheValuesOfLong) {
    const std::string src1 = Root() / "src1";
    fs::path dir = Root() / "formats";
    fs::create_directories(dir);
    // Every format reads the same input, so the script sees the same 600 flows in each.
    for (const char *format : {"long", "csv", "json"}) {
        Output result = Run({"-o", format, "-R", src1});
        ASSERT_EQ(result.status, 0) << result.err;
        // The temporary stream is flushed and closed at the end of this statement, before the
        // script runs.
        std::ofstream(dir / format, std::ios::binary) << result.out;
    }
    // The generator's flows, for the script to compare with.
    std::ofstream oracle(dir / "oracle");
    // Only files 0..2, the ones under src1. One line per flow with twelve space-separated values
    // in a fixed order. proto and tcpFlags are cast to unsigned so that they print as numbers.
    for (size_t f = 0; f < 3; f++)
        for (const GeneratedFlow &flow : File(f).flows)
            oracle << flow.first << ' ' << flow.last << ' ' << unsigned(flow.proto) << ' ' << flow.srcPort << ' '
                   << flow.dstPort << ' ' << flow.packets << ' ' << flow.bytes << ' ' << unsigned(flow.tcpFlags) << ' '
                   << flow.srcAS << ' ' << flow.dstAS << ' ' << flow.input << ' ' << flow.output << '\n';
    // Closed explicitly so that every line is on disk before the script opens the file.
    oracle.close();
    // 2>&1 merges the script's errors into the report, which is printed if the test fails.
    std::string command = "python3 " + Quote(ZEMBRA_CHECK_FORMATS) + " " + Quote(dir / "long") + " " +
                          Quote(dir / "csv") + " " + Quote(dir / "json") + " " + Quote(dir / "oracle") + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) report += buffer;
    // pclose returns the wait status, which is decoded as in Run.
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_NE(report.find("600 flows agree"), std::string::npos) << report;
}

// For each compression, the TCP flows of src1 are written to one file, then read back and compared
// with the generator and with filtering the input directly.
TEST_F(ZembraTest, WrittenFileReadsBackAsTheSelection) {
    fs::path written = Root() / "selected.zb";
    auto tcp = [](const GeneratedFlow &flow) { return flow.proto == 6; };
    // The same output path serves every pass, so each pass overwrites the last one's file.
    for (const char *compression : {"lz4", "zstd", "none"}) {
        SCOPED_TRACE(compression);
        Output write = Run({"-R", Root() / "src1", "-w", written, "-z", compression, "proto tcp"});
        ASSERT_EQ(write.status, 0) << write.err;
        // With -w, the selected flows go to the file and nothing goes to standard output.
        EXPECT_EQ(write.out, "");
        Output back = Run({"-o", "csv", "-r", written});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(CsvFirstTimes(back.out), ExpectedTimes({0, 1, 2}, tcp));
        // The records themselves are unchanged: their dumps agree.
        EXPECT_EQ(Run({"-o", "long", "-r", written}).out, Run({"-o", "long", "-R", Root() / "src1", "proto tcp"}).out);
    }
    // The statistics appendix counts the selection; the creator is zembra.
    uint64_t flows = 0, packets = 0, bytes = 0;
    for (size_t f = 0; f < 3; f++)
        for (const GeneratedFlow &flow : File(f).flows)
            if (tcp(flow)) flows++, packets += flow.packets, bytes += flow.bytes;
    Output info = Run({"-I", "-r", written});
    EXPECT_EQ(info.status, 0) << info.err;
    // Each expected line is searched with its trailing "\n", so that "Flows: 12" cannot match
    // inside "Flows: 123". Flows_udp must be 0 because only TCP was selected.
    for (const std::string &line :
         {std::string("Created by : zembra"), "Flows: " + std::to_string(flows), "Flows_tcp: " + std::to_string(flows),
          "Packets: " + std::to_string(packets), "Bytes: " + std::to_string(bytes), std::string("Flows_udp: 0")})
        EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << line << "\n" << info.out;
}

// -c N stops after N flows that pass the filter, counted across all files of the input, not after
// N records read.
TEST_F(ZembraTest, CountStopsAfterNSelectedFlows) {
    auto udp = [](const GeneratedFlow &flow) { return flow.proto == 17; };
    for (int count : {1, 7, 250}) {
        SCOPED_TRACE(count);
        Output result = Run({"-o", "csv", "-c", std::to_string(count), "-R", Root() / "src1", "proto udp"});
        // Only the exit code is checked here, without printing standard error.
        EXPECT_EQ(result.status, 0);
        std::vector<uint64_t> expected = ExpectedTimes({0, 1, 2}, udp);
        // When fewer than N flows match, all of them are expected. With count 1, only the first
        // UDP flow of file 0 onward remains.
        expected.resize(std::min<size_t>(expected.size(), count));
        EXPECT_EQ(CsvFirstTimes(result.out), expected);
    }
}

// Takes the bytes from the highest down, each as a decimal, joined by dots. This is the same text
// that the address ranking prints for an IPv4 key.
std::string Dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

// Each case ranks the IPv4 flows of src1 and checks every printed row against sums that the test
// builds from the generator.
TEST_F(ZembraTest, TopValuesMatchACountInTheTest) {
    struct Sum {
        uint64_t flows = 0, packets = 0, bytes = 0;
    };
    struct Case {
        std::string spec;
        std::string (*key)(const GeneratedFlow &);  // empty: not counted
        int order;                                  // 0 flows, 1 packets, 2 bytes
        size_t limit;
    };
    // A spec is field, optionally "/order" and ":limit". For bare "dstport" the test expects
    // ranking by flows with ten rows.
    const Case cases[] = {
        {"dstip/bytes:5", [](const GeneratedFlow &f) { return f.ipv6 ? std::string() : Dotted(f.dst4); }, 2, 5},
        {"dstport", [](const GeneratedFlow &f) { return std::to_string(f.dstPort); }, 0, 10},
        {"proto/packets:2", [](const GeneratedFlow &f) { return std::to_string(f.proto); }, 1, 2},
        {"dstas/flows:3", [](const GeneratedFlow &f) { return std::to_string(f.dstAS); }, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        // IPv4 only, so that address keys have one text form here.
        Output result = Run({"-o", "csv", "-s", c.spec, "-R", Root() / "src1", "ipv4"});
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, Sum> sums;
        for (size_t f = 0; f < 3; f++) {
            for (const GeneratedFlow &flow : File(f).flows) {
                if (flow.ipv6) continue;
                // Every IPv4 flow of files 0..2 is added under its key. operator[] creates a
                // zeroed Sum the first time a key is seen.
                Sum &sum = sums[c.key(flow)];
                sum.flows++, sum.packets += flow.packets, sum.bytes += flow.bytes;
            }
        }
        std::vector<std::string> lines = Lines(result.out);
        // A header plus the limit's rows, or fewer when there are fewer distinct keys than the
        // limit.
        ASSERT_EQ(lines.size(), 1 + std::min(c.limit, sums.size()));
        // Starting at the maximum lets the first row pass. After that, each row's metric must not
        // exceed the one before it, so rows run in descending order.
        uint64_t previous = UINT64_MAX;
        for (size_t i = 1; i < lines.size(); i++) {
            std::vector<std::string> row = Split(lines[i], ',');
            // Four columns: key, flows, packets, bytes.
            ASSERT_EQ(row.size(), 4u);
            ASSERT_TRUE(sums.count(row[0])) << row[0];
            const Sum &sum = sums[row[0]];
            EXPECT_EQ(std::stoull(row[1]), sum.flows);
            EXPECT_EQ(std::stoull(row[2]), sum.packets);
            EXPECT_EQ(std::stoull(row[3]), sum.bytes);
            uint64_t metric = c.order == 0 ? sum.flows : c.order == 1 ? sum.packets : sum.bytes;
            EXPECT_LE(metric, previous);
            previous = metric;
            // No value left out ranks above the last one shown.
            if (i + 1 == lines.size()) {
                size_t above = 0;
                for (const auto &[key, other] : sums) {
                    uint64_t m = c.order == 0 ? other.flows : c.order == 1 ? other.packets : other.bytes;
                    if (m > metric) above++;
                }
                EXPECT_LE(above, c.limit - 1);
            }
        }
    }
}

// -I over src1 prints one section per file, each starting with its "File" line. Every section must
// carry that file's header values and the statistics computed from the generator.
TEST_F(ZembraTest, InfoPrintsHeaderAndStatisticsOfEachFile) {
    Output result = Run({"-I", "-R", Root() / "src1"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (size_t f = 0; f < 3; f++) {
        uint64_t packets = 0, udp = 0;
        // Adding the bool counts 1 for each flow with protocol 17.
        for (const GeneratedFlow &flow : File(f).flows) packets += flow.packets, udp += flow.proto == 17;
        SCOPED_TRACE(File(f).path);
        size_t at = result.out.find("File       : " + File(f).path.string() + "\n");
        ASSERT_NE(at, std::string::npos) << result.out;
        // The section runs to the next blank line. For the last section without one, find gives
        // npos, and npos - at still exceeds what is left, so substr takes the rest.
        std::string section = result.out.substr(at, result.out.find("\n\n", at) - at);
        // "First" is in seconds: the first flow's ms divided by 1000, truncated. The test expects
        // each generated file to be one lz4 data block created as zbcoll.
        for (const std::string &line :
             {std::string("Version    : 2 - lz4 compressed"), std::string("Created by : zbcoll"),
              std::string("Data blks  : 1"), std::string("Ident: zbflowgen"), "Flows: " + std::to_string(kFlowsPerFile),
              "Packets: " + std::to_string(packets), "Flows_udp: " + std::to_string(udp),
              "First: " + std::to_string(File(f).flows.front().first / 1000)})
            EXPECT_NE(section.find(line + "\n"), std::string::npos) << line << "\n" << section;
    }
}

// Damaged copies of the first file, next to a good one.
class ZembraDamageTest : public ZembraTest {
   protected:
    // Copies files 0 and 1 under their own names into a fresh directory and damages only the copy
    // of file 0. Reading the directory should then give file 1's flows alone. remove_all first
    // makes the copies start clean when the directory already exists.
    fs::path Damaged(const std::string &name, void (*damage)(const fs::path &)) {
        fs::path dir = Root() / ("damaged_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(File(0).path, dir / "zbcoll.202405011200");
        fs::copy_file(File(1).path, dir / "zbcoll.202405011205");
        damage(dir / "zbcoll.202405011200");
        return dir;
    }
};

void BreakBlockSize(const fs::path &path) {
    // The size field of the first block header (behind the 40-byte file header).
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Skips the 40-byte file header and the first 4 bytes of the block header. The value is
    // written in the machine's byte order.
    file.seekp(40 + 4);
    const uint32_t size = 0x7FFFFFFF;
    file.write(reinterpret_cast<const char *>(&size), sizeof(size));
}

// Keeps the first half of the file, rounded down for an odd size.
void Truncate(const fs::path &path) { fs::resize_file(path, fs::file_size(path) / 2); }

// Replaces the whole content with one line of plain text.
void Garbage(const fs::path &path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "this is no flow file at all, only text\n";
}

// A block that decompresses but whose records do not add up: the records
// before the fault are printed, the fault is reported with the file's name.
TEST_F(ZembraDamageTest, RecordsBeforeAFaultInABlockArePrinted) {
    // Uses its own directory instead of Damaged, because this file is built record by record
    // through the library.
    fs::path dir = Root() / "damaged_records";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path path = dir / "zbcoll.202405011200";
    // The first two records of the good file, then a record header that
    // claims more bytes than the block has.
    Output dump = Run({"-o", "long", "-r", File(0).path, "-c", "2"});
    flowFile_t *good = OpenFile(File(0).path.c_str());
    ASSERT_NE(good, nullptr);
    dataBlock_t *in = ReadBlock(good, nullptr);
    ASSERT_NE(in, nullptr);
    // Points at the first record of the good file's first block.
    const auto *records = static_cast<const uint8_t *>(GetCursor(in));
    uint16_t first, second;
    // Reads the 16-bit size at offset 2 of each record header with memcpy, which does not need
    // alignment. The second record starts right after the first, at records + first.
    std::memcpy(&first, records + 2, 2);
    std::memcpy(&second, records + first + 2, 2);
    flowFile_t *bad = OpenNewFile(path.c_str(), ZB_CREATOR_ZBCOLL, ParseCompression("lz4"), 0);
    ASSERT_NE(bad, nullptr);
    dataBlock_t *out = NewDataBlock();
    // The first two records are copied byte for byte.
    std::memcpy(GetCursor(out), records, first + second);
    // A third header claiming 2000 bytes is placed right after them. The block ends after this
    // header, so the claimed size runs past the data.
    const recordHeader_t broken{ZB_RECORD_V3, 2000};
    std::memcpy(static_cast<uint8_t *>(GetCursor(out)) + first + second, &broken, sizeof(broken));
    // size counts only the bytes actually present, while NumRecords says three, so the reader
    // reaches the broken header.
    out->size = first + second + sizeof(broken);
    out->NumRecords = 3;
    FlushBlock(bad, out);
    ASSERT_EQ(FlushFile(bad), 1);
    DisposeFile(bad);
    // The good block and file are released only now, because records points into the block until
    // the copy is done.
    FreeDataBlock(in);
    DisposeFile(good);

    Output result = Run({"-o", "long", "-r", path});
    // Exit code 2 for damaged input, with the records before the fault still printed exactly as in
    // the reference dump.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, dump.out);
    EXPECT_NE(result.err.find("damaged block in '" + path.string() + "': record 3 has size 2000"), std::string::npos)
        << result.err;
}

// For each kind of damage, the normal run must exit 2, name the fault and still print file 1, and
// a -v check of the same directory must fail. Finally, -v over intact src1 must succeed.
TEST_F(ZembraDamageTest, DamagedFilesAreReportedAndSkipped) {
    struct Case {
        const char *name;
        void (*damage)(const fs::path &);
        const char *message;
    };
    const Case cases[] = {
        {"block_size", BreakBlockSize, "is damaged: 0 of 1 blocks could be read"},
        {"truncated", Truncate, "skipping"},
        {"garbage", Garbage, "skipping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case, named after the case.
        fs::path dir = Damaged(c.name, c.damage);
        Output result = Run({"-o", "csv", "-R", dir});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Only the good file's flows are printed.
        EXPECT_EQ(CsvFirstTimes(result.out), ExpectedTimes({1}));

        Output verify = Run({"-v", "-R", dir});
        EXPECT_EQ(verify.status, 2) << verify.out << verify.err;
        EXPECT_NE(verify.err.find("failed the check"), std::string::npos) << verify.err;
    }
    Output good = Run({"-v", "-R", Root() / "src1"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("Records       : " + std::to_string(kFlowsPerFile + 2)), std::string::npos) << good.out;
}

TEST_F(ZembraTest, TimeWindowSelectsFilesAndFlows) {
    // 12:01:00 to 12:06:00 on May 1st: parts of both files of that day.
    const uint64_t start = ParseTime8601("2024-05-01T12:01"), end = ParseTime8601("2024-05-01T12:06");
    // The window reads both files of the first day. A flow is expected only when it lies wholly
    // inside the window: first >= start and last <= end.
    Output result = Run({"-o", "csv", "-R", Root() / "src1", "-t", "2024/05/01.12:01-2024/05/01.12:06"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<uint64_t> expected =
        ExpectedTimes({0, 1, 2}, [&](const GeneratedFlow &f) { return f.first >= start && f.last <= end; });
    // Guards against a pass with both lists empty.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(CsvFirstTimes(result.out), expected);
    // The file of May 2nd lies outside the window and is not read.
    EXPECT_NE(result.err.find("Summary: 2 files"), std::string::npos) << result.err;
}

TEST_F(ZembraTest, FilterFromFileOrArguments) {
    fs::path filterFile = Root() / "dns.filter";
    // The filter file holds a comment line and a continuation line with leading spaces. The test
    // expects it to select exactly the same flows as the same expression given as arguments.
    std::ofstream(filterFile) << "# DNS over UDP\nproto udp\n  and dst port 53\n";
    auto dns = [](const GeneratedFlow &f) { return f.proto == 17 && f.dstPort == 53; };
    std::vector<uint64_t> expected = ExpectedTimes({0, 1, 2}, dns);
    Output fromFile = Run({"-o", "csv", "-R", Root() / "src1", "-f", filterFile});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(CsvFirstTimes(fromFile.out), expected);
    // The expression is spread over several arguments, one of which contains spaces. The test
    // expects the same flows as from the file.
    Output fromArgs = Run({"-o", "csv", "-R", Root() / "src1", "proto", "udp", "and", "dst port 53"});
    EXPECT_EQ(CsvFirstTimes(fromArgs.out), expected);
}

// Progress shows on standard error when it is a terminal (here the pseudo
// terminal of script(1)) and there are more than a few files; not otherwise.
TEST_F(ZembraTest, ProgressOnlyOnATerminal) {
    // Skips the test when script is not found by the shell.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    // Under -M, -R . means each source's whole tree, which is four files. Standard output goes to
    // /dev/null, so only standard error reaches the pseudo terminal.
    std::string zembra = Quote(ZEMBRA_PATH) + " -q -o csv -M " + Quote(Root() / "src1:src2") + " -R . >/dev/null";
    fs::path typescript = Root() / "typescript";
    // script runs the command on a pseudo terminal with /dev/null as its log file, and its own
    // standard output, the terminal's text, is captured in typescript.
    std::string command = "script -qec " + Quote(zembra) + " /dev/null > " + Quote(typescript);
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string terminal = ReadText(typescript);
    // The progress line starts with a carriage return so that it overwrites itself. "4 files" is
    // three from src1 and one from src2.
    EXPECT_NE(terminal.find("\r4 files, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" flows read, "), std::string::npos) << terminal;
    // The same run through Run, where standard error is a regular file: with -q, nothing at all
    // may appear there.
    Output plain = Run({"-q", "-o", "csv", "-M", Root() / "src1:src2", "-R", "."});
    EXPECT_EQ(plain.err, "");
}

// The count term sees each record's position in the whole input, from 1.
TEST_F(ZembraTest, CountTermSeesThePositionInTheInput) {
    // Positions count from 1 over the whole input. The terms keep positions 199..202, which are
    // indexes 198 and 199 of file 0 and 0 and 1 of file 1.
    Output result = Run({"-o", "csv", "-R", Root() / "src1", "count > 198 and count < 203"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<uint64_t> expected{File(0).flows[198].first, File(0).flows[199].first, File(1).flows[0].first,
                                   File(1).flows[1].first};
    EXPECT_EQ(CsvFirstTimes(result.out), expected);
}

// The single-thread output is the reference. Runs with 2 and 5 threads must match it byte for
// byte.
TEST_F(ZembraTest, OutputKeepsFileOrderWithAnyNumberOfThreads) {
    std::string one = Run({"-W", "1", "-o", "long", "-R", Root() / "src1"}).out;
    for (const char *threads : {"2", "5"}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(Run({"-W", threads, "-o", "long", "-R", Root() / "src1"}).out, one);
    }
}

TEST_F(ZembraTest, EnrichmentColumnsFromTheDatabases) {
    // A geo database placing 93.184.216.0/24 in the US and 10.0.0.0/8 in DE,
    // and an exit-node database with 1.1.1.1 active all of 2024.
    fs::path geo = Root() / "geo.zb", tor = Root() / "tor.zb";
    // The geo store must be set up before the locations and networks are added, and before it is
    // saved.
    ASSERT_EQ(Init_MaxMind(), 1);
    locationInfo_t us{}, de{};
    // localId links each location to the network nodes below it: 1 is US and 2 is DE.
    us.localId = 1, de.localId = 2;
    std::strcpy(us.continent, "NA"), std::strcpy(us.country, "US");
    std::strcpy(de.continent, "EU"), std::strcpy(de.country, "DE");
    ASSERT_EQ(PutLocation(&us), 1);
    ASSERT_EQ(PutLocation(&de), 1);
    ipV4Node_t net{};
    // A /24 mask for the US network and a /8 for DE.
    net.network = 0x5DB8D800, net.netmask = 0xFFFFFF00, net.info.localId = 1;
    ASSERT_EQ(PutIPv4Node(&net), 1);
    net.network = 0x0A000000, net.netmask = 0xFF000000, net.info.localId = 2;
    ASSERT_EQ(PutIPv4Node(&net), 1);
    ASSERT_EQ(SaveMaxMind(geo.c_str()), 1);
    ASSERT_EQ(Init_Zbexit(), 1);
    torNode_t node{};
    node.ip = 0x01010101;
    node.lastPublished = 1704067200;
    node.interval[0].firstSeen = 1704067200;  // 2024-01-01
    node.interval[0].lastSeen = 1735689599;   // 2024-12-31
    // The return value is not checked. Only the save that follows is asserted.
    UpdateTorNode(&node);
    ASSERT_EQ(SaveTorTree(tor.c_str()), 1);

    Output result = Run({"-o", "csv", "-G", geo, "-H", tor, "-r", File(0).path, "ipv4"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = Lines(result.out);
    ASSERT_GT(lines.size(), 1u);
    std::vector<std::string> header = Split(lines[0], ',');
    // At least four columns, because the enrichment columns are the last four.
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(header.end() - 4, header.end()),
              (std::vector<std::string>{"src_country", "dst_country", "src_tor", "dst_tor"}));
    size_t row = 1;
    // Rows are matched to flows in order, skipping IPv6 flows just as the "ipv4" filter does.
    for (const GeneratedFlow &flow : File(0).flows) {
        if (flow.ipv6) continue;
        ASSERT_LT(row, lines.size());
        std::vector<std::string> fields = Split(lines[row++], ',');
        std::vector<std::string> last(fields.end() - 4, fields.end());
        // The US network is matched on the top 24 bits, and any other destination gives "..". The
        // test expects every IPv4 source in file 0 to be in DE and never an exit node.
        std::string dstCountry = (flow.dst4 >> 8) == 0x5DB8D8 ? "US" : "..";
        std::string dstTor = flow.dst4 == 0x01010101 ? "EX" : "..";
        EXPECT_EQ(last, (std::vector<std::string>{"DE", dstCountry, "..", dstTor})) << lines[row - 1];
    }
    // The filter terms use the same databases.
    Output exits = Run({"-o", "csv", "-H", tor, "-r", File(0).path, "dst ip tor"});
    EXPECT_EQ(exits.status, 0) << exits.err;
    EXPECT_EQ(CsvFirstTimes(exits.out),
              ExpectedTimes({0}, [](const GeneratedFlow &f) { return !f.ipv6 && f.dst4 == 0x01010101; }));
    Output us_flows = Run({"-o", "csv", "-G", geo, "-r", File(0).path, "dst geo US"});
    EXPECT_EQ(us_flows.status, 0) << us_flows.err;
    EXPECT_EQ(CsvFirstTimes(us_flows.out),
              ExpectedTimes({0}, [](const GeneratedFlow &f) { return !f.ipv6 && (f.dst4 >> 8) == 0x5DB8D8; }));
}

// Setup and usage errors must exit 1 and print nothing on standard output. The range that lists no
// files exits 2, and help exits 0.
TEST_F(ZembraTest, ErrorsAndExitStatus) {
    const std::string f1 = File(0).path;
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *err;  // part of standard error
    };
    const Case cases[] = {
        {"no input", {}, 1, "no input"},
        {"unknown option", {"-x", "-r", f1}, 1, "unknown option -x"},
        {"missing argument", {"-r"}, 1, "option -r needs an argument"},
        {"unknown format", {"-o", "xml", "-r", f1}, 1, "unknown output format"},
        {"bad count", {"-c", "0", "-r", f1}, 1, "-c needs a positive number"},
        {"bad ranking", {"-s", "colour", "-r", f1}, 1, "bad -s argument"},
        {"bad order", {"-s", "srcip/weight", "-r", f1}, 1, "bad -s argument"},
        {"country ranking without geo", {"-s", "srccountry", "-r", f1}, 1, "need a geo database"},
        {"filter syntax", {"-r", f1, "proto", "tcp", "and", "and"}, 1, "the filter does not compile"},
        {"filter twice", {"-r", f1, "-f", f1, "any"}, 1, "not both"},
        {"missing filter file", {"-r", f1, "-f", Root() / "nofilter"}, 1, "cannot read the filter file"},
        {"bad time window", {"-r", f1, "-t", "yesterday"}, 1, "bad time window"},
        {"missing file", {"-r", Root() / "nofile"}, 1, "cannot access"},
        {"missing directory", {"-R", Root() / "nodir"}, 1, "cannot access"},
        {"range the lister refuses",
         {"-M", Root() / "src1", "-R", "2024/05/01/zbcoll.202405011200:zbcoll.202405011205"},
         2,
         "no flow files"},
        {"missing database", {"-r", f1, "-H", Root() / "nodb"}, 1, "cannot load the Tor exit-node database"},
        {"unwritable output", {"-r", f1, "-w", Root() / "nodir" / "out.zb"}, 1, "cannot create"},
        {"bad compression", {"-r", f1, "-w", Root() / "out.zb", "-z", "zip"}, 1, "unknown compression"},
        {"-z without -w", {"-r", f1, "-z", "lz4"}, 1, "-z needs -w"},
        {"-w onto the input file", {"-r", f1, "-w", f1}, 1, "would be overwritten"},
        {"-w into the input tree", {"-R", Root() / "src1", "-w", File(2).path}, 1, "would be overwritten"},
        {"help", {"-h"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Output result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        // For help, the expected text is empty, and find("") is always 0, so any standard error
        // passes.
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // Only exit-1 cases must leave standard output empty. Help prints its usage there, which
        // is checked after the loop.
        if (c.status == 1) {
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_NE(Run({"-h"}).out.find("usage: zembra"), std::string::npos);
    // The refused -w runs left their input alone.
    EXPECT_EQ(CsvFirstTimes(Run({"-o", "csv", "-r", File(2).path}).out), ExpectedTimes({2}));
    EXPECT_EQ(CsvFirstTimes(Run({"-o", "csv", "-r", f1}).out), ExpectedTimes({0}));
}

}  // namespace
