// A local port is the step's alone: a UUCP lock file (LCK..<device>) that programs such as
// minicom honour, and the kernel's exclusive mode against a second open by a program that
// is not root. Linux only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "serial/uucp_lock.h"
#include "test_support.h"

namespace {

// A silent device and a lock folder of the test's own.
struct Station {
    PtyDevice device{"COM7"};
    std::string lockDir = MakeTempDir();

    std::string slavePath() const {
        char real[PATH_MAX];
        return realpath((device.portDir() + "/COM7").c_str(), real);
    }
    std::string lockFile() const {
        std::string name = slavePath().substr(5);  // without /dev/
        for (char& c : name)
            if (c == '/') c = '_';
        return lockDir + "/LCK.." + name;
    }
    std::map<std::string, std::string> env() const {
        auto e = device.env();
        e["STEPTOOLS_LOCK_DIR"] = lockDir;
        return e;
    }
};

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        usleep(10000);
    }
    return false;
}

// The step's lock file holds its process id in ten columns while it runs, and is gone
// after it: ended as usual, or by SIGTERM.
TEST(PortLock, StepsLockFileLivesAsLongAsTheStep) {
    Station station;
    for (int signal : {0, SIGTERM}) {
        ProgramRun run("opquery_multi", {"!q", "!m", "", "SILENT?", "COM7,115200", signal ? "60" : "1"}, station.env());
        ASSERT_TRUE(WaitFor([&] { return Exists(station.lockFile()); })) << "no lock file " << station.lockFile();
        std::string text = FileText(station.lockFile());
        ASSERT_EQ(text.size(), 11u) << text;
        long pid = std::strtol(text.c_str(), nullptr, 10);
        EXPECT_EQ(text, std::string(10 - std::to_string(pid).size(), ' ') + std::to_string(pid) + "\n");
        EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), 0) << "the lock names a process that is not running";
        if (signal != 0) run.sendSignal(signal);
        RunResult r = run.finish();
        EXPECT_EQ(r.signal, signal);
        EXPECT_FALSE(Exists(station.lockFile())) << "left behind after " << (signal ? "SIGTERM" : "the step");
    }
}

// Another live process's lock: the port is in use (-5), and standard error names that
// process. A lock whose process is gone is taken over.
TEST(PortLock, LiveLockIsInUseAndStaleLockIsTakenOver) {
    Station station;
    std::ofstream(station.lockFile()) << "      " << getpid() << "\n";
    RunResult r = RunProgram("opquery", {"!q", "!m", "!", "ID?", "COM7,115200"}, station.env());
    EXPECT_EQ(r.out, "-5\n") << r.err;
    EXPECT_NE(r.err.find("in use by process " + std::to_string(getpid())), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(station.lockFile())) << "another process's lock was removed";

    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    std::ofstream(station.lockFile()) << "      " << gone << "\n";
    r = RunProgram("opquery", {"!q", "!m", "!", "ID?", "COM7,115200"}, station.env());
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_FALSE(Exists(station.lockFile()));
}

// Locks that another program holds or is writing: an empty lock about to get its process
// id, and a short text lock ("%d\n", the size of a binary id). Either is in use, never
// stale.
TEST(PortLock, LockAnotherProgramIsWritingOrWroteShortIsInUse) {
    Station station;
    std::string pid = std::to_string(getpid());
    struct Case {
        const char* name;
        std::string first, later;  // the lock's text now, and 100 ms later
        std::string holder;
    } cases[] = {
        {"empty, then written", "", "      " + pid + "\n", pid},
        {"short text of process 1", "  1\n", "  1\n", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(station.lockFile()) << c.first;
        std::thread writer([&] {
            usleep(100000);
            std::ofstream(station.lockFile()) << c.later;
        });
        RunResult r = RunProgram("opquery", {"!q", "!m", "!", "ID?", "COM7,115200"}, station.env());
        writer.join();
        EXPECT_EQ(r.out, "-5\n") << r.err;
        EXPECT_NE(r.err.find("in use by process " + c.holder + " "), std::string::npos) << r.err;
        EXPECT_TRUE(Exists(station.lockFile())) << "another program's lock was removed";
        unlink(station.lockFile().c_str());
    }
}

// Programs that take the same lock at the same moment: exactly one gets it.
TEST(PortLock, ProgramsTakingOneLockAtOnceLeaveItToOne) {
    Station station;
    setenv("STEPTOOLS_LOCK_DIR", station.lockDir.c_str(), 1);
    std::string device = station.slavePath();
    for (int round = 0; round < 20; ++round) {
        constexpr int kTakers = 8;
        int go[2], results[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t takers[kTakers];
        for (pid_t& taker : takers) {
            taker = fork();
            if (taker == 0) {
                char byte;
                close(go[1]);
                close(done[1]);
                if (read(go[0], &byte, 1) != 0) _exit(1);  // all start when the pipe closes
                std::string warning;
                char result = TakeUucpLock(device, warning) == 0 && warning.empty() ? 'y' : 'n';
                if (write(results[1], &result, 1) != 1) _exit(1);
                if (read(done[0], &byte, 1) != 0) _exit(1);  // hold the lock until all have tried
                ReleaseUucpLock();
                _exit(0);
            }
        }
        close(go[0]);
        close(go[1]);
        close(results[1]);
        close(done[0]);
        std::string got;
        char result;
        while (got.size() < kTakers && read(results[0], &result, 1) == 1) got += result;
        close(done[1]);
        close(results[0]);
        for (pid_t taker : takers) waitpid(taker, nullptr, 0);
        ASSERT_EQ(std::count(got.begin(), got.end(), 'y'), 1) << "round " << round << ": " << got;
        ASSERT_FALSE(Exists(station.lockFile()));
    }
    unsetenv("STEPTOOLS_LOCK_DIR");
}

// A lock folder that cannot be written: one warning, and the step goes on.
TEST(PortLock, LockFolderThatCannotBeWrittenWarnsAndGoesOn) {
    Station station;
    auto env = station.env();
    env["STEPTOOLS_LOCK_DIR"] = station.lockDir + "/missing";
    RunResult r = RunProgram("opquery", {"!q", "!m", "!", "ID?", "COM7,115200"}, env);
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_NE(r.err.find("cannot write the lock file"), std::string::npos) << r.err;
}

// While a step holds the port, a program that is not root cannot open it; after the step
// it can again.
TEST(PortLock, NonRootOpenFailsWhileTheStepHoldsThePort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the device as another user";
    Station station;
    std::string device = station.slavePath();
    chmod(device.c_str(), 0666);
    auto openAsNobody = [&]() {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WEXITSTATUS(status);
    };
    ProgramRun run("opquery_multi", {"!q", "!m", "", "SILENT?", "COM7,115200", "60"}, station.env());
    ASSERT_TRUE(WaitFor([&] { return Exists(station.lockFile()); }));
    EXPECT_EQ(openAsNobody(), EBUSY);
    run.sendSignal(SIGTERM);
    run.finish();
    EXPECT_EQ(openAsNobody(), 0) << "still exclusive after the step";
}

}  // namespace
