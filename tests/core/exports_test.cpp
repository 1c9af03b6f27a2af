// The shared library exports exactly the 39 names of the C interface, all resolvable by name.
#include "core/vtc_core.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the list file one name per line into a set, so blank lines are dropped and repeated names
// collapse into one; a missing file yields an empty set, which then fails the count of 39.
std::set<std::string> listed_exports() {
    std::ifstream in(VTC_CORE_EXPORTS_LIST);
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.insert(line);
        }
    }
    return names;
}

// Defined global symbols of the dynamic symbol table whose names start with "vtc_".
std::set<std::string> dynamic_vtc_symbols(const char* path) {
    // Loads the whole library into memory and parses it as 64-bit ELF by copying headers out with
    // memcpy, with no alignment needs on the buffer; any input too short for the checks below
    // yields an empty set.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    // Checks that the section header table lies inside the file before copying it out of the
    // buffer.
    if (header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > file.size()) {
        return names;
    }
    std::memcpy(sections.data(), file.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // Only dynamic symbol tables are read, and only when their linked string table index names
        // a real section, so the lookup on the next line stays in range.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (uint64_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof symbol,
                        sizeof symbol);
            // Undefined entries are names the library imports rather than defines, so they are
            // left out of the comparison.
            if (symbol.st_shndx == SHN_UNDEF) {
                continue;
            }
            const std::string name(file.data() + strings.sh_offset + symbol.st_name);
            // rfind with position 0 can only match at the start, so this is a prefix test for
            // "vtc_".
            if (name.rfind("vtc_", 0) == 0) {
                names.insert(name);
            }
        }
    }
    return names;
}

TEST(CoreExports, ExactlyTheListedNamesAreExported) {
    const std::set<std::string> listed = listed_exports();
    // The list must hold 39 names, and the library's defined "vtc_" symbols must equal that list
    // exactly, with nothing missing and nothing extra.
    EXPECT_EQ(listed.size(), 39u);
    EXPECT_EQ(dynamic_vtc_symbols(VTC_CORE_SHARED_LIBRARY), listed);
}

TEST(CoreExports, EveryNameResolvesAndACallWorks) {
    // RTLD_NOW resolves every symbol at load time, so a broken dependency fails here rather than
    // on first call.
    void* library = dlopen(VTC_CORE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : listed_exports()) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    using Crc = uint16_t (*)(const uint8_t*, uint64_t);
    const auto crc = reinterpret_cast<Crc>(dlsym(library, "vtc_fit_crc_v1"));
    ASSERT_NE(crc, nullptr);
    // 0xBB3D is the expected checksum of the nine ASCII digits "123456789", the same value the
    // core tests check.
    EXPECT_EQ(crc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xBB3D);
    using Create = VTCTelemetrySession* (*)(const uint8_t*, uint64_t, VTCError*);
    const auto create =
        reinterpret_cast<Create>(dlsym(library, "vtc_session_create_from_bytes_v1"));
    VTCError error{};
    // A null buffer with length 0 must give no session and set error code 1 instead of crashing.
    EXPECT_EQ(create(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error.code, 1);
    dlclose(library);
}

} // namespace
