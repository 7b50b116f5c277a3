#pragma once
// A program run to its end with its standard error captured, for tests of
// what a whole process reports and how it ends.

#include <string>
#include <vector>

namespace sash_test {

struct ProcessExit {
    // The exit status, or 1000 plus the signal that ended the process; -1 if
    // it could not be started.
    int status = -1;
    std::string stderr_text;
};

// Runs argv[0] with the given arguments and this process's environment, with
// GTK's accessibility bridge off (NO_AT_BRIDGE=1), so that its complaints
// about a missing accessibility bus never mix into what the program writes.
ProcessExit run_to_exit(const std::vector<std::string>& argv);

} // namespace sash_test
