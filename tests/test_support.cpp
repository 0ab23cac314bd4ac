/*
 * Runs the programs under test as child processes and plays the things around them: a
 * pseudo-terminal for popups, a pseudo-terminal serial device, the device simulator and background
 * servers. ProgramRun and DevSim both start children through spawn, which sets up standard
 * streams, environment and, under Wine, the wine launcher. A ProgramRun is used in order:
 * construct, optionally wait on or type into its terminal, then finish, which reaps the child and
 * sets pid_ to -1 so the destructor does not kill it again. Waits that end on success are
 * stretched by WaitBound under Wine.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Reads until read returns zero or less, so the descriptor must be non-blocking or the loop blocks
// once data runs out; an empty non-blocking pipe (EAGAIN) ends it like end of file.
void readAvailable(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<size_t>(n));
        else break;
    }
}

// In the parent, returns the child's pid, or -1 if fork failed; the child never returns, it either
// execs or exits with 127.
int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, int outFd, int errFd, const std::string& ttyPath) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();  // no controlling terminal unless ttyPath gives one
    // setsid has left the child a session leader with no terminal, which TIOCSCTTY needs to make
    // this pty its controlling terminal.
    if (!ttyPath.empty()) {
        int tty = open(ttyPath.c_str(), O_RDWR);  // becomes the controlling terminal
        ioctl(tty, TIOCSCTTY, 0);
        if (tty > 2) close(tty);
    }
    // Standard input is /dev/null even with a terminal, so the program reaches the pty only as its
    // controlling terminal.
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // The defaults come before the caller's env, so env can override them or, with an empty value,
    // remove them.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("STEPTOOLS_POPUP", "tty", 1);
    for (const auto& [key, value] : env) {
        if (value.empty()) unsetenv(key.c_str());
        else setenv(key.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    // A bare name resolves in BinDir, so "devsim" becomes BinDir()/devsim; a name with a slash is
    // used as given.
    std::string path = program.find('/') == std::string::npos ? BinDir() + "/" + program : program;
    // The Windows programs under test run through Wine; the simulator stays the Linux one.
    std::string windowsPath = WindowsProgramsDir() + "/" + program + ".exe";
    // This test is repeated in the ProgramRun constructor to set windows_; both must agree.
    bool windows = UnderWine() && program.find('/') == std::string::npos && program != "devsim";
    // A writable static array because argv needs char*, not a string literal's const char*.
    static char wine[] = "wine";
    if (windows) {
        argv.push_back(wine);
        path = windowsPath;
    }
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH for wine; the Linux program is run from its resolved path.
    if (windows) execvp("wine", argv.data());
    else execv(path.c_str(), argv.data());
    // Reached only when exec failed; _exit skips the atexit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
}

}  // namespace

std::string BinDir() { return STEPTOOLS_BIN_DIR; }

// Reads whole chunks, so the result may run past `until`; it stops on a match, on timeout, on a
// poll error or on end of file.
std::string ReadUntil(int fd, const std::string& until, double timeoutSeconds) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (got.find(until) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than one millisecond left truncates to zero and counts as expired.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string WindowsProgramsDir() {
    const char* dir = std::getenv("STEPTOOLS_TEST_WINDOWS_BIN");
    return dir != nullptr ? dir : "";
}

bool UnderWine() {
    return !WindowsProgramsDir().empty();
}

// Under Wine 10 seconds becomes 90 and 120 stays 120; without Wine the value is returned
// unchanged.
double WaitBound(double seconds) {
    return UnderWine() && seconds < kColdWineSeconds ? kColdWineSeconds : seconds;
}

// mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
std::string MakeTempDir() {
    char pattern[] = "/tmp/steptools-test-XXXXXX";
    char* dir = mkdtemp(pattern);
    if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
    return dir;
}

// Two uppercase hex digits per byte, no separators: "\x01\xAB" gives "01AB"; buf holds two digits
// and the terminating NUL.
std::string HexOf(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char ch : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", ch);
        out += buf;
    }
    return out;
}

// start_ is taken before the child starts, so finish's timeout counts from construction, not from
// the finish call.
ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env, bool withTerminal)
    : start_(std::chrono::steady_clock::now()) {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child past exec; the dup2 copies on 1 and 2 do not
    // carry the flag, so those survive.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string ttyPath;
    if (withTerminal) {
        // O_NOCTTY stops the test process itself from taking the pty as its terminal; only the
        // child does, through ptsname's path.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        ttyPath = ptsname(master_);
    }
    pid_ = spawn(program, args, env, out[1], err[1], ttyPath);
    windows_ = UnderWine() && program.find('/') == std::string::npos && program != "devsim";
    // With the parent's write ends closed, the child's exit leaves no writer, so reads see end of
    // file.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    // Non-blocking so readAvailable returns as soon as a pipe or the terminal is empty.
    fcntl(outFd_, F_SETFL, O_NONBLOCK);
    fcntl(errFd_, F_SETFL, O_NONBLOCK);
    if (master_ >= 0) fcntl(master_, F_SETFL, O_NONBLOCK);
}

// Kills only a run that was never finished, since finish sets pid_ to -1; waitpid reaps it.
ProgramRun::~ProgramRun() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_, master_})
        if (fd >= 0) close(fd);
}

// With a timeout of 0 this only checks for pending output.
void ProgramRun::drainTerminal(int timeoutMs) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) > 0) readAvailable(master_, terminal_);
}

// Searches all terminal text gathered so far, so output that came before the call counts; polls in
// 50 ms slices.
bool ProgramRun::waitTerminal(const std::string& text, double timeoutSeconds) {
    timeoutSeconds = WaitBound(timeoutSeconds);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (terminal_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        drainTerminal(50);
    }
    return true;
}

void ProgramRun::typeTerminal(const std::string& keys) {
    // A partial write is not retried; only an error throws.
    if (write(master_, keys.data(), keys.size()) < 0) throw std::runtime_error("terminal write failed");
}

void ProgramRun::sendSignal(int signal) {
    kill(pid_, signal);
}

void ProgramRun::closeTerminal() {
    // Sending the terminal's end-of-file character ends the operator's input.
    typeTerminal("\x04");
}

// Loops every 2 ms, draining both pipes and the terminal so the child never blocks on a full pipe
// while it is awaited.
RunResult ProgramRun::finish(double timeoutSeconds) {
    RunResult result;
    auto deadline = start_ + std::chrono::duration<double>(WaitBound(timeoutSeconds));
    int status = 0;
    bool exited = false;
    while (!exited) {
        readAvailable(outFd_, result.out);
        readAvailable(errFd_, result.err);
        drainTerminal(0);
        if (waitpid(pid_, &status, WNOHANG) == pid_) exited = true;
        else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited = true;
            result.err += "[killed by the test's timeout]";
        } else usleep(2000);
    }
    pid_ = -1;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Blocking again, so the final reads take everything left until end of file.
    fcntl(outFd_, F_SETFL, 0);
    fcntl(errFd_, F_SETFL, 0);
    readAvailable(outFd_, result.out);
    readAvailable(errFd_, result.err);
    // A normal exit gives 0..255 and signal 0; a signal, including the timeout's SIGKILL, gives
    // status -1 and the signal number.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.rawOut = result.out;
    if (windows_) {
        // A Windows console program writes in text mode: LF goes out as CR LF. The tests
        // compare what the station reads after the C library undoes that.
        for (std::string* text : {&result.out, &result.err}) {
            std::string lf;
            // Only a CR directly before LF is dropped: "a\r\nb\r" becomes "a\nb\r".
            for (size_t i = 0; i < text->size(); ++i)
                if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
            *text = lf;
        }
    }
    return result;
}

// argv[0] must be a full path because execv does not search PATH; setsid makes the pid also the
// process group id.
int StartInBackground(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The address is zeroed, so port 0 lets the kernel choose and getsockname reads the choice back;
// the socket is not listening.
int BindLoopback(bool ipv6, int& port) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t size;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *a;
    }
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

int FreePort() {
    int port = 0;
    // The socket is closed, so another process may take the port before the test uses it.
    close(BindLoopback(false, port));
    return port;
}

namespace {

bool Accepts(int port) {
    // A blocking connect, so a refused port returns at once.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

BackgroundServer::BackgroundServer(const std::vector<std::string>& argv) : pid_(StartInBackground(argv)) {}

BackgroundServer::~BackgroundServer() { kill(); }

void BackgroundServer::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // the server and every child it forked
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool BackgroundServer::waitPort(int port) const {
    // 100 tries 50 ms apart, about five seconds plus connect time; not stretched by WaitBound.
    for (int i = 0; i < 100; ++i) {
        if (Accepts(port)) return true;
        usleep(50000);
    }
    return false;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
    // run.finish reaps the child, so run's destructor has nothing to kill.
    ProgramRun run(program, args, env);
    return run.finish();
}

// The master is the device's side; the program opens the slave through a symlink named `name` in
// dir_.
PtyDevice::PtyDevice(const std::string& name) : dir_(MakeTempDir()) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master_);
    unlockpt(master_);
    std::string slavePath = ptsname(master_);
    slave_ = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the line up between runs
    termios tio;
    tcgetattr(slave_, &tio);
    // Raw mode passes bytes unchanged both ways: no echo, line editing or CR/LF translation.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    if (symlink(slavePath.c_str(), (dir_ + "/" + name).c_str()) != 0) throw std::runtime_error("symlink failed");
}

PtyDevice::~PtyDevice() { vanish(); }

void PtyDevice::send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("device write failed");
}

std::string PtyDevice::receive(size_t count, double timeoutSeconds) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        // Never asks for more than the remaining count, so later bytes stay for the next call.
        ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string PtyDevice::receiveUntil(const std::string& text, double timeoutSeconds) {
    return ReadUntil(master_, text, timeoutSeconds);
}

// Safe to call twice: descriptors are set to -1, so the destructor's call after an explicit vanish
// does nothing.
void PtyDevice::vanish() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

// The simulator logs to dir_/devsim.log, writes its ready line to stdout and its stderr is
// discarded.
DevSim::DevSim(const std::vector<std::string>& args) : dir_(MakeTempDir()) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--log", dir_ + "/devsim.log"});
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // spawn never runs "devsim" through Wine, so the 10 second wait below is not stretched.
    pid_ = spawn("devsim", all, {{"STEPTOOLS_PORT_DIR", dir_}}, out[1], devNull, "");
    close(out[1]);
    close(devNull);
    std::string ready = ReadUntil(out[0], "\n", 10);
    close(out[0]);
    // A line "ready telnet=2323" gives port 2323; without "telnet=" the port stays -1.
    if (ready.compare(0, 5, "ready") != 0) throw std::runtime_error("devsim did not start: " + ready);
    size_t at = ready.find("telnet=");
    if (at != std::string::npos) telnetPort_ = std::atoi(ready.c_str() + at + 7);
}

// Signals only a simulator that stop has not already ended.
DevSim::~DevSim() {
    if (pid_ > 0) stop(SIGTERM);
}

// Returns the raw wait status, or -1 if waitpid fails; pid_ becomes -1 so the destructor sends
// nothing more.
int DevSim::stop(int signal) {
    int status = -1;
    kill(pid_, signal);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

// Rereads the whole file on each call; a missing file gives an empty string.
std::string DevSim::log() const {
    std::ifstream in(dir_ + "/devsim.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rereads the whole log every 10 ms until `text` appears or the stretched deadline passes.
bool DevSim::waitLog(const std::string& text, double timeoutSeconds) const {
    timeoutSeconds = WaitBound(timeoutSeconds);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(10000);
    }
    return true;
}
