// The critical-error prompt: its text for each error code in its place on the
// message row (seen in a snap taken while it waits), the keys it takes, the
// cells and output position it puts back, and the hook's install and removal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "platform/dos/dos_write.h"
#include "platform/host/host.h"
#include "platform/pc98/pc98.h"
#include "tests/support/e2e.h"

namespace {

// Folder shared by the whole run: it holds the key script, receives the snaps and is where the
// test reads them back.
std::string g_shots;

struct PromptCase {
    uint16_t drive, code;
    const char* script;   // what the user does while the prompt waits
    int answer;
    const char* text;     // UTF-8, from column 15 of row 0
};

// The order counts: the scripts are joined into one key file that the prompts read in turn, so
// each row must use up its own keys. Keys other than A and R, in either case, are passed over, as
// x and Z are in the first row. The drive counts from 1 (3 is C:), and just the low byte of the
// code is shown: 0x011F gives 1Fh.
const PromptCase PROMPT_CASES[] = {
    {3, 0x00, "snap p0\nx\nZ\nA\n", 0, u8"ドライブ C: は書き込み禁止です。(Abort/Retry) ?"},
    {4, 0x01, "snap p1\na\n", 0, u8"ドライブ D: は存在しません。(Abort/Retry) ?"},
    {5, 0x02, "snap p2\nr\n", 1, u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"},
    {1, 0x0C, "snap pc\ntext 図\nR\n", 1, u8"ドライブ A: でハードエラー 0Ch 発生(Abort/Retry) ?"},
    {26, 0x011F, "snap px\nA\n", 0, u8"ドライブ Z: でハードエラー 1Fh 発生(Abort/Retry) ?"},
};

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        g_shots = e2e_temp_dir();
        std::string script;
        for (const PromptCase& c : PROMPT_CASES) script += c.script;
        e2e_write_file(g_shots + "/keys.txt", script);
        setenv("ZEP_VIDEO", "headless", 1);
        setenv("ZEP_KEYS", (g_shots + "/keys.txt").c_str(), 1);
        setenv("ZEP_SCREEN_DIR", g_shots.c_str(), 1);
        host_init();
    }
    void TearDown() override { e2e_remove_dir(g_shots); }
};
// Registered during static initialization, before main runs the tests; gtest owns the object and
// calls its SetUp ahead of the first test.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(CriticalPrompt, TextsAnswersAndTheRowPutBack) {
    criterr_prompt_pos = CriterrPos{15, 0, 0xC1};
    const char* snaps[] = {"p0", "p1", "p2", "pc", "px"};
    for (size_t i = 0; i < sizeof PROMPT_CASES / sizeof PROMPT_CASES[0]; ++i) {
        const PromptCase& c = PROMPT_CASES[i];
        SCOPED_TRACE(c.text);
        text_fill(0, 0, 0xE1, '#', 80);
        // This text from column 20 lies under a prompt that starts at 15, so putting back plain
        // '#' cells would not pass.
        text_put(20, 0, 0xA1, "under the prompt");
        screen_output_pos = OutputPos{7, 9, 0x00E0};
        std::vector<uint8_t> before(g_pc98.text_vram, g_pc98.text_vram + sizeof g_pc98.text_vram);
        EXPECT_EQ(criterr_prompt(c.drive, c.code), c.answer);
        std::vector<std::string> lines = e2e_snap_lines(g_shots, snaps[i]);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, 15), std::string(15, '#'));
        // Byte 15 is also column 15 because the cells before it are one-byte '#' characters.
        EXPECT_EQ(lines[0].compare(15, std::strlen(c.text), c.text), 0) << lines[0];
        std::vector<uint8_t> after(g_pc98.text_vram, g_pc98.text_vram + sizeof g_pc98.text_vram);
        EXPECT_TRUE(after == before) << "the cells under the prompt come back";
        EXPECT_EQ(screen_output_pos.col, 7);
        EXPECT_EQ(screen_output_pos.row, 9);
    }
}

int g_answer_calls = 0;
// Answers retry on the first call and abort on the next.
int count_and_retry(uint16_t, uint16_t) { return ++g_answer_calls == 1; }

TEST(CriticalPrompt, HookRecordsTheErrorAndRetryClearsIt) {
    EXPECT_EQ(criterr_hook_remove(), -1) << "not installed";
    criterr_callback = count_and_retry;
    ASSERT_EQ(criterr_hook_install(), 0);
    EXPECT_EQ(criterr_hook_install(), -1) << "twice is refused";
    DosCriticalVector v = dos_get_critical_vector();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v(0x01, 2, 0x02), 1) << "retry";
    EXPECT_EQ(criterr_last[0], 0);
    EXPECT_EQ(v(0x01, 2, 0x02), 0) << "abort";
    // An abort keeps the error: the first argument 0x01 goes in the high byte and the second plus
    // one, 2 + 1 = 3, in the low byte, giving 0x0103. After the retry above this word was 0.
    EXPECT_EQ(criterr_last[0], 0x0103);
    EXPECT_EQ(criterr_last[1], 0x02);
    EXPECT_EQ(criterr_hook_remove(), 0);
    EXPECT_EQ(dos_get_critical_vector(), nullptr) << "the vector found at install is back";
    criterr_callback = nullptr;
}

}  // namespace
