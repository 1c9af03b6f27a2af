// A stand-in for the companion program: runs the commands of the file "stub-script" in its
// working folder, one per line, then exits with 0.
//
//   record <file>      writes its arguments, working folder, session, whether it leads its
//                      process group, and its open descriptors to <file>
//   answer <path>      writes the answer line for <path> (the real writer)
//   bytes <file>       writes the content of <file> to standard output in one call
//   flood <count>      writes <count> bytes 'x' to standard output
//   sleep <ms>
//   grandchild <file>  starts a process that writes its id to <file> and sleeps, holding
//                      standard output open
//   pid <file>         writes its own process id to <file>
//   crash              aborts
//   exit <code>

#include "plugin_services/import_answer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::_Exit(3);
        }
        done += static_cast<std::size_t>(n);
    }
}

void record(const std::string& file, int argc, char** argv) {
    std::ofstream out(file);
    for (int i = 0; i < argc; ++i) {
        out << "arg " << argv[i] << "\n";
    }
    out << "cwd " << std::filesystem::current_path().string() << "\n";
    out << "session " << ::getsid(0) << "\n";
    out << "group leader " << (::getpgid(0) == ::getpid() ? "yes" : "no") << "\n";
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        out << "fd " << entry.path().filename().string() << " " << target.string() << "\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    std::ifstream script("stub-script");
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string argument;
        std::getline(words >> std::ws, argument);
        if (command == "record") {
            record(argument, argc, argv);
        } else if (command == "answer") {
            if (vtc::write_import_answer(1, argument) != vtc::AnswerWrite::written) {
                return 4;
            }
        } else if (command == "bytes") {
            std::ifstream in(argument, std::ios::binary);
            write_all({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        } else if (command == "flood") {
            write_all(std::string(std::stoul(argument), 'x'));
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argument)));
        } else if (command == "grandchild") {
            // Goes on only once the grandchild's pid is written: else the import could end the
            // family before the test can learn whom to look for.
            int ready[2];
            if (::pipe(ready) != 0) {
                return 5;
            }
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                std::ofstream(argument) << ::getpid() << "\n";
                ::close(ready[1]);
                ::sleep(60);
                std::_Exit(0);
            }
            ::close(ready[1]);
            char byte = 0;
            while (pid > 0 && ::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::close(ready[0]);
        } else if (command == "pid") {
            std::ofstream(argument) << ::getpid() << "\n";
        } else if (command == "crash") {
            std::abort();
        } else if (command == "exit") {
            return std::stoi(argument);
        }
    }
    return 0;
}
