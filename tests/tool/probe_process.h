#pragma once

// Runs kpkprobe as a real process: arguments, standard input from a file or
// a pipe, standard output and error captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

struct ProbeResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
    long maxResidentKilobytes = 0;
    std::string out;
    std::string err;
};

// Descriptors the tests open for a run are closed on exec, so that the
// program holds only its standard input, output and error: a pipe's write
// end left open in it would keep its own input from ending.
inline int openFile(const std::string& path, int flags) { return open(path.c_str(), flags | O_CLOEXEC, 0644); }
inline bool openPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// Starts kpkprobe with the given descriptors as its standard input, output
// and error; with in < 0 its standard input is closed.
inline pid_t startProbe(const std::vector<std::string>& args, int in, int out, int err) {
    std::vector<std::string> argv = {KPKPROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // in < 0: standard input closed.
    if ((in >= 0 ? dup2(in, 0) : close(0)) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    // A test runner may ignore SIGPIPE; the program starts with the default.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
}

inline void waitProbe(pid_t pid, ProbeResult& result) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.maxResidentKilobytes = usage.ru_maxrss;
}

// Runs kpkprobe with input on its standard input (from a file) and waits.
// Standard output goes to a capture file, or to stdoutPath (e.g. /dev/full).
inline ProbeResult runProbe(const std::vector<std::string>& args, const std::string& input = "",
                            const char* stdoutPath = nullptr) {
    TempDir dir;
    writeFile(dir / "in", input);
    const std::string outPath = stdoutPath ? stdoutPath : (dir / "out").string();
    const int in = openFile(dir / "in", O_RDONLY);
    const int out = openFile(outPath, O_WRONLY | O_CREAT | O_TRUNC);
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    ProbeResult result;
    if (in >= 0 && out >= 0 && err >= 0)
        waitProbe(startProbe(args, in, out, err), result);
    for (const int fd : {in, out, err})
        if (fd >= 0)
            close(fd);
    if (!stdoutPath)
        result.out = readFile(dir / "out");
    result.err = readFile(dir / "err");
    return result;
}

// Runs kpkprobe on the file inputPath and hands each line of its standard
// output, without the newline, to onLine as it arrives through a pipe.
template <class OnLine>
ProbeResult streamProbe(const std::vector<std::string>& args, const std::string& inputPath,
                        OnLine&& onLine) {
    TempDir dir;
    int pipeFds[2];
    ProbeResult result;
    if (!openPipe(pipeFds))
        return result;
    const int in = openFile(inputPath, O_RDONLY);
    const int err = openFile(dir / "err", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = startProbe(args, in, pipeFds[1], err);
    close(pipeFds[1]);
    std::string pending;
    std::vector<char> block(1 << 20);
    while (true) {
        const ssize_t n = read(pipeFds[0], block.data(), block.size());
        if (n <= 0)
            break;
        pending.append(block.data(), static_cast<std::size_t>(n));
        std::size_t begin = 0;
        for (std::size_t nl; (nl = pending.find('\n', begin)) != std::string::npos; begin = nl + 1)
            onLine(std::string_view(pending).substr(begin, nl - begin));
        pending.erase(0, begin);
    }
    close(pipeFds[0]);
    waitProbe(pid, result);
    close(in);
    close(err);
    result.out = pending;  // whatever came after the last newline
    result.err = readFile(dir / "err");
    return result;
}
