/*
 * Writes a crash report, laid out in advance, from a signal handler. Arming checks the layout,
 * opens the folder and builds the names into a heap ArmedReport. It installs the handlers once and
 * publishes the report through an atomic pointer; disarming unpublishes it and restores the saved
 * handlers. On the first crash signal the handler reads that pointer without a lock, asks the
 * gate, writes texts and slots to the temp file, syncs and renames it, then re-raises under the
 * default action.
 */
#include "platform/system/crash_report.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace vtc::platform {

namespace {

// The signals handled; g_previous is indexed the same way, so both must keep this order.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
constexpr std::size_t kMaxFrames = 32;
constexpr std::size_t kAlternateStackSize = 64 * 1024;

// Everything the handler needs, prepared at arming so a crash only reads it; both names are
// relative to folder_fd, which this object owns and closes.
struct ArmedReport {
    int folder_fd = -1;
    std::string temp_name;
    std::string final_name;
    std::vector<std::string> texts;
    std::vector<CrashSlot> slots;
    CrashGate gate = nullptr;

    ~ArmedReport() {
        if (folder_fd >= 0) {
            ::close(folder_fd);
        }
    }
};

// Read by the handler without a lock; arming and disarming swap it under g_install_mutex.
std::atomic<ArmedReport*> g_armed{nullptr};
// Set by the first crash; a report in use is never freed after that.
std::atomic<bool> g_crashing{false};

std::mutex g_install_mutex;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];

// ---- async-signal-safe helpers -----------------------------------------------------------------

bool write_all(int fd, const char* data, std::size_t size) {
    // Loops because write may take less than asked; EINTR retries, any other error gives up.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_text(int fd, const char* text) {
    return write_all(fd, text, std::strlen(text));
}

// Decimal digits of `value` into `out` (at least 21 bytes); returns the length.
std::size_t format_unsigned(unsigned long long value, char* out) {
    char reversed[24];
    std::size_t n = 0;
    // Digits come out least significant first, so they are stored reversed and copied back: 305
    // gives "503", then "305"; zero still yields "0".
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = reversed[n - 1 - i];
    }
    out[n] = '\0';
    return n;
}

// Fills exactly width characters right to left with zero padding and no terminator; 7 at width 2
// gives "07", and digits beyond width are dropped.
void format_padded(unsigned value, int width, char* out) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the real-time clock (the civil calendar from days since 1970).
bool format_timestamp(char out[32]) {
    timespec now{};
    // Fails on a clock error or a time before 1970, since the arithmetic below assumes
    // non-negative days.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) {
        return false;
    }
    const long long seconds = now.tv_sec;
    long long days = seconds / 86400;
    const long long second_of_day = seconds % 86400;
    // Shifts the count to start at 0000-03-01, so each 400-year era of 146097 days begins in March
    // and the leap day falls last. For the epoch: era 4, day_of_era 135080, year_of_era 369,
    // day_of_year 306, shifted_month 10, giving 1970-01-01.
    days += 719468;
    const long long era = days / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const long long month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    if (year > 9999) {
        return false;
    }
    format_padded(static_cast<unsigned>(year), 4, out);
    out[4] = '-';
    format_padded(static_cast<unsigned>(month), 2, out + 5);
    out[7] = '-';
    format_padded(static_cast<unsigned>(day), 2, out + 8);
    out[10] = 'T';
    format_padded(static_cast<unsigned>(second_of_day / 3600), 2, out + 11);
    out[13] = ':';
    format_padded(static_cast<unsigned>(second_of_day / 60 % 60), 2, out + 14);
    out[16] = ':';
    format_padded(static_cast<unsigned>(second_of_day % 60), 2, out + 17);
    out[19] = '.';
    // Milliseconds truncated from nanoseconds; the whole string is 24 characters plus the
    // terminator.
    format_padded(static_cast<unsigned>(now.tv_nsec / 1000000), 3, out + 20);
    out[23] = 'Z';
    out[24] = '\0';
    return true;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "UNKNOWN";
    }
}

// Reads a word of our own memory without faulting on an address that is not mapped.
bool read_word(std::uintptr_t address, std::uintptr_t& value) {
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void*>(address), sizeof value};
    // process_vm_readv on our own pid reports an unmapped address as a failed or short read
    // instead of raising SIGSEGV inside the handler.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) ==
           static_cast<ssize_t>(sizeof value);
}

// The crashing instruction, then the return addresses along the frame-pointer chain while it
// looks sound (rising, aligned, readable). Innermost first.
std::size_t collect_frames(void* context, std::uintptr_t (&frames)[kMaxFrames]) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    // Reads x86-64 registers from the signal context: RIP is the crashing instruction, RBP the
    // innermost frame pointer.
    frames[count++] = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    std::uintptr_t frame = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
    const std::uintptr_t stack = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    // A frame pointer below the stack pointer cannot be a live frame, so only the instruction is
    // reported.
    if (frame < stack) {
        return count;
    }
    while (count < kMaxFrames && frame != 0 && frame % sizeof(std::uintptr_t) == 0) {
        std::uintptr_t next = 0;
        std::uintptr_t return_address = 0;
        // Each frame holds the caller's saved frame pointer at frame and the return address one
        // word above it.
        if (!read_word(frame, next) || !read_word(frame + sizeof(std::uintptr_t), return_address) ||
            return_address == 0) {
            break;
        }
        frames[count++] = return_address;
        // The chain must rise toward older frames; stopping otherwise keeps a corrupt or looping
        // chain from repeating.
        if (next <= frame) {
            break;
        }
        frame = next;
    }
    return count;
}

bool write_frames(int fd, void* context) {
    std::uintptr_t frames[kMaxFrames];
    const std::size_t count = collect_frames(context, frames);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        // "{"instruction_addr":"0x" + 16 digits + ""}" and a comma
        char text[48];
        std::size_t n = 0;
        if (i > 0) {
            text[n++] = ',';
        }
        const char* head = "{\"instruction_addr\":\"0x";
        const std::size_t head_size = std::strlen(head);
        std::memcpy(text + n, head, head_size);
        n += head_size;
        // frames is innermost first, so reading from the end writes the outermost frame first.
        const std::uintptr_t address = frames[count - 1 - i];
        bool leading = true;
        for (int shift = 60; shift >= 0; shift -= 4) {
            const unsigned digit = static_cast<unsigned>((address >> shift) & 0xF);
            // Leading zero digits are skipped except the last, so 0x401a2f prints as "0x401a2f"
            // and zero as "0x0".
            if (leading && digit == 0 && shift != 0) {
                continue;
            }
            leading = false;
            text[n++] = digits[digit];
        }
        text[n++] = '"';
        text[n++] = '}';
        if (!write_all(fd, text, n)) {
            return false;
        }
    }
    return true;
}

bool write_slot(int fd, CrashSlot slot, int signal, void* context) {
    switch (slot) {
    case CrashSlot::timestamp: {
        char text[32];
        return format_timestamp(text) ? write_text(fd, text)
                                      : write_text(fd, "1970-01-01T00:00:00.000Z");
    }
    case CrashSlot::signal_number: {
        char text[24];
        format_unsigned(static_cast<unsigned long long>(signal), text);
        return write_text(fd, text);
    }
    case CrashSlot::signal_name:
        return write_text(fd, signal_name(signal));
    case CrashSlot::frames:
        return write_frames(fd, context);
    }
    return false;
}

void write_report(const ArmedReport& report, int signal, void* context) {
    // O_EXCL makes the open fail, and the report be skipped, when the temp name already exists;
    // O_NOFOLLOW refuses a symlink there.
    const int fd = ::openat(report.folder_fd, report.temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    bool ok = true;
    // Writes texts[0], slots[0], texts[1], ...; the last text has no slot after it. The first
    // failure stops all further writes.
    for (std::size_t i = 0; ok && i < report.texts.size(); ++i) {
        ok = write_all(fd, report.texts[i].data(), report.texts[i].size());
        if (ok && i < report.slots.size()) {
            ok = write_slot(fd, report.slots[i], signal, context);
        }
    }
    // Synced before the rename, so the final name only appears on a complete file; any failure
    // removes the temp file instead.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) {
        ok = ::renameat(report.folder_fd, report.temp_name.c_str(), report.folder_fd,
                        report.final_name.c_str()) == 0;
    }
    if (!ok) {
        ::unlinkat(report.folder_fd, report.temp_name.c_str(), 0);
    }
}

void on_crash_signal(int signal, siginfo_t*, void* context) {
    const int saved_errno = errno;
    // Only the first crash signal in the process, from any thread, writes; every later entry skips
    // to the default action.
    if (!g_crashing.exchange(true)) {
        const ArmedReport* report = g_armed.load();
        if (report != nullptr && (report->gate == nullptr || report->gate())) {
            write_report(*report, signal, context);
        }
    }
    // The default course: the signal is blocked while we run, so it ends the process as soon as
    // this returns (a fault would also recur at its instruction).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = saved_errno;
}

bool install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_crash_signal;
    // SA_ONSTACK uses the thread's alternate stack when it has one; SA_RESETHAND restores the
    // default action on entry.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kCrashSignals[i], &action, &g_previous[i]) != 0) {
            // On a partial failure the handlers installed so far are rolled back, leaving the
            // process as it was.
            for (std::size_t j = 0; j < i; ++j) {
                ::sigaction(kCrashSignals[j], &g_previous[j], nullptr);
            }
            return false;
        }
    }
    return true;
}

void restore_handlers() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        ::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    }
}

// Frees a report no handler can be reading: one swapped out before any crash began.
void retire(ArmedReport* report) {
    if (report != nullptr && !g_crashing.load()) {
        delete report;
    }
}

} // namespace

bool arm_crash_report(CrashReportLayout layout, CrashGate gate) noexcept {
    try {
        // Rejects a texts/slots count mismatch and a file name that is empty or has a slash, since
        // it must name an entry directly in the folder.
        if (layout.texts.size() != layout.slots.size() + 1 || layout.file_name.empty() ||
            layout.file_name.find('/') != std::string::npos || layout.folder.empty()) {
            return false;
        }
        auto report = std::make_unique<ArmedReport>();
        // Opened before taking the lock; on any early return the unique_ptr closes it again.
        report->folder_fd =
            ::open(layout.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (report->folder_fd < 0) {
            return false;
        }
        report->final_name = layout.file_name;
        report->temp_name = layout.file_name + ".tmp";
        report->texts = std::move(layout.texts);
        report->slots = std::move(layout.slots);
        report->gate = gate;

        std::lock_guard lock(g_install_mutex);
        // Handlers are installed only once across rearmings, so g_previous keeps the handlers
        // found before the first arming.
        if (!g_installed) {
            if (!install_handlers()) {
                return false;
            }
            g_installed = true;
        }
        // Handlers go in before the report is published, so a crash in between finds none; the
        // exchange swaps the whole report at once.
        retire(g_armed.exchange(report.release()));
        return true;
    } catch (...) {
        return false;
    }
}

void disarm_crash_report() noexcept {
    std::lock_guard lock(g_install_mutex);
    retire(g_armed.exchange(nullptr));
    if (g_installed) {
        restore_handlers();
        g_installed = false;
    }
}

bool install_alternate_signal_stack() noexcept {
    // Per-thread flag, so a second call on the same thread maps no second stack.
    thread_local bool installed = false;
    if (installed) {
        return true;
    }
    const std::size_t size = kAlternateStackSize > static_cast<std::size_t>(SIGSTKSZ)
                                 ? kAlternateStackSize
                                 : static_cast<std::size_t>(SIGSTKSZ);
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return false;
    }
    // Kept for the thread's life: the kernel may switch to it until the thread ends.
    installed = true;
    return true;
}

} // namespace vtc::platform
