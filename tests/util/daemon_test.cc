/*
 * Tests the privilege and daemon helpers. Refusals in SetPriv end the process with exit code 1 and
 * a message, and its successful runs change the process ids. So these cases run inside EXPECT_EXIT
 * children, which keeps the test runner's own ids unchanged. Cases that need root skip themselves
 * otherwise. The daemonize test forks, and the detached grandchild sends its findings back through
 * a pipe.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zembra/daemon.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(RunAsRootTest, FollowsTheRealUserId) { EXPECT_EQ(RunAsRoot(), getuid() == 0 ? 1 : 0); }

// With neither a user nor a group given, SetPriv returns normally and does not exit.
TEST(SetPrivTest, NothingAskedReturns) { SetPriv(nullptr, nullptr); }

TEST(SetPrivDeathTest, RefusesUserZero) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    // User zero is refused whether it is given by name or by number, and so are unknown user and
    // group names.
    EXPECT_EXIT(SetPriv("root", nullptr), ::testing::ExitedWithCode(1), "Invalid user 'root'");
    EXPECT_EXIT(SetPriv("0", nullptr), ::testing::ExitedWithCode(1), "Invalid user '0'");
    EXPECT_EXIT(SetPriv("no-such-user-zb", nullptr), ::testing::ExitedWithCode(1), "Invalid user 'no-such-user-zb'");
    EXPECT_EXIT(SetPriv(nullptr, "no-such-group-zb"), ::testing::ExitedWithCode(1), "Invalid group 'no-such-group-zb'");
}

TEST(SetPrivDeathTest, OnlyGroupChangesGroupAndKeepsUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    // Exit code 7 means the group ids changed while the real user id stayed 0. Code 3 means some
    // id was wrong.
    EXPECT_EXIT(
        {
            SetPriv(nullptr, "65534");
            exit(getgid() == 65534 && getegid() == 65534 && getuid() == 0 ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(SetPrivDeathTest, UserAndGroupByIdAreBothSet) {
    if (getuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EXIT(
        {
            SetPriv("65534", "65534");
            exit(getuid() == 65534 && getgid() == 65534 ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

// The message is the same whether the runner is not root or the child gives up root itself. In the
// second case, SetPriv is refused even though 65534 is already the current user.
TEST(SetPrivDeathTest, NonRootProcessIsRefusedEvenForItself) {
    if (getuid() != 0) {
        EXPECT_EXIT(SetPriv("65534", nullptr), ::testing::ExitedWithCode(1), "Process not started as root");
        return;
    }
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) exit(3);
            SetPriv("65534", nullptr);
        },
        ::testing::ExitedWithCode(1), "Process not started as root - can not change uid/gid");
}

TEST(DaemonizeTest, DetachesAndSilencesStandardOutput) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Forking first means daemonize detaches a throwaway child and not the test runner.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        daemonize();
        // In the grandchild: not a session leader, standard output is the
        // null device.
        struct stat out {
        }, null{};
        stat("/dev/null", &null);
        fstat(STDOUT_FILENO, &out);
        printf("this goes nowhere\n");
        // Comparing st_rdev checks that standard output refers to the same device as /dev/null.
        // Each check is stored as 0 or 1.
        int facts[2] = {getsid(0) != getpid(), out.st_rdev == null.st_rdev};
        // _exit is used so the forked copy of the runner does not run its exit handlers.
        if (write(report[1], facts, sizeof(facts)) != sizeof(facts)) _exit(3);
        _exit(0);
    }
    // Closing the unused write end lets the read below return early instead of blocking forever if
    // the grandchild exits without writing.
    close(report[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // the first parent leaves at once
    int facts[2] = {0, 0};
    EXPECT_EQ(read(report[0], facts, sizeof(facts)), static_cast<ssize_t>(sizeof(facts)));
    close(report[0]);
    EXPECT_EQ(facts[0], 1) << "grandchild must not lead its session";
    EXPECT_EQ(facts[1], 1) << "standard output must be the null device";
}

}  // namespace
