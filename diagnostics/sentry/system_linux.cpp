// Stack walking, loaded modules and the operating-system context on Linux.

#include "diagnostics/sentry/internal.h"

#include <elf.h>
#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Shared with unwind_step during one _Unwind_Backtrace call: out has max slots, count is how many
// are filled, and skip is how many innermost frames are still to be passed over before recording
// starts.
struct UnwindState {
    void** out;
    std::size_t max;
    std::size_t count;
    std::size_t skip;
};

// Called once per frame, innermost first. A zero instruction pointer or a full buffer ends the
// walk; otherwise the frame is either skipped or its address stored. Example: with skip 1 and max
// 3, the first frame is dropped, the next three addresses fill out[0] to out[2], and the fourth
// recorded frame stops the walk.
_Unwind_Reason_Code unwind_step(struct _Unwind_Context* context, void* arg) {
    auto* state = static_cast<UnwindState*>(arg);
    auto ip = _Unwind_GetIP(context);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (state->skip > 0) {
        --state->skip;
        return _URC_NO_REASON;
    }
    if (state->count >= state->max) {
        return _URC_END_OF_STACK;
    }
    state->out[state->count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

std::string hex_address(std::uint64_t value) {
    char text[32];
    // Lowercase hex with no zero padding, so 4096 becomes 0x1000; the cast makes the argument
    // match %llx.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// One loaded object as found by collect_image: addr and size span its loadable segments in memory,
// build_id is the raw note bytes as hex, and debug_id is the same bytes in GUID form; both stay
// empty when the object has no build-id note.
struct Image {
    std::string path;
    std::uint64_t addr = 0;
    std::uint64_t size = 0;
    std::string build_id;
    std::string debug_id;
};

// The build id as the service's debug id: its first 16 bytes as a GUID, the first three groups
// little-endian.
std::string debug_id_from_build_id(const std::vector<unsigned char>& id) {
    // Ids shorter than 16 bytes are padded with zeros and longer ones are cut. Example: bytes 01
    // 02 03 04 05 06 07 08 09 0a and so on give 04030201-0605-0807-090a-...
    unsigned char b[16] = {};
    std::memcpy(b, id.data(), std::min<std::size_t>(id.size(), 16));
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// Callback for dl_iterate_phdr, run once per loaded object; returning 0 keeps the iteration going.
// The object's extent runs from its lowest PT_LOAD start to its highest PT_LOAD end, and only the
// first GNU build-id note found is kept.
int collect_image(struct dl_phdr_info* info, std::size_t, void* arg) {
    auto* images = static_cast<std::vector<Image>*>(arg);
    Image image;
    image.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    std::vector<unsigned char> build_id;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            low = std::min<std::uint64_t>(low, ph.p_vaddr);
            high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
        } else if (ph.p_type == PT_NOTE && build_id.empty()) {
            // Segment addresses are relative to the load base, so dlpi_addr is added to reach the
            // note bytes in memory.
            auto* cursor = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
            std::size_t left = ph.p_memsz;
            while (left >= sizeof(ElfW(Nhdr))) {
                ElfW(Nhdr) note;
                std::memcpy(&note, cursor, sizeof note);
                // Name and descriptor are each padded to 4 bytes. Example: a 4-byte name and a
                // 20-byte descriptor give a 12-byte header plus 4 plus 20, so the next note starts
                // 36 bytes on.
                std::size_t name_size = (note.n_namesz + 3u) & ~3u;
                std::size_t desc_size = (note.n_descsz + 3u) & ~3u;
                std::size_t total = sizeof note + name_size + desc_size;
                // A note claiming more bytes than the segment has left ends the scan of that
                // segment.
                if (total > left) {
                    break;
                }
                if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                    std::memcmp(cursor + sizeof note, "GNU", 4) == 0) {
                    auto* desc = cursor + sizeof note + name_size;
                    build_id.assign(desc, desc + note.n_descsz);
                    break;
                }
                cursor += total;
                left -= total;
            }
        }
    }
    // No loadable segment means no address range to report, so the object is left out.
    if (low == UINT64_MAX) {
        return 0;
    }
    image.addr = info->dlpi_addr + low;
    image.size = high - low;
    for (auto byte : build_id) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        image.build_id += pair;
    }
    if (!build_id.empty()) {
        image.debug_id = debug_id_from_build_id(build_id);
    }
    images->push_back(std::move(image));
    return 0;
}

std::string os_release_value(const std::string& key) {
    // A missing or unreadable file yields no lines, so every key reads as empty.
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // Only a line starting with exactly the key followed by '=' matches, so NAME does not
        // match PRETTY_NAME; the first match wins.
        if (line.rfind(key + "=", 0) == 0) {
            auto value = line.substr(key.size() + 1);
            // One pair of matching surrounding quotes is stripped: VERSION_ID="12" gives 12, while
            // a lone or mismatched quote is kept.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

} // namespace

extern "C" size_t sentry_unwind_stack(void* addr, void** out, size_t max) {
    // A non-null starting address, a null buffer or zero capacity all give zero frames.
    if (addr != nullptr || out == nullptr || max == 0) {
        return 0;
    }
    // Skip this function's own frame.
    UnwindState state{out, max, 0, 1};
    // Frames are recorded from the caller of this function outward, up to max addresses.
    _Unwind_Backtrace(unwind_step, &state);
    return state.count;
}

namespace vtc::internal::sentry {

sentry_value_t module_images() {
    std::vector<Image> images;
    dl_iterate_phdr(collect_image, &images);
    auto list = sentry_value_new_list();
    for (auto& image : images) {
        if (image.path.empty()) {
            // The main program reports an empty name.
            char self[4096];
            // readlink does not null-terminate, so exactly n bytes are copied; on failure the path
            // stays empty.
            auto n = readlink("/proc/self/exe", self, sizeof self - 1);
            if (n > 0) {
                image.path.assign(self, static_cast<std::size_t>(n));
            }
        }
        auto object = sentry_value_new_object();
        sentry_value_set_by_key(object, "type", sentry_value_new_string("elf"));
        sentry_value_set_by_key(object, "image_addr",
                                sentry_value_new_string(hex_address(image.addr).c_str()));
        sentry_value_set_by_key(object, "image_size", sentry_value_new_uint64(image.size));
        sentry_value_set_by_key(object, "code_file", sentry_value_new_string(image.path.c_str()));
        sentry_value_set_by_key(object, "debug_file", sentry_value_new_string(image.path.c_str()));
        if (!image.build_id.empty()) {
            sentry_value_set_by_key(object, "code_id",
                                    sentry_value_new_string(image.build_id.c_str()));
            sentry_value_set_by_key(object, "debug_id",
                                    sentry_value_new_string(image.debug_id.c_str()));
        }
        // The architecture is this fixed string for every module, independent of what uname
        // reports in os_context.
        sentry_value_set_by_key(object, "arch", sentry_value_new_string("x86_64"));
        sentry_value_append(list, object);
    }
    return list;
}

sentry_value_t os_context() {
    auto os = sentry_value_new_object();
    struct utsname names {};
    // If uname fails, the kernel version and architecture are left out.
    if (uname(&names) == 0) {
        sentry_value_set_by_key(os, "kernel_version", sentry_value_new_string(names.release));
        sentry_value_set_by_key(os, "arch", sentry_value_new_string(names.machine));
    }
    // The name falls back to Linux when os-release has no NAME, while version and build are only
    // set when present.
    auto name = os_release_value("NAME");
    sentry_value_set_by_key(os, "name",
                            sentry_value_new_string(name.empty() ? "Linux" : name.c_str()));
    auto version = os_release_value("VERSION_ID");
    if (!version.empty()) {
        sentry_value_set_by_key(os, "version", sentry_value_new_string(version.c_str()));
    }
    auto build = os_release_value("BUILD_ID");
    if (!build.empty()) {
        sentry_value_set_by_key(os, "build", sentry_value_new_string(build.c_str()));
    }
    return os;
}

} // namespace vtc::internal::sentry
