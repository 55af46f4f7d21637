// Time from the start of the window's process to its first paint, and the
// process's peak memory. Starts the executable several times with
// --quit-after-show; the window prints the moment of its first paint on the
// monotonic clock, which this program compares with the moment it spawned it.
//
//   bench_startup [--runs N] EXECUTABLE [ARGUMENTS...]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Run {
    double startupMs = 0;
    double peakMiB = 0;
};

// This clock is shared by all processes of the system, so a reading here can be subtracted from
// one taken in the window. 2 s and 5 ns give 2000000005.
long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs the executable once and fills run only on success. The arguments are taken by value because
// argv needs writable characters.
bool StartOnce(std::vector<std::string> arguments, Run &run)
{
    int output[2];
    if (pipe(output) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end; it has no use for the read end.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // Read just before the spawn, so creating the process counts as startup.
    const long long started = MonotonicNs();
    // posix_spawn returns the error number itself, and it does not search PATH.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, the read loop below would never see the end of the
    // output.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return false;
    }
    std::string text;
    char buffer[256];
    // Reads to the end before waiting: a child blocked on a full pipe would never exit.
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child; RUSAGE_CHILDREN would give the largest of all runs so
    // far.
    wait4(pid, &status, 0, &usage);

    const auto mark = text.find("shown-at-ns ");
    if (mark == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the window reported no first paint (status %d)\n", status);
        return false;
    }
    // 12 is the length of "shown-at-ns ". Started at 1000000000 and shown at 1250000000 gives 250
    // ms.
    const long long shown = std::atoll(text.c_str() + mark + 12);
    run.startupMs = static_cast<double>(shown - started) / 1e6;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
    return true;
}

// Sorts its own copy. {1, 2, 3, 10} gives 2.5. The values must not be empty, which main ensures
// with at least one run.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = 10;
    int first = 1;
    // Recognised only as the first argument. A count that is zero, negative or not a number
    // becomes 1.
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--runs N] EXECUTABLE [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> arguments(argv + first, argv + argc);
    arguments.push_back("--quit-after-show");

    std::vector<double> startups;
    std::vector<double> peaks;
    for (int i = 0; i < runs; ++i) {
        Run run;
        // One failed run ends the program, so the medians always cover the full number of runs.
        if (!StartOnce(arguments, run))
            return 1;
        std::printf("run %2d: first paint after %7.1f ms, peak memory %6.1f MiB\n", i + 1,
                    run.startupMs, run.peakMiB);
        startups.push_back(run.startupMs);
        peaks.push_back(run.peakMiB);
    }
    std::printf("median of %d runs: first paint after %.1f ms (min %.1f, max %.1f), "
                "peak memory %.1f MiB (max %.1f)\n",
                runs, Median(startups), *std::min_element(startups.begin(), startups.end()),
                *std::max_element(startups.begin(), startups.end()), Median(peaks),
                *std::max_element(peaks.begin(), peaks.end()));
    return 0;
}
