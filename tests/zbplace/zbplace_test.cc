// zbplace run as a process: options, building from GeoLite2 CSV files,
// .mmdb files and IP-to-ASN range files, bad inputs, lookups from
// arguments and standard input, and where the database path comes from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"
#include "zbplace/mmdb_writer.h"
#include "zbplace/real_data.h"

namespace {

namespace fs = std::filesystem;

// Expected verbatim on standard output for -h, and as the tail of standard error after option
// errors. ZBPLACE_PATH is spliced in by string-literal concatenation, so sizeof(kUsage) - 1 is the
// full text length without the terminating NUL.
const char kUsage[] =
    "usage " ZBPLACE_PATH
    " [options] [address|ASnumber ...]\n"
    "-h\t\tthis text you see right here.\n"
    "-G <geoDB>\tgeo DB in zembra format to lookup addresses and AS numbers.\n"
    "-d <dir>\tDirectory containing MaxMind GeoLite2 CSV files to be converted into a zembra geo DB.\n"
    "-m <file>\tMaxMind DB file (.mmdb: City, Country or ASN) to be converted; may be repeated.\n"
    "-a <file>\tIP-to-ASN range file (start,end,asn,organisation) to be converted; may be repeated.\n"
    "-w <file>\tName of zembra geo DB file (default geoDB.zb).\n";

using Result = zb::test::ProgramResult;
using zb::test::Environment;

// Whois lines as the database prints them.
std::string Whois(unsigned asn, const char *address, const char *org, const char *place, double longitude,
                  double latitude, int satellite) {
    // Widths match the database's whois lines: AS number left-aligned in 7 columns, address in 24,
    // organisation in 32, then longitude with %8.4f and latitude with left-aligned %-8.4f. For
    // example, 13.405 prints as " 13.4050" and 52.52 as "52.5200 ", while -122.0838 fills all 9
    // characters with no padding.
    char line[512];
    std::snprintf(line, sizeof(line), "%-7u | %-24s | %-32s | %s long/lat: %8.4f/%-8.4f | sat: %d\n", asn, address, org,
                  place, longitude, latitude, satellite);
    return line;
}

// Same first three columns as Whois, but "no information" replaces place and position, and the
// satellite flag is always 0.
std::string WhoisNoInformation(unsigned asn, const char *address, const char *org) {
    char line[512];
    std::snprintf(line, sizeof(line), "%-7u | %-24s | %-32s | no information | sat: %d\n", asn, address, org, 0);
    return line;
}

// The line printed for an AS-number lookup. The number is formatted as unsigned long in 7 columns,
// followed directly by the organisation or "not found".
std::string AsLine(unsigned long asn, const char *org) {
    char line[256];
    std::snprintf(line, sizeof(line), "%-7lu | %s\n", asn, org);
    return line;
}

// Each test gets a directory named by process id and test name, so parallel or repeated runs never
// share files. It is removed first in case a previous run with the same pid left it behind, and
// removed again after the test.
class ZbplaceTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zb_zbplace_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Run starts zbplace with `args` and `input` on standard input; the
    // child gets neither ZBGEODB nor ZBCONF unless `environment` sets them.
    Result Run(const std::vector<std::string> &args, const std::string &input = "",
               const Environment &environment = {}) {
        zb::test::ProgramRun options;
        options.input = input;
        options.environment = environment;
        options.cleared = {"ZBGEODB", "ZBCONF"};
        return zb::test::RunProgram(ZBPLACE_PATH, args, dir_, options);
    }

    // Creates parent directories so names such as "GeoLite2/…" work. The temporary ofstream is
    // destroyed, flushing and closing the file, before the path is returned, so the file is
    // complete when a program is started on it.
    fs::path Write(const fs::path &name, const std::string &text) {
        fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // GeoLite2Fixture writes a small GeoLite2 CSV directory.
    fs::path GeoLite2Fixture() {
        fs::path csv = dir_ / "GeoLite2";
        // Two locations; quoted fields with spaces check CSV unquoting. These give the "2
        // locations" in the build summary.
        Write("GeoLite2/GeoLite2-City-Locations-en.csv",
              "geoname_id,locale_code,continent_code,continent_name,country_iso_code,country_name,city_name\n"
              "2950159,en,EU,Europe,DE,Germany,Berlin\n"
              "5375480,en,NA,\"North America\",US,\"United States\",\"Mountain View\"\n");
        // The /25 is flagged as a satellite provider and has no ASN block, so lookups in it show
        // satellite 1 and AS 0 "private".
        Write("GeoLite2/GeoLite2-City-Blocks-IPv4.csv",
              "network,geoname_id,registered_country_geoname_id,is_satellite_provider,latitude,longitude\n"
              "192.0.2.0/24,2950159,2921044,0,52.5200,13.4050\n"
              "198.51.100.0/25,5375480,6252001,1,37.3860,-122.0838\n");
        Write("GeoLite2/GeoLite2-City-Blocks-IPv6.csv",
              "network,geoname_id,registered_country_geoname_id,is_satellite_provider,latitude,longitude\n"
              "2001:db8::/32,2950159,2921044,0,52.5200,13.4050\n");
        // The quoted organisation contains a comma, which must stay inside the field rather than
        // split it.
        Write("GeoLite2/GeoLite2-ASN-Blocks-IPv4.csv",
              "network,autonomous_system_number,autonomous_system_organization\n"
              "192.0.2.0/24,64500,\"Example, Org\"\n");
        Write("GeoLite2/GeoLite2-ASN-Blocks-IPv6.csv",
              "network,autonomous_system_number,autonomous_system_organization\n"
              "2001:db8::/32,64501,Example Six\n");
        return csv;
    }

    // RangeDatabase builds a database from one range line per AS.
    std::string RangeDatabase(const char *name, const std::string &lines) {
        // Uses EXPECT, not ASSERT, so a failed build is reported but the path is still returned;
        // later lookups on it then fail visibly as well.
        fs::path ranges = Write(std::string(name) + ".csv", lines);
        std::string db = (dir_ / name).string();
        Result r = Run({"-a", ranges.string(), "-w", db});
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }

    fs::path dir_;
};

TEST_F(ZbplaceTest, UsageAndOptionErrors) {
    fs::path ranges = Write("ranges.csv", "192.0.2.0,192.0.2.255,64500,x\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // "*": only the usage text must end it
    } cases[] = {
        {"-h", {"-h"}, 0, kUsage, ""},
        {"unknown option", {"-x"}, 1, "", "*"},
        {"missing option argument", {"-m"}, 1, "", "*"},
        {"-d not a directory", {"-d", ranges.string()}, 1, "", "not a directory: " + ranges.string() + "\n"},
        {"-m missing file", {"-m", "/nonexistent/x.mmdb"}, 1, "", "path does not exist: /nonexistent/x.mmdb\n"},
        {"-a a directory", {"-a", dir_.string()}, 1, "", "not a regular file: " + dir_.string() + "\n"},
        {"-G missing file", {"-G", "/nonexistent/geo.zb"}, 1, "", "path does not exist: /nonexistent/geo.zb\n"},
        {"addresses while building",
         {"-a", ranges.string(), "192.0.2.1"},
         1,
         "",
         std::string("Addresses cannot be looked up while building a geo DB\n") + kUsage},
    };
    // Each case runs a fresh process. The ASSERT inside the loop ends the whole test at the first
    // case whose standard error is too short.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.err == "*") {
            // The error output must be longer than the usage text: this proves something, such as
            // getopt's complaint, comes before it, and keeps the substr start from underflowing.
            ASSERT_GT(r.err.size(), sizeof(kUsage) - 1);
            EXPECT_EQ(r.err.substr(r.err.size() - (sizeof(kUsage) - 1)), kUsage);  // after getopt's complaint
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Building writes nothing to standard output, only the summary line to standard error. The lookup
// mixes addresses and AS numbers, and answers come back in argument order.
TEST_F(ZbplaceTest, BuildsFromGeoLite2CsvAndLooksUp) {
    std::string db = (dir_ / "geo.zb").string();
    Result build = Run({"-d", GeoLite2Fixture().string(), "-w", db});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.out, "");
    EXPECT_EQ(build.err, db + ": 2 locations, 2 IPv4 and 1 IPv6 networks, 1 IPv4 and 1 IPv6 AS networks, "
                              "2 AS organisations\n");

    Result lookup = Run({"-G", db, "192.0.2.7", "198.51.100.127", "2001:db8::1", "::ffff:192.0.2.7", "10.0.0.1",
                         "64500", "AS64501", "as64999"});
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.out, Whois(64500, "192.0.2.7", "Example, Org", "EU/DE/Berlin", 13.405, 52.52, 0) +
                              Whois(0, "198.51.100.127", "private", "NA/US/Mountain View", -122.0838, 37.386, 1) +
                              Whois(64501, "2001:db8::1", "Example Six", "EU/DE/Berlin", 13.405, 52.52, 0) +
                              WhoisNoInformation(64500, "::ffff:192.0.2.7", "Example, Org") +
                              WhoisNoInformation(0, "10.0.0.1", "private") + AsLine(64500, "Example, Org") +
                              AsLine(64501, "Example Six") + AsLine(64999, "not found"));
    EXPECT_EQ(lookup.err, "");
}

TEST_F(ZbplaceTest, BadArgumentEndsTheLookups) {
    std::string db = RangeDatabase("geo.zb", "192.0.2.0,192.0.2.255,64500,Example\n");
    struct Case {
        const char *word;
        // The range edges are 4294967295 (2^32 - 1), which is accepted, and 4294967296 (2^32),
        // which is rejected; 0, a bare "AS" and non-digits after AS are rejected too. Valid cases
        // check only status and error output.
        bool valid;
    } cases[] = {
        {"example.org", false}, {"192.0.2", false}, {"0", false},         {"4294967296", false},
        {"AS", false},          {"ASx1", false},    {"4294967295", true}, {"as1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Result r = Run({"-G", db, "192.0.2.1", c.word, "192.0.2.2"});
        if (c.valid) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, WhoisNoInformation(64500, "192.0.2.1", "Example"));  // printed before the bad one
        EXPECT_EQ(r.err, std::string("Not a valid IPv4 or IPv6 address or AS number: ") + c.word + "\n");
    }
}

// Unlike arguments, standard input is scanned word by word: bad words are skipped silently, and
// plain numbers are not taken as AS numbers, while AS-prefixed words are.
TEST_F(ZbplaceTest, StandardInputLookups) {
    std::string db =
        RangeDatabase("geo.zb", "192.0.2.0,192.0.2.255,64500,Example\n2001:db8::,2001:db8::ff,64501,Six\n");
    std::string line1024 = "192.0.2.1" + std::string(1024 - 10, ' ') + "\n";
    std::string line1025 = "192.0.2.2" + std::string(1025 - 10, ' ') + "\n";
    const std::string v4 = WhoisNoInformation(64500, "192.0.2.1", "Example");
    struct Case {
        const char *name;
        std::string input;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"addresses in a log line", "Jan 1 sshd: from 192.0.2.1 port 22 (AS64501) [2001:db8::1]:443, 12345\n", 0,
         v4 + AsLine(64501, "Six") + WhoisNoInformation(64501, "2001:db8::1", "Six"), ""},
        {"bad words are ignored", "192.0.2.300 1..2.3.4 AS0 example.org 192.0.2.1\n", 0, v4, ""},
        {"last line without newline", "192.0.2.1", 0, v4, ""},
        {"1024 bytes with newline", line1024, 0, v4, ""},
        {"1025 bytes end the run", "192.0.2.1\n" + line1025 + "192.0.2.3\n", 1, v4, "Line length error\n"},
        {"empty input", "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run({"-G", db}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Standard input that cannot be read (a directory) fails; it is no empty input.
    zb::test::ProgramRun unreadable;
    // A directory given as standard input makes the read fail with EISDIR, whose strerror text
    // ends the expected message.
    unreadable.inputPath = dir_;
    unreadable.cleared = {"ZBGEODB", "ZBCONF"};
    Result r = zb::test::RunProgram(ZBPLACE_PATH, {"-G", db}, dir_, unreadable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read standard input: Is a directory\n");
}

TEST_F(ZbplaceTest, EarlierSourcesWin) {
    fs::path first = Write("first.csv", "10.0.1.0,10.0.1.255,1,One\n");
    fs::path second = Write("second.csv", "10.0.0.0,10.0.2.255,2,Two\n");
    std::string db = (dir_ / "geo.zb").string();
    Result build = Run({"-a", first.string(), "-a", second.string(), "-w", db});
    EXPECT_EQ(build.status, 0);
    EXPECT_EQ(build.err,
              "IPv4 AS range 10.0.0.0 - 10.0.2.255 overlaps data read before: only the addresses not yet "
              "held are kept\n" +
                  db +
                  ": 0 locations, 0 IPv4 and 0 IPv6 networks, 3 IPv4 and 0 IPv6 AS networks, "
                  "2 AS organisations\n");
    Result lookup = Run({"-G", db, "10.0.0.1", "10.0.1.1", "10.0.2.1"});
    EXPECT_EQ(lookup.out, WhoisNoInformation(2, "10.0.0.1", "Two") + WhoisNoInformation(1, "10.0.1.1", "One") +
                              WhoisNoInformation(2, "10.0.2.1", "Two"));
}

// Three inputs are unusable (a header without geoname_id, a directory with only a subdirectory,
// and CSV text under an .mmdb name). One range file has two bad lines, which are reported and
// skipped.
TEST_F(ZbplaceTest, BadInputFiles) {
    fs::path missingColumn = dir_ / "missing";
    Write("missing/GeoLite2-City-Blocks-IPv4.csv", "network,latitude,longitude\n192.0.2.0/24,1,2\n");
    fs::path empty = dir_ / "empty";
    fs::create_directories(empty / "sub");
    fs::path text = Write("text.mmdb", "network,geoname_id\n192.0.2.0/24,1\n");
    fs::path badLines = Write("bad.csv", "192.0.2.0,192.0.2.255,64500,ok\n192.0.2.300,192.0.3.0,1,x\nnot,a,line\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"missing column",
         {"-d", missingColumn.string()},
         1,
         (missingColumn / "GeoLite2-City-Blocks-IPv4.csv").string() + ": no column geoname_id in the header line\n"},
        {"no CSV files", {"-d", empty.string()}, 1, "No GeoLite2 CSV files in " + empty.string() + "\n"},
        {"not an .mmdb file",
         {"-m", text.string()},
         1,
         text.string() + ": not a MaxMind DB file: The MaxMind DB file contains invalid metadata\n"},
        {"bad lines are skipped",
         {"-a", badLines.string()},
         0,
         badLines.string() + " line 2: bad start address 192.0.2.300\n" + badLines.string() +
             " line 3: bad AS number line\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path db = dir_ / "geo.zb";
        // Removing the database first means fs::exists reflects only this case's build.
        fs::remove(db);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-w", db.string()});
        Result r = Run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.status == 0) {
            // Only a prefix is compared, because the build summary line follows the line warnings.
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            EXPECT_TRUE(fs::exists(db));
        } else {
            // An unusable input never leaves a database behind.
            EXPECT_EQ(r.err, c.err + "1 of 1 inputs could not be used; " + db.string() + " not written\n");
            EXPECT_FALSE(fs::exists(db));
        }
    }
}

// A usable range file plus an unusable .mmdb must fail as a whole. The existing database still
// answers with its old AS 64500 data, untouched by the rejected build.
TEST_F(ZbplaceTest, UnusableInputKeepsTheOldDatabase) {
    std::string db = RangeDatabase("geo.zb", "192.0.2.0,192.0.2.255,64500,Example\n");
    fs::path text = Write("text.mmdb", "not a MaxMind DB\n");
    fs::path ranges = Write("more.csv", "198.51.100.0,198.51.100.255,64501,More\n");
    Result r = Run({"-a", ranges.string(), "-m", text.string(), "-w", db});
    EXPECT_EQ(r.status, 1);
    Result lookup = Run({"-G", db, "192.0.2.1"});
    EXPECT_EQ(lookup.out, WhoisNoInformation(64500, "192.0.2.1", "Example"));
}

TEST_F(ZbplaceTest, UnwritableDatabaseFails) {
    fs::path ranges = Write("ranges.csv", "192.0.2.0,192.0.2.255,64500,x\n");
    // The directory "no" does not exist, so the database cannot be written. find is used because
    // other text may surround the message.
    Result r = Run({"-a", ranges.string(), "-w", (dir_ / "no" / "geo.zb").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failed to write zembra geo DB " + (dir_ / "no" / "geo.zb").string() + "\n"),
              std::string::npos);
}

TEST_F(ZbplaceTest, DatabasePathPrecedence) {
    std::string optionDb = RangeDatabase("option.zb", "10.0.0.0,10.0.0.255,1,option\n");
    std::string envDb = RangeDatabase("env.zb", "10.0.0.0,10.0.0.255,2,environment\n");
    std::string confDb = RangeDatabase("conf.zb", "10.0.0.0,10.0.0.255,3,configuration\n");
    fs::path conf = Write("zembra.conf", "[zembra.geodb]\npath = \"" + confDb + "\"\n");
    fs::path confWithout = Write("other.conf", "[zembra]\nmaxworkers = 2\n");
    // An unterminated section header: this configuration cannot be parsed.
    fs::path broken = Write("broken.conf", "[zembra\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Environment environment;
        unsigned asn;
    } cases[] = {
        {"-G beats ZBGEODB and configuration", {"-G", optionDb}, {{"ZBGEODB", envDb}, {"ZBCONF", conf.string()}}, 1},
        {"ZBGEODB beats configuration", {}, {{"ZBGEODB", envDb}, {"ZBCONF", conf.string()}}, 2},
        {"configuration geodb.path", {}, {{"ZBCONF", conf.string()}}, 3},
        {"empty ZBGEODB counts as unset", {}, {{"ZBGEODB", ""}, {"ZBCONF", conf.string()}}, 3},
        {"ZBGEODB set: a broken configuration is not read", {}, {{"ZBGEODB", envDb}, {"ZBCONF", broken.string()}}, 2},
    };
    // Indexed by the expected AS number, so orgs[1..3] name the database each case should load;
    // index 0 is unused.
    const char *orgs[] = {"", "option", "environment", "configuration"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Run(c.args, "10.0.0.1\n", c.environment);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, WhoisNoInformation(c.asn, "10.0.0.1", orgs[c.asn]));
        EXPECT_EQ(r.err, "");
    }

    // A configuration that parses but has no geodb path leaves no database to load.
    Result missing = Run({}, "10.0.0.1\n", {{"ZBCONF", confWithout.string()}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Missing zembra geo DB. -G or ZBGEODB env required\n");

    // Without ZBGEODB the broken configuration is read and fails, so no lookup is printed.
    // Standard error is not checked.
    Result unreadable = Run({}, "10.0.0.1\n", {{"ZBCONF", broken.string()}});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out.find("10.0.0.1"), std::string::npos);  // the configuration's complaint only

    fs::path notADatabase = Write("text.zb", "not a container file\n");
    Result bad = Run({"-G", notADatabase.string(), "10.0.0.1"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Failed to load zembra geo DB\n"), std::string::npos);
}

TEST_F(ZbplaceTest, BuildsFromMmdbFiles) {
    using zb::test::MmdbValue;
    zb::test::MmdbWriter city(6);
    size_t berlin = city.AddData(MmdbValue::Map(
        {{"city", MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(2950159)},
                                  {"names", MmdbValue::Map({{"en", MmdbValue::Text("Berlin")}})}})},
         {"continent", MmdbValue::Map({{"code", MmdbValue::Text("EU")}})},
         {"country", MmdbValue::Map({{"geoname_id", MmdbValue::Uint32(2921044)}, {"iso_code", MmdbValue::Text("DE")}})},
         {"location",
          MmdbValue::Map({{"latitude", MmdbValue::Double(52.52)}, {"longitude", MmdbValue::Double(13.405)}})}}));
    city.Insert(0xC0000200, 96 + 24, berlin);                          // 192.0.2.0/24
    city.Insert(zb::test::MmdbAddress{0x20010DB8} << 96, 32, berlin);  // 2001:db8::/32
    city.Link(zb::test::MmdbAddress{0xFFFF} << 32, 96, 0, 96);         // ::ffff:0:0/96
    zb::test::MmdbWriter asn(4);
    size_t example = asn.AddData(MmdbValue::Map({{"autonomous_system_number", MmdbValue::Uint32(64500)},
                                                 {"autonomous_system_organization", MmdbValue::Text("Example")}}));
    asn.Insert(0xC0000000, 16, example);  // 192.0.0.0/16
    fs::path cityFile = dir_ / "City.mmdb", asnFile = dir_ / "ASN.mmdb";
    ASSERT_TRUE(city.Write(cityFile.string()));
    ASSERT_TRUE(asn.Write(asnFile.string()));

    std::string db = (dir_ / "geo.zb").string();
    Result build = Run({"-m", cityFile.string(), "-m", asnFile.string(), "-w", db});
    EXPECT_EQ(build.status, 0);
    // The ::ffff:0:0/96 link is not counted as a second IPv4 network. The ASN file adds no IPv6 AS
    // networks.
    EXPECT_EQ(build.err, db + ": 1 locations, 1 IPv4 and 1 IPv6 networks, 1 IPv4 and 0 IPv6 AS networks, "
                              "1 AS organisations\n");
    Result lookup = Run({"-G", db, "192.0.2.1", "::ffff:192.0.2.1", "2001:db8::1", "192.0.3.1"});
    EXPECT_EQ(lookup.status, 0);
    // The IPv4-mapped address gets its AS from the IPv4 data but no location. 2001:db8::1 is
    // located but has AS 0 "private", because the ASN file is IPv4 only.
    EXPECT_EQ(lookup.out, Whois(64500, "192.0.2.1", "Example", "EU/DE/Berlin", 13.405, 52.52, 0) +
                              WhoisNoInformation(64500, "::ffff:192.0.2.1", "Example") +
                              Whois(0, "2001:db8::1", "private", "EU/DE/Berlin", 13.405, 52.52, 0) +
                              WhoisNoInformation(64500, "192.0.3.1", "Example"));
}

TEST_F(ZbplaceTest, BuildsFromRealMmdbAndAsnData) {
    ZB_SKIP_WITHOUT_REAL_GEO_DATA("GeoLite2-Country.mmdb", "asn-ipv4.csv");
    const fs::path data = zb::test::RealGeoDataDir();
    std::string db = (dir_ / "geo.zb").string();
    Result build =
        Run({"-m", (data / "GeoLite2-Country.mmdb").string(), "-a", (data / "asn-ipv4.csv").string(), "-w", db});
    EXPECT_EQ(build.status, 0) << build.err;
    Result lookup = Run({"-G", db}, "8.8.8.8\n");
    EXPECT_EQ(lookup.status, 0);
    // The Country database has no city names, so the place text is continent, country, and an
    // empty city before " long/lat:".
    EXPECT_NE(lookup.out.find("| NA/US/ long/lat:"), std::string::npos) << lookup.out;
}

}  // namespace
