#pragma once

// Runs kpkgen as a real process in a folder and collects what it did.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

struct RunOptions {
    std::vector<std::string> args = {};
    long fileSizeLimit = -1;           // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    bool defaultFileSizeSignal = false;  // with fileSizeLimit: SIGXFSZ left at its default
    const char* stdoutPath = nullptr;  // instead of a capture file, e.g. /dev/full
    int fileMask = -1;                 // the umask of the run; -1: this process's
    std::vector<int> ignoredSignals = {};  // ignored from the start, as under nohup
};

struct RunResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    int signal = 0;       // the signal that ended the process, 0 when it exited
    std::string out;
    std::string err;
};

// Starts kpkgen in dir without waiting; the captures go to files named after
// tag in captureDir.
inline pid_t startKpkgen(const std::filesystem::path& dir, const std::filesystem::path& captureDir,
                         const std::string& tag, const RunOptions& options = {}) {
    const std::string outPath =
        options.stdoutPath ? options.stdoutPath : (captureDir / (tag + ".out")).string();
    const std::string errPath = (captureDir / (tag + ".err")).string();
    std::vector<std::string> argv = {KPKGEN_PATH};
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    // Until the child has set up its signals, the ones kpkgen handles wait.
    constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int s : handled)
        sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    const pid_t pid = fork();
    if (pid != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return pid;
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
        _exit(127);
    // The signals kpkgen handles start at their defaults (or ignored, when
    // asked), whatever this process does with them; then they come through.
    for (int s : handled)
        signal(s, SIG_DFL);
    for (int s : options.ignoredSignals)
        signal(s, SIG_IGN);
    if (options.fileSizeLimit >= 0 && !options.defaultFileSizeSignal)
        signal(SIGXFSZ, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileMask >= 0)
        umask(static_cast<mode_t>(options.fileMask));
    if (options.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                           static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
}

inline RunResult waitKpkgen(pid_t pid, const std::filesystem::path& captureDir,
                            const std::string& tag) {
    RunResult result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status))
            result.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    result.out = readFile(captureDir / (tag + ".out"));
    result.err = readFile(captureDir / (tag + ".err"));
    return result;
}

// Runs kpkgen in dir and waits for it; stdout and stderr are captured in a
// folder of their own, so that dir holds only what kpkgen wrote.
inline RunResult runKpkgen(const std::filesystem::path& dir, const RunOptions& options = {}) {
    TempDir captures;
    return waitKpkgen(startKpkgen(dir, captures.path, "run", options), captures.path, "run");
}
