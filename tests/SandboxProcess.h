#pragma once

// zkt-sandbox as a process of its own, for what only the executable does:
// its command line, its signals, its exit status and its output.

#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace zkt::test {

class SandboxProcess {
  public:
    // Starts zkt-sandbox with the arguments; its output goes to files in folder.
    SandboxProcess(std::vector<std::string> arguments, const std::filesystem::path &folder)
        : FOut(folder / "sandbox.out"), FErr(folder / "sandbox.err")
    {
        arguments.insert(arguments.begin(), ZKT_SANDBOX_EXECUTABLE);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            FPid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SandboxProcess()
    {
        if (FPid != 0 && FExitStatus < 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    SandboxProcess(const SandboxProcess &) = delete;
    SandboxProcess &operator=(const SandboxProcess &) = delete;

    // The base address its first line names ("http://127.0.0.1:PORT"); empty
    // when it ended, or said nothing of the kind within 10 s.
    std::string WaitForUrl()
    {
        const std::regex listening("listening on (https?://[^ ]+) ");
        std::smatch match;
        for (int attempt = 0; attempt < 500 && FPid != 0; ++attempt) {
            const std::string out = Out();
            if (std::regex_search(out, match, listening))
                return match[1].str();
            if (Ended())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // Its exit status once it has ended (128 + the signal when a signal ended
    // it), waiting at most 10 s; -1 while it still runs.
    int WaitForExit()
    {
        for (int attempt = 0; attempt < 500 && !Ended(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FExitStatus;
    }

    void Signal(int signal) const { kill(FPid, signal); }
    pid_t Pid() const { return FPid; }
    std::string Out() const { return ReadFile(FOut); }
    std::string Err() const { return ReadFile(FErr); }

  private:
    bool Ended()
    {
        int status = 0;
        if (FExitStatus < 0 && FPid != 0 && waitpid(FPid, &status, WNOHANG) == FPid)
            FExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return FExitStatus >= 0;
    }

    std::filesystem::path FOut;
    std::filesystem::path FErr;
    pid_t FPid = 0;
    int FExitStatus = -1;
};

// The most memory the process has held so far (its high-water mark).
inline std::int64_t PeakMemoryKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::atoll(line.c_str() + 6);
    return -1;
}

} // namespace zkt::test
