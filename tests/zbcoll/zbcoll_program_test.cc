// zbcoll as a process: its command line, and the file life cycle driven by
// signals (SIGHUP stores the current file, a second store in the same slot
// appends to it, SIGTERM stores and ends) with the statistics appendix
// checked against the flows sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/zbfile.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exit status of the run, or -1 when the child did not end through exit, together with everything
// it wrote to standard output.
struct Result {
    int status;
    std::string out;
};

// RunZbcoll runs zbcoll with `args` to its end and returns its exit status and
// standard output.
Result RunZbcoll(const std::vector<std::string> &args) {
    // The child writes into pipeFds[1] as its standard output. The parent reads pipeFds[0] until
    // end of file, which comes only when every copy of the write end is closed.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-1, ""};
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);  // a daemon must not keep the pipe open
        std::vector<char *> argv{const_cast<char *>(ZBCOLL_PATH)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // If execv returns, the program could not be started; 127 is then the status the parent
        // sees, which matches neither of the expected 0 or 1.
        execv(ZBCOLL_PATH, argv.data());
        _exit(127);
    }
    // The parent's own copy of the write end must go, or the read loop below would never see end
    // of file and the test would hang.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    // The child is reaped only after end of file on the pipe, so the whole output is already in
    // `out`.
    waitpid(child, &status, 0);
    // A child ended by a signal gives -1 instead of an exit status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class TempDir {
   public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so the name must be a writable array, not a
        // literal. The destructor removes the whole tree again.
        char name[] = "/tmp/zbcoll_test.XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string &path() const { return path_; }

   private:
    std::string path_;
};

TEST(Zbcoll, CommandLine) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Only -h is expected to succeed, and only then must the usage text reach standard output.
    // Every other case must fail with status 1.
    const Case cases[] = {
        {{"-h"}, 0},
        {{}, 1},                                          // no base directory
        {{"-l", dir.path() + "/none"}, 1},                // not a directory
        {{"-l", dir.path(), "-p", "0"}, 1},               // port out of range
        {{"-l", dir.path(), "-p", "http"}, 1},            // not a number
        {{"-l", dir.path(), "-S", "9"}, 1},               // no such layout
        {{"-l", dir.path(), "-t", "1"}, 1},               // slot too short
        {{"-l", dir.path(), "-z", "gzip"}, 1},            // unknown compression
        {{"-l", dir.path(), "-I", "two words"}, 1},       // invalid ident
        {{"-l", dir.path(), "-x"}, 1},                    // unknown option
        {{"-l", dir.path(), "extra"}, 1},                 // stray argument
        {{"-l", dir.path(), "-b", "not-an-address"}, 1},  // cannot bind
    };
    for (const Case &c : cases) {
        std::string line;
        // The joined arguments label each case in failure messages through SCOPED_TRACE.
        for (const auto &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Result r = RunZbcoll(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_NE(r.out.find("usage: "), std::string::npos);
        }
    }
}

// Binding to port 0 lets the kernel pick an unused UDP port on the loopback address. getsockname
// reads the port back, and the socket is closed so that zbcoll can bind the same port.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// Appends the low n bytes of v, most significant first (network order); e.g. Put(d, 5, 2) adds
// 0x00 0x05.
void Put(std::vector<uint8_t> &d, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A v5 datagram with one flow per protocol given; packets = 2, bytes = 100
// each; first/last 1 s and 0.5 s before the export at 1700000000 s.
std::vector<uint8_t> V5(const std::vector<uint8_t> &protocols, uint32_t sequence) {
    std::vector<uint8_t> d;
    // The 24-byte NetFlow v5 header: version, record count, uptime 10000 ms, export seconds,
    // nanoseconds, flow sequence, and four zero bytes for the engine and sampling fields.
    Put(d, 5, 2);
    Put(d, protocols.size(), 2);
    Put(d, 10000, 4);
    Put(d, 1700000000, 4);
    Put(d, 0, 4);
    Put(d, sequence, 4);
    Put(d, 0, 4);
    // Each record is 48 bytes: addresses, next hop, interfaces, packets, bytes, first and last in
    // uptime milliseconds, ports, flags, protocol and tos. With uptime 10000, first 9000 and last
    // 9500 lie 1000 and 500 ms before the export. That is where the firstSeen and lastSeen
    // expectations come from.
    for (uint8_t proto : protocols) {
        Put(d, 0x0A000001, 4);
        Put(d, 0x0A000002, 4);
        Put(d, 0, 4);
        Put(d, 0, 4);
        Put(d, 2, 4);
        Put(d, 100, 4);
        Put(d, 9000, 4);
        Put(d, 9500, 4);
        Put(d, 1000, 2);
        Put(d, 53, 2);
        Put(d, 0, 1);
        Put(d, 0, 1);
        Put(d, proto, 1);
        Put(d, 0, 1);
        Put(d, 0, 8);  // AS numbers, masks, padding
    }
    return d;
}

// Polls `done` every 50 ms, 200 times, so a condition gets about ten seconds before the wait
// counts as failed.
bool WaitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 200; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Zbcoll, SighupStoresAndAppendsWithinTheSlotAndSigtermEnds) {
    TempDir dir;
    uint16_t port = FreePort();
    pid_t child = fork();
    if (child == 0) {
        // The child's local time is then UTC, which matches the name computed below with gmtime_r.
        setenv("TZ", "UTC", 1);
        std::string portText = std::to_string(port);
        // A slot of 86400 s with layout 1, ident lab and zstd compression. The ident and the
        // compression are checked in the stored file at the end.
        execl(ZBCOLL_PATH, "zbcoll", "-l", dir.path().c_str(), "-b", "127.0.0.1", "-p", portText.c_str(), "-t", "86400",
              "-S", "1", "-I", "lab", "-z", "zstd", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Counts the files whose name begins with zbcoll.current.; rfind with position 0 matches only
    // at the start.
    auto currentFiles = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("zbcoll.current.", 0) == 0) n++;
        return n;
    };
    // Exactly one current file means the collector is up and writing.
    ASSERT_TRUE(WaitFor([&] { return currentFiles() == 1; }));

    // The slot is a whole day, so it starts at the last UTC midnight; e.g. now = 100000 gives
    // 100000 - 13600 = 86400. The stored file expected for this slot is named after that start.
    time_t now = time(nullptr);
    now -= now % 86400;
    struct tm when;
    gmtime_r(&now, &when);
    char name[64];
    strftime(name, sizeof(name), "%Y/%m/%d/zbcoll.%Y%m%d%H%M", &when);
    const std::string stored = dir.path() + "/" + name;

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const std::vector<uint8_t> &d) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    };
    // Three flows (TCP, UDP, ICMP) with sequence 0, so the next expected sequence is 3.
    send(V5({6, 17, 1}, 0));
    // The pause lets the collector take in the datagram before the signal stores the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGHUP);
    // After the first SIGHUP the stored file exists, and a new current file has taken the place of
    // the old one.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(stored) && currentFiles() == 1; }));
    send(V5({6, 47}, 10));  // sequence 3 expected: one failure
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // This is the second store in the same slot. The stored file must be appended to, not
    // replaced, or the first three flows would be missing from the totals below.
    kill(child, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send(V5({17}, 5));  // 5 expected... after 10 + 2 = 12: another failure
    // SIGTERM follows the send at once, yet the totals below include this last flow, so it must
    // reach the stored file before the process ends.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No current file may be left behind after the exit.
    EXPECT_EQ(currentFiles(), 0);

    // The appendix sums all three datagrams: 6 flows (TCP 6, 6; UDP 17, 17; ICMP 1; other 47), 6 ×
    // 2 = 12 packets, and 6 × 100 = 600 bytes of which 200 are TCP. It also counts the 2 sequence
    // failures.
    statRecord_t stat;
    ASSERT_EQ(GetStatRecord(stored.c_str(), &stat), 1);
    EXPECT_EQ(stat.numflows, 6u);
    EXPECT_EQ(stat.numflows_tcp, 2u);
    EXPECT_EQ(stat.numflows_udp, 2u);
    EXPECT_EQ(stat.numflows_icmp, 1u);
    EXPECT_EQ(stat.numflows_other, 1u);
    EXPECT_EQ(stat.numpackets, 12u);
    EXPECT_EQ(stat.numbytes, 600u);
    EXPECT_EQ(stat.numbytes_tcp, 200u);
    EXPECT_EQ(stat.firstSeen, 1700000000000u - 1000);
    EXPECT_EQ(stat.lastSeen, 1700000000000u - 500);
    EXPECT_EQ(stat.sequence_failure, 2u);
    // OpenFile gives access to the file header and the ident; DisposeFile releases it.
    flowFile_t *file = OpenFile(stored.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->ident, nullptr);
    EXPECT_STREQ(file->ident, "lab");
    EXPECT_EQ(file->fileHeader->creator, unsigned(ZB_CREATOR_ZBCOLL));
    EXPECT_EQ(file->fileHeader->compression, ZB_COMPRESS_ZSTD);
    DisposeFile(file);
}

}  // namespace

namespace {

// Slots of 2 seconds: the files rotate by themselves, each under a name
// with seconds, and together they hold every flow sent.
TEST(Zbcoll, SlotBoundariesRotateWithoutLoss) {
    TempDir dir;
    uint16_t port = FreePort();
    pid_t child = fork();
    if (child == 0) {
        std::string portText = std::to_string(port);
        // Slots of 2 s and no -S, so every stored file must lie directly in the base directory.
        execl(ZBCOLL_PATH, "zbcoll", "-l", dir.path().c_str(), "-b", "127.0.0.1", "-p", portText.c_str(), "-t", "2",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] {
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("zbcoll.current.", 0) == 0) return true;
        return false;
    }));
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 25 datagrams 200 ms apart span about 5 s, so at least two slot boundaries pass. Each
    // sequence 2*i is exactly what follows the two flows of the previous datagram, so no failure
    // may be counted, even across files.
    for (uint32_t i = 0; i < 25; i++) {
        std::vector<uint8_t> d = V5({6, 17}, 2 * i);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    close(fd);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    uint64_t flows = 0, failures = 0;
    int files = 0;
    // Every entry must be a stored file, with no current file or subdirectory left.
    for (const auto &e : fs::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        ASSERT_EQ(name.rfind("zbcoll.", 0), 0u) << name;
        EXPECT_EQ(name.size(), 21u) << name;  // zbcoll.YYYYMMDDhhmmss
        statRecord_t stat;
        ASSERT_EQ(GetStatRecord(e.path().c_str(), &stat), 1);
        flows += stat.numflows;
        failures += stat.sequence_failure;
        files++;
    }
    // Together the files must hold all 25 × 2 = 50 flows.
    EXPECT_GE(files, 2);
    EXPECT_EQ(flows, 50u);
    EXPECT_EQ(failures, 0u);
}

// -D detaches, writes the pid file, drops to -u/-g once bound, listens on
// the IPv6 loopback address, and still stores everything at SIGTERM.
TEST(Zbcoll, DaemonOverIpv6WithDroppedPrivileges) {
    // Switching to nobody with -u and -g needs root.
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch users";
    TempDir dir;
    // The directory must be writable by the dropped user, who writes the current and stored files.
    fs::permissions(dir.path(), fs::perms::all);
    std::string pidFile = dir.path() + "/zbcoll.pid";
    uint16_t port = FreePort();
    Result r = RunZbcoll({"-l", dir.path(), "-b", "::1", "-p", std::to_string(port), "-D", "-P", pidFile, "-u",
                          "nobody", "-g", "nogroup"});
    ASSERT_EQ(r.status, 0);  // the parent returns at once
    pid_t daemon = 0;
    // The detached process writes its pid; the wait goes on until the file holds a positive
    // number.
    ASSERT_TRUE(WaitFor([&] {
        FILE *f = std::fopen(pidFile.c_str(), "r");
        if (f == nullptr) return false;
        int n = std::fscanf(f, "%d", &daemon);
        std::fclose(f);
        return n == 1 && daemon > 0;
    }));
    // The current file carries the daemon's pid in its name.
    std::string current = dir.path() + "/zbcoll.current." + std::to_string(daemon);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(current); }));
    struct stat status;
    ASSERT_EQ(stat(current.c_str(), &status), 0);
    EXPECT_NE(status.st_uid, 0u);  // written by the unprivileged user

    // Sending to ::1 checks that the bind to the IPv6 loopback address works.
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    std::vector<uint8_t> d = V5({6, 17}, 0);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The daemon is no child of this process, so waitpid cannot be used. kill with signal 0 fails
    // once the process is gone.
    kill(daemon, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return kill(daemon, 0) != 0; }));
    // At exit the daemon must remove both its pid file and its current file.
    EXPECT_FALSE(fs::exists(pidFile));
    EXPECT_FALSE(fs::exists(current));
    uint64_t flows = 0;
    for (const auto &e : fs::directory_iterator(dir.path())) {
        // Only stored files are counted: their names go on with a timestamp starting with 2, which
        // leaves out the pid file.
        if (e.path().filename().string().rfind("zbcoll.2", 0) != 0) continue;
        statRecord_t stat;
        ASSERT_EQ(GetStatRecord(e.path().c_str(), &stat), 1);
        flows += stat.numflows;
    }
    EXPECT_EQ(flows, 2u);
}

}  // namespace
