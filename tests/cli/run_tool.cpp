/*
 * Forks a child that sets up its own folder, streams, limits, signals and processors and then
 * becomes the tool, while the parent waits and gathers the result. The two sides share only the
 * child's pid, from which both derive the names of the capture files. Starting and waiting are
 * separate steps so that a caller can act on the running tool; each started pid should then go to
 * waitTool, which reaps the child and removes its files. A setup step that is checked and fails
 * ends the child with 126, a failed exec with 127, and the caller sees these as exit codes.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "scratch_folder.h"

namespace {

// Where captured output goes; one pair per process, removed after reading.
std::string captureName(int pid, const char *stream) {
    return (std::filesystem::temp_directory_path() / ("kovra-run-" + std::to_string(pid) + "." + stream)).string();
}

void redirect(int fd, const std::string &path, int flags) {
    const int opened = ::open(path.c_str(), flags, 0600);
    // The spare descriptor is closed so that the tool does not inherit it. This also keeps a
    // closed stdin closed: open then returns the free 0, which is given up again after the copy.
    if (opened < 0 || ::dup2(opened, fd) < 0)
        ::_exit(126);
    ::close(opened);
}

// Sets the soft and hard limits alike; RLIM_INFINITY leaves the inherited limit as it is.
void limit(int resource, rlim_t value) {
    if (value == RLIM_INFINITY)
        return;
    struct rlimit bounds {
        value, value
    };
    if (::setrlimit(resource, &bounds) != 0)
        ::_exit(126);
}

[[noreturn]] void execTool(const ToolRun &run, const std::string &outCapture, const std::string &errCapture) {
    // Comes first, so that relative stdin and stdout paths are resolved in the run's folder.
    if (::chdir(run.folder.c_str()) != 0)
        ::_exit(126);
    if (run.closeStdin)
        ::close(0);
    else if (run.stdinFd >= 0)
        ::dup2(run.stdinFd, 0);
    else
        redirect(0, run.stdinPath, O_RDONLY);
    if (run.closeStdout)
        ::close(1);
    else if (run.stdoutFd >= 0)
        ::dup2(run.stdoutFd, 1);
    else if (run.stdoutPath)
        redirect(1, run.stdoutPath->string(), O_WRONLY | O_CREAT | O_APPEND);  // as the shell's >>
    else
        redirect(1, outCapture, O_WRONLY | O_CREAT | O_TRUNC);
    // Here the descriptor wins over closing, the reverse of the order for stdin and stdout.
    if (run.stderrFd >= 0)
        ::dup2(run.stderrFd, 2);
    else if (run.closeStderr)
        ::close(2);
    else
        redirect(2, errCapture, O_WRONLY | O_CREAT | O_TRUNC);
    // This limit also covers captured output, since the capture files are regular files.
    limit(RLIMIT_FSIZE, run.fileSizeLimit);
    limit(RLIMIT_AS, run.addressSpaceLimit);
    limit(RLIMIT_DATA, run.dataLimit);
    // An ignored signal stays ignored across exec, as it does for nohup.
    for (int signo : run.ignoredSignals)
        ::signal(signo, SIG_IGN);

    if (!run.cpus.empty()) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        for (int cpu : run.cpus)
            CPU_SET(cpu, &allowed);
        if (::sched_setaffinity(0, sizeof allowed, &allowed) != 0)
            ::_exit(126);
    }

    // Holds pointers into `program` and `args`, so neither may change or go away before execv.
    std::vector<char *> argv;
    // A name of the tool is a symbolic link beside it, made by the build.
    std::string program = run.programName.empty()
                              ? std::string(KOVRA_EXE)
                              : (std::filesystem::path(KOVRA_EXE).parent_path() / run.programName).string();
    argv.push_back(program.data());
    std::vector<std::string> args = run.args;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

int startTool(const ToolRun &run) {
    // The child learns its capture names from its own pid, as the parent does.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        execTool(run, captureName(::getpid(), "out"), captureName(::getpid(), "err"));
    return pid;
}

// Blocks until the child ends, and only then reads the captures, which are incomplete before that.
// A child killed by signal 9 gives signal 9 and leaves exitCode at -1.
RunResult waitTool(int pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    const std::string out = captureName(pid, "out"), err = captureName(pid, "err");
    result.out = fileBytes(out);
    const auto errBytes = fileBytes(err);
    result.err.assign(errBytes.begin(), errBytes.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

RunResult runTool(const ToolRun &run) { return waitTool(startTool(run)); }

RunResult runTool(const std::filesystem::path &folder, std::vector<std::string> args) {
    return runTool(ToolRun{.args = std::move(args), .folder = folder});
}
