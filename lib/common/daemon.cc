// Daemon mode and privileges.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <zembra/daemon.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Forks; the parent ends at once without running exit handlers, which belong
// to the process that goes on.
void ForkAndLeaveParent() {
    pid_t pid = fork();
    if (pid < 0) {
        LogError("fork() error: %s", strerror(errno));
        exit(1);
    }
    if (pid > 0) _exit(0);
}

// Makes `target` refer to the null device opened with `flags`.
void RedirectToNull(int target, int flags) {
    int fd = open("/dev/null", flags);
    if (fd < 0 || fd == target) return;
    dup2(fd, target);
    close(fd);
}

// A user or group given by name or as a decimal id; 0 when neither.
long ParseId(const char *text, bool isUser) {
    if (isUser) {
        struct passwd *entry = getpwnam(text);
        if (entry != nullptr) return entry->pw_uid;
    } else {
        struct group *entry = getgrnam(text);
        if (entry != nullptr) return entry->gr_gid;
    }
    char *end = nullptr;
    long id = strtol(text, &end, 10);
    return end != text && *end == '\0' && id > 0 ? id : 0;
}

}  // namespace

void daemonize(void) {
    ForkAndLeaveParent();
    if (setsid() < 0) {
        LogError("setsid() error: %s", strerror(errno));
        exit(1);
    }
    // The second fork leaves a process that is no session leader and so
    // can never acquire a controlling terminal again.
    ForkAndLeaveParent();
    RedirectToNull(STDIN_FILENO, O_RDONLY);
    RedirectToNull(STDOUT_FILENO, O_WRONLY);
    RedirectToNull(STDERR_FILENO, O_WRONLY);
}

int RunAsRoot(void) { return getuid() == 0 ? 1 : 0; }

void SetPriv(const char *user, const char *group) {
    if (user == nullptr && group == nullptr) return;
    if (getuid() != 0) {
        LogError("Process not started as root - can not change uid/gid");
        exit(1);
    }
    long uid = 0;
    if (user != nullptr) {
        uid = ParseId(user, true);
        if (uid == 0) {
            LogError("Invalid user '%s'", user);
            exit(1);
        }
    }
    if (group != nullptr) {
        long gid = ParseId(group, false);
        if (gid == 0) {
            LogError("Invalid group '%s'", group);
            exit(1);
        }
        gid_t groups[1] = {static_cast<gid_t>(gid)};
        if (setgroups(1, groups) != 0 || setgid(static_cast<gid_t>(gid)) != 0) {
            LogError("Can't set group id %ld for group '%s': %s", gid, group, strerror(errno));
            exit(1);
        }
    }
    if (user != nullptr && setuid(static_cast<uid_t>(uid)) != 0) {
        LogError("Can't set user id %ld for user '%s': %s", uid, user, strerror(errno));
        exit(1);
    }
}
