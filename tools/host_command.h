#pragma once

// The commands of velotrace-host (list, describe, render), callable in a program of its own or
// in a test's process.

#include <ostream>
#include <string>
#include <vector>

namespace vtc::devhost {

// Runs one command line (without the program name); what the command answers (the effects, a
// description, the paths of written frames) goes to `out`, messages go to `err`. Answers the exit
// status: 0 done, 1 failed, 2 bad command line.
int run_host_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vtc::devhost
