// zbcoll: receives NetFlow v5/v9 and IPFIX over UDP and stores the flows in
// container files, one per time slot.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zembra/daemon.h>
#include <zembra/flist.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "flow_store.h"
#include "netflow_decoder.h"

namespace {

// The port stays text, the form getaddrinfo takes for the service; -p replaces it only after
// checking it as a number.
constexpr char kDefaultPort[] = "9995";
constexpr unsigned kDefaultSlotSeconds = 300;
// Datagrams read with one system call.
constexpr unsigned kBatch = 64;
// Each receive slot is 64 KiB, which holds any UDP payload whole, so no datagram is cut short;
// with kBatch that is 4 MiB of buffer in Run.
constexpr size_t kMaxDatagram = 65536;
// Longest time the stop spends on datagrams still in the socket.
constexpr uint64_t kDrainMsec = 5000;

// The signal handlers only set these flags; the loop in Run reads and clears them. volatile
// sig_atomic_t is the type a handler may write and the main flow then read.
volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t rotateRequested = 0;

void OnStop(int) { stopRequested = 1; }
void OnRotate(int) { rotateRequested = 1; }

// Defaults apply when an option is not given. receiveBuffer 0 keeps the kernel's buffer size.
// verbose starts at 1 and each -v adds one.
struct Options {
    const char *bindAddress = nullptr;
    const char *port = kDefaultPort;
    const char *baseDir = nullptr;
    unsigned slotSeconds = kDefaultSlotSeconds;
    unsigned layout = 0;
    const char *ident = nullptr;
    int compression = ZB_COMPRESS_LZ4;
    bool daemon = false;
    const char *user = nullptr;
    const char *group = nullptr;
    const char *pidFile = nullptr;
    int receiveBuffer = 0;
    int verbose = 1;
    unsigned templateLifetime = 1800;
};

void Usage(FILE *out, const char *name) {
    std::fprintf(out,
                 "usage: %s -l <dir> [options]\n"
                 "Collects NetFlow v5, v9 and IPFIX over UDP into time-sliced zembra files.\n"
                 "\n"
                 "-h\t\tprint this help text and exit.\n"
                 "-l <dir>\tbase directory of the stored files (required).\n"
                 "-b <address>\tlocal address to listen on (IPv4 or IPv6; default: all).\n"
                 "-p <port>\tUDP port to listen on (default: %s).\n"
                 "-t <seconds>\tlength of a time slot, one file each (default: %u).\n"
                 "-S <layout>\tsub-directory layout 0..8 of the stored files (default: 0).\n"
                 "-I <ident>\tident written into every file.\n"
                 "-z <method>\tcompression: lz4 (default), lzo, bz2, zstd[:level], none.\n"
                 "-T <seconds>\ttemplate lifetime without a refresh (default: 1800).\n"
                 "-B <bytes>\tsocket receive buffer size.\n"
                 "-D\t\trun as a daemon; log to syslog.\n"
                 "-P <file>\twrite the process id to <file>.\n"
                 "-u <user>\tswitch to <user> after the socket is bound.\n"
                 "-g <group>\tswitch to <group> after the socket is bound.\n"
                 "-v\t\tmore log output (repeat for more).\n"
                 "\n"
                 "SIGTERM and SIGINT store the current file and end; SIGHUP stores it now.\n"
                 "Exit status: 0 after a clean stop, 1 on a usage or start-up error.\n",
                 name, kDefaultPort, kDefaultSlotSeconds);
}

// Accepts only a whole decimal number in [low, high]. An empty text, trailing characters, overflow
// or a leading '-' fail. strtoul would turn "-1" into a huge value, hence the explicit check.
// Example: "70000" against 1..65535 parses but fails the range test.
bool ParseUnsigned(const char *text, unsigned low, unsigned high, unsigned &value) {
    char *end = nullptr;
    errno = 0;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed < low || parsed > high) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// ParseOptions returns -1 to go on, or the exit status.
int ParseOptions(int argc, char **argv, Options &options) {
    int c;
    unsigned number = 0;
    // Each letter followed by ':' takes an argument in optarg; any letter not listed reaches the
    // default case.
    while ((c = getopt(argc, argv, "hl:b:p:t:S:I:z:T:B:DP:u:g:v")) != -1) {
        switch (c) {
            case 'h':
                Usage(stdout, argv[0]);
                return 0;
            case 'l':
                options.baseDir = optarg;
                break;
            case 'b':
                options.bindAddress = optarg;
                break;
            case 'p':
                // The port is checked in 1..65535 through the scratch variable number, but the
                // original text is kept for getaddrinfo.
                if (!ParseUnsigned(optarg, 1, 65535, number)) {
                    std::fprintf(stderr, "Invalid port '%s'\n", optarg);
                    return 1;
                }
                options.port = optarg;
                break;
            case 't':
                if (!ParseUnsigned(optarg, 2, 86400, options.slotSeconds)) {
                    std::fprintf(stderr, "Invalid slot length '%s': 2 to 86400 seconds\n", optarg);
                    return 1;
                }
                break;
            case 'S':
                // Layouts run from 0 to ZB_SUBDIR_LAYOUTS - 1.
                if (!ParseUnsigned(optarg, 0, ZB_SUBDIR_LAYOUTS - 1, options.layout)) {
                    std::fprintf(stderr, "No such subdir level %s\n", optarg);
                    return 1;
                }
                break;
            case 'I':
                if (!CheckIdent(optarg)) {
                    std::fprintf(stderr, "Invalid ident '%s': at most 121 printable characters, no spaces\n", optarg);
                    return 1;
                }
                options.ident = optarg;
                break;
            case 'z':
                // ParseCompression signals an unknown method with a negative result.
                options.compression = ParseCompression(optarg);
                if (options.compression < 0) {
                    std::fprintf(stderr, "Invalid compression '%s'\n", optarg);
                    return 1;
                }
                break;
            case 'T':
                if (!ParseUnsigned(optarg, 1, 86400 * 7, options.templateLifetime)) {
                    std::fprintf(stderr, "Invalid template lifetime '%s'\n", optarg);
                    return 1;
                }
                break;
            case 'B':
                // The size must lie between 4096 bytes and 1 GiB; it fits in the int that
                // setsockopt is given.
                if (!ParseUnsigned(optarg, 4096, 1u << 30, number)) {
                    std::fprintf(stderr, "Invalid receive buffer size '%s'\n", optarg);
                    return 1;
                }
                options.receiveBuffer = static_cast<int>(number);
                break;
            case 'D':
                options.daemon = true;
                break;
            case 'P':
                options.pidFile = optarg;
                break;
            case 'u':
                options.user = optarg;
                break;
            case 'g':
                options.group = optarg;
                break;
            case 'v':
                options.verbose++;
                break;
            default:
                Usage(stderr, argv[0]);
                return 1;
        }
    }
    // getopt stops at the first non-option, so any word left over is an error rather than being
    // ignored.
    if (optind < argc) {
        std::fprintf(stderr, "Unexpected argument '%s'\n", argv[optind]);
        Usage(stderr, argv[0]);
        return 1;
    }
    if (options.baseDir == nullptr) {
        std::fprintf(stderr, "A base directory (-l) is required\n");
        Usage(stderr, argv[0]);
        return 1;
    }
    struct stat status;
    // The base directory must already exist; it is checked here, before any socket or log is set
    // up.
    if (stat(options.baseDir, &status) != 0 || !S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "'%s' is not a directory\n", options.baseDir);
        return 1;
    }
    return -1;
}

// OpenSocket binds the UDP socket. Without -b it listens on IPv6 and IPv4
// alike. Returns the descriptor or -1 after logging why.
int OpenSocket(const Options &options) {
    addrinfo hints{};
    // Without -b this asks for the IPv6 wildcard address: AI_PASSIVE with a null host yields it.
    // With -b, AF_UNSPEC lets the numeric address text pick IPv4 or IPv6.
    hints.ai_family = options.bindAddress ? AF_UNSPEC : AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // The NUMERIC flags forbid name lookups, so a host or service name is rejected instead of
    // resolved.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(options.bindAddress, options.port, &hints, &found);
    if (rc != 0) {
        LogError("zbcoll: address '%s' port %s: %s", options.bindAddress ? options.bindAddress : "*", options.port,
                 gai_strerror(rc));
        return -1;
    }
    // Only the first result of getaddrinfo is tried.
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0) {
        LogError("zbcoll: socket(): %s", std::strerror(errno));
        freeaddrinfo(found);
        return -1;
    }
    int on = 1, off = 0;
    // Clearing IPV6_V6ONLY lets IPv4 exporters reach the IPv6 wildcard socket as mapped addresses,
    // which SourceOf turns back into IPv4. The result is not checked.
    if (found->ai_family == AF_INET6 && options.bindAddress == nullptr)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    // With SO_RXQ_OVFL the kernel attaches its count of datagrams dropped for a full buffer to
    // each datagram it delivers; receiveBatch reads it.
    setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    if (options.receiveBuffer > 0) {
        // SO_RCVBUFFORCE can exceed the system limit but needs privilege. When it fails, SO_RCVBUF
        // is tried, and the kernel caps it at that limit.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &options.receiveBuffer, sizeof(options.receiveBuffer)) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof(options.receiveBuffer));
    }
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
        LogError("zbcoll: bind to '%s' port %s: %s", options.bindAddress ? options.bindAddress : "*", options.port,
                 std::strerror(errno));
        close(fd);
        freeaddrinfo(found);
        return -1;
    }
    freeaddrinfo(found);
    return fd;
}

zbcoll::Source SourceOf(const sockaddr_storage &from) {
    zbcoll::Source source;
    if (from.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(from);
        std::memcpy(source.address.data(), &in6.sin6_addr, 16);
        source.port = ntohs(in6.sin6_port);
        // An IPv4 exporter seen through the dual-stack socket is an IPv4 exporter.
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        source.ipv6 = std::memcmp(source.address.data(), kMapped, 12) != 0;
        if (!source.ipv6) std::memset(source.address.data(), 0, 12);
    } else {
        const auto &in4 = reinterpret_cast<const sockaddr_in &>(from);
        std::memcpy(source.address.data() + 12, &in4.sin_addr, 4);
        source.port = ntohs(in4.sin_port);
    }
    return source;
}

// Wall-clock time in milliseconds. It is taken once per batch and is also the clock of the drain
// deadline.
uint64_t NowMsec() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// Fails if the file cannot be opened or closed. main removes the file at exit.
bool WritePidFile(const char *name) {
    FILE *file = std::fopen(name, "w");
    if (file == nullptr) {
        LogError("zbcoll: pid file '%s': %s", name, std::strerror(errno));
        return false;
    }
    std::fprintf(file, "%ld\n", static_cast<long>(getpid()));
    return std::fclose(file) == 0;
}

// sa_flags stays 0, so no SA_RESTART: a signal interrupts poll in Run, which returns and lets the
// loop see the flag at once. SIGPIPE is ignored so a failed write returns an error instead of
// ending the process.
void InstallSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnRotate;
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Drop reasons with a zero count are left out of an exporter's line. Unattributed holds drops that
// the decoder keeps apart from the per-exporter reports.
void LogSummary(const zbcoll::NetflowDecoder &decoder, const zbcoll::FlowStore &store, uint64_t socketDrops) {
    LogInfo("zbcoll: %" PRIu64 " flows stored, %" PRIu64 " datagrams dropped by the socket", store.FlowsStored(),
            socketDrops);
    for (const auto &report : decoder.Report()) {
        std::string drops;
        for (int i = 0; i < static_cast<int>(zbcoll::Drop::kCount); i++) {
            if (report.counters.drops[i] == 0) continue;
            drops += ", " + std::to_string(report.counters.drops[i]) + " " + zbcoll::DropName(zbcoll::Drop(i));
        }
        LogInfo("zbcoll: exporter %u %s: %" PRIu64 " packets, %" PRIu64 " flows, %" PRIu64
                " sequence failures, sampling interval %u%s",
                report.exporterID, report.name.c_str(), report.counters.packets, report.counters.flows,
                report.counters.sequenceFailures, report.samplingInterval, drops.c_str());
    }
    const auto &other = decoder.Unattributed();
    for (int i = 0; i < static_cast<int>(zbcoll::Drop::kCount); i++)
        if (other.drops[i] != 0)
            LogInfo("zbcoll: %" PRIu64 " datagrams dropped: %s", other.drops[i], zbcoll::DropName(zbcoll::Drop(i)));
}

// Run receives and decodes until a stop is requested, rotating the store at each slot end or on
// SIGHUP. It then drains the socket, stores the last file and logs the totals. It returns 0, or 1
// if opening or rotating the store fails.
int Run(const Options &options, int fd) {
    zbcoll::DecoderOptions decoderOptions;
    decoderOptions.templateLifetime = options.templateLifetime;
    zbcoll::NetflowDecoder decoder(decoderOptions);
    // The last field is true when the slot length is not a whole number of minutes, e.g. -t 90.
    zbcoll::FlowStore store({options.baseDir, options.layout, options.ident ? options.ident : "", options.compression,
                             options.slotSeconds % 60 != 0});
    if (!store.Open()) return 1;

    std::vector<uint8_t> buffers(kBatch * kMaxDatagram);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_storage senders[kBatch];
    // Room for one 32-bit control message per datagram, aligned for the CMSG macros.
    alignas(cmsghdr) char controls[kBatch][CMSG_SPACE(sizeof(uint32_t))];
    // The kernel value is cumulative, so only the latest one is kept, not a sum.
    uint32_t socketDrops = 0;

    // receiveBatch decodes the datagrams waiting in the socket, up to kBatch
    // of them. Returns how many, 0 when none waits.
    auto receiveBatch = [&]() -> int {
        // The headers are rebuilt on every call because recvmmsg overwrites msg_namelen and
        // msg_controllen with what it actually filled in.
        for (unsigned i = 0; i < kBatch; i++) {
            vectors[i] = {buffers.data() + i * kMaxDatagram, kMaxDatagram};
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i];
            messages[i].msg_hdr.msg_controllen = sizeof(controls[i]);
        }
        // MSG_DONTWAIT keeps the call from blocking. The drain loop calls it without a poll first
        // and relies on an empty socket returning at once.
        int received = recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            // EAGAIN just means the socket is empty, and EINTR comes from a signal; both return 0
            // without a log line.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                LogError("zbcoll: recvmmsg(): %s", std::strerror(errno));
            return 0;
        }
        uint64_t nowMsec = NowMsec();
        for (int i = 0; i < received; i++) {
            // The kernel's count of datagrams dropped for a full buffer so far.
            for (cmsghdr *c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c; c = CMSG_NXTHDR(&messages[i].msg_hdr, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                    std::memcpy(&socketDrops, CMSG_DATA(c), sizeof(socketDrops));
            // msg_len is the datagram's length; the rest of its 64 KiB slot is not passed on.
            std::span<const uint8_t> datagram(buffers.data() + i * kMaxDatagram, messages[i].msg_len);
            decoder.Decode(SourceOf(senders[i]), datagram, nowMsec, store);
        }
        return received;
    };

    // The slot start is aligned to the slot length, e.g. at 10:07:30 with 300 seconds it becomes
    // 10:05:00.
    time_t slotStart = time(nullptr);
    slotStart -= slotStart % options.slotSeconds;
    int status = 0;
    while (!stopRequested) {
        time_t now = time(nullptr);
        // The store is rotated with the start of the slot just ended, then the new start is taken
        // from now. A SIGHUP at 10:07 stores the 10:05 slot, and slotStart becomes 10:05 again, so
        // the next rotation still comes at 10:10.
        if (now >= slotStart + static_cast<time_t>(options.slotSeconds) || rotateRequested) {
            rotateRequested = 0;
            // A failed rotation ends the loop and the process exits with status 1 after the drain.
            if (!store.Rotate(slotStart, true)) {
                status = 1;
                break;
            }
            slotStart = now - now % options.slotSeconds;
        }
        pollfd wait{fd, POLLIN, 0};
        // The one-second timeout makes the loop check the slot end and the flags at least once a
        // second, even when no exporter sends. A signal ends the wait early with ready below 0.
        int ready = poll(&wait, 1, 1000);
        if (ready <= 0) continue;
        receiveBatch();
    }
    // Whatever the socket still holds was received before the stop. An
    // exporter that goes on sending must not hold the stop up: the drain
    // ends after a few seconds, well beyond what a full buffer takes.
    const uint64_t drainEnd = NowMsec() + kDrainMsec;
    // The drain stops at the first empty batch or after kDrainMsec, whichever comes first.
    while (receiveBatch() > 0 && NowMsec() < drainEnd) {
    }
    // The last file is stored with the slot that was current at the stop.
    if (!store.Rotate(slotStart, false)) status = 1;
    LogSummary(decoder, store, socketDrops);
    return status;
}

}  // namespace

// The order of steps matters. The options are checked before logging starts, and the socket is
// bound before daemonize and before SetPriv gives up privileges for -u/-g. That way a privileged
// port can still be bound. Signals are installed just before Run.
int main(int argc, char **argv) {
    Options options;
    int status = ParseOptions(argc, argv, options);
    // ParseOptions returns 0 after -h and 1 on a usage error; -1 means start.
    if (status >= 0) return status;

    if (!InitLog(options.daemon ? 1 : 0, "zbcoll", "daemon", options.verbose)) return 1;
    if (!Init_zbfile(0, nullptr)) return 1;
    int fd = OpenSocket(options);
    if (fd < 0) return 1;
    if (options.daemon) daemonize();
    // The pid file is written after daemonize, so it holds getpid() of the process that goes on to
    // run.
    if (options.pidFile && !WritePidFile(options.pidFile)) return 1;
    SetPriv(options.user, options.group);
    InstallSignals();
    LogInfo("zbcoll: listening on %s port %s, files in '%s'", options.bindAddress ? options.bindAddress : "*",
            options.port, options.baseDir);
    status = Run(options, fd);
    close(fd);
    if (options.pidFile) unlink(options.pidFile);
    EndLog();
    return status;
}
