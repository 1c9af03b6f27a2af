// A stand-in for the installed companion program and the update helper: writes its arguments,
// working folder, session id and whether it leads that session to the file named by the
// environment variable VTC_UPDATE_STUB_RECORD (one line each), then exits with 0.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* record = std::getenv("VTC_UPDATE_STUB_RECORD");
    if (record == nullptr) {
        return 2;
    }
    const std::string temporary = std::string(record) + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (int i = 0; i < argc; ++i) {
            out << "arg=" << argv[i] << '\n';
        }
        std::error_code error;
        out << "cwd=" << std::filesystem::current_path(error).string() << '\n';
        out << "session=" << ::getsid(0) << '\n';
        out << "session-leader=" << (::getsid(0) == ::getpid() ? 1 : 0) << '\n';
    }
    std::filesystem::rename(temporary, record);
    return 0;
}
