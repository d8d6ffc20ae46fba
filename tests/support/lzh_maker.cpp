// Test archives made with jlha (see lzh_maker.h).
#include "tests/support/lzh_maker.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/e2e.h"

namespace {

// Makes test archives by running jlha through the shell and renames entries inside finished ones.
// quoted puts each path in single quotes and writes an inner quote as '\'' (close, escaped quote,
// reopen), so spaces and quotes reach jlha unchanged. lzh_fix_level0 walks the archive header by
// header and expects level 0, which lzh_make produces with option "0".
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

bool lzh_have_tools(std::string* reason) {
    if (e2e_have_program("jlha")) return true;
    *reason = "jlha (jlha-utils) is not installed; tools/install-deps.sh installs it";
    return false;
}

bool lzh_make(const std::string& folder, const std::string& archive, const std::string& options,
              const std::vector<std::string>& files) {
    std::string cmd = "cd " + quoted(folder) + " && jlha a" + options + "y " + quoted(archive);
    for (const std::string& f : files) cmd += " " + quoted(f);
    cmd += " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && !e2e_read_file(archive).empty();
}

bool lzh_fix_level0(const std::string& archive, const std::string& old_name, const std::string& new_name) {
    // Equal lengths keep the header size and all later offsets valid, so only the checksum needs
    // renewing.
    if (old_name.size() != new_name.size()) return false;
    std::string bytes = e2e_read_file(archive);
    size_t at = 0;
    while (at + 22 < bytes.size()) {
        size_t header = uint8_t(bytes[at]);
        // A size byte of zero marks the end of the archive.
        if (header == 0) return false;
        size_t name_len = uint8_t(bytes[at + 21]);
        if (bytes.compare(at + 22, name_len, old_name) == 0 && name_len == old_name.size()) {
            bytes.replace(at + 22, name_len, new_name);
            unsigned sum = 0;
            for (size_t i = 0; i < header; ++i) sum += uint8_t(bytes[at + 2 + i]);
            bytes[at + 1] = char(sum & 0xFF);
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
            return true;
        }
        uint32_t packed = uint32_t(uint8_t(bytes[at + 7])) | uint32_t(uint8_t(bytes[at + 8])) << 8 |
                          uint32_t(uint8_t(bytes[at + 9])) << 16 | uint32_t(uint8_t(bytes[at + 10])) << 24;
        // The size byte counts neither itself nor the checksum, hence the 2: header 32 and packed
        // 100 advance by 134.
        at += 2 + header + packed;
    }
    return false;
}
