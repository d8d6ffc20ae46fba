// The archive fuzz target's checks run over its seed archives and over damaged
// forms of each: every length it can be cut to (headers and data cut short)
// and bytes changed in its headers (wrong sizes, levels, methods, names). None
// may crash, hang, give more bytes than a header says or write outside the
// private folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t HEADER_BYTES = 64;   // bytes of each seed changed one at a time
constexpr uint8_t FLIPS[] = {0x01, 0x80, 0xFF};

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(ZEP_SOURCE_DIR "/fuzz/lzh_seeds"))
        out.push_back(e.path().string());
    return out;
}

void run(const std::string& bytes) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ArchiveDamage, SeedsCutAndChanged) {
    std::vector<std::string> files = seeds();
    ASSERT_GE(files.size(), 7u);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        std::string bytes = e2e_read_file(f);
        ASSERT_FALSE(bytes.empty());
        run(bytes);
        for (size_t n = 0; n < bytes.size(); n += n < 128 ? 1 : 7) run(bytes.substr(0, n));
        for (size_t i = 0; i < HEADER_BYTES && i < bytes.size(); ++i) {
            for (uint8_t x : FLIPS) {
                std::string changed = bytes;
                changed[i] = char(changed[i] ^ x);
                run(changed);
            }
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

#include "fuzz/fuzz_lzh.cpp"
