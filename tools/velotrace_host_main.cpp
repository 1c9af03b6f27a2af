// velotrace-host: the command line of the development host.

#include <iostream>
#include <string>
#include <vector>

#include "tools/host_command.h"

int main(int argc, char** argv) {
    return vtc::devhost::run_host_command(std::vector<std::string>(argv + 1, argv + argc),
                                          std::cout, std::cerr);
}
