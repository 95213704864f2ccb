#pragma once
// Runs a benchmark step in a process of its own, as the application meets it: a new heap, new page
// tables over the mapped file, new threads. The step is this program again (/proc/self/exe) with
// other arguments, or another program, started on the first N of the CPUs this process may use.

#include <string>
#include <vector>

namespace vellomar::bench {

struct ChildRun {
    double wallSeconds = 0;     // fork to exit, seen from here
    double reportedSeconds = 0; // the first number the child printed on standard output, if any
    double peakMB = 0;          // the child's peak resident set (mapped file pages included)
    int status = -1;            // exit status, -1 when it did not exit normally
    std::string output;         // what it printed on standard output
};

// The CPUs this process may use, in order.
std::vector<int> allowedCpus();

// Runs argv (argv[0] = "self" for this program) with standard error sent to the null device, on
// the first `cpus` allowed CPUs (0 = all of them), and waits for it.
ChildRun runChild(const std::vector<std::string>& argv, unsigned cpus = 0);

// The median of `runs` fresh runs of argv (wall time when `wall`, else the time the child reports).
// A run that fails prints a warning and counts as failed in the result (status != 0).
ChildRun medianOfChildren(const std::vector<std::string>& argv, int runs, unsigned cpus, bool wall);

// The CPU counts worth a row in a by-allowed-CPUs table: 1, 2, 4, 8, … below the allowed count, and
// the allowed count itself.
std::vector<unsigned> cpuSteps();

} // namespace vellomar::bench
