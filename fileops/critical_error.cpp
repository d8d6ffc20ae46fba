// The critical-error prompt. The DOS file services call the drive-error
// vector inside a call that met a drive problem (a drive folder that is
// missing, a read-only file system, a failing device); while the viewer screen
// is up the vector is criterr_stub, which records the error in criterr_last and
// asks the user on the message row whether to abort or retry. Abort makes the
// call fail; its caller goes by criterr_last.
#include "fileops/critical_error.h"

#include "display/keyboard.h"
#include "display/text_screen.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_write.h"
#include "platform/dos/sjis.h"

namespace {

constexpr int PROMPT_CELLS = 53;
constexpr uint8_t FLAG_NOT_DISK = 0x80;

struct CodeText {
    uint16_t code;
    const char* text;
};
constexpr CodeText CODE_TEXTS[] = {
    {0, "は書き込み禁止です。"},
    {1, "は存在しません。"},
    {2, "の準備ができていません。"},
};
constexpr char OTHER_CODE_TEXT[] = "でハードエラー %02Xh 発生";
constexpr char DRIVE_TEXT[] = "\aドライブ %c: ";
constexpr char ANSWER_TEXT[] = "(Abort/Retry) ?";

bool hook_installed = false;
DosCriticalVector saved_vector = nullptr;

int criterr_stub(uint8_t flags, uint8_t drive, uint16_t code) {
    if (flags & FLAG_NOT_DISK) return saved_vector ? saved_vector(flags, drive, code) : 0;
    criterr_last[0] = uint16_t((flags << 8) | (drive + 1));
    criterr_last[1] = code;
    if (criterr_callback && criterr_callback(criterr_last[0], code) != 0) {
        criterr_last[0] = criterr_last[1] = 0;
        return 1;
    }
    return 0;
}

}  // namespace

uint16_t criterr_last[2];
int (*criterr_callback)(uint16_t drive, uint16_t error);
CriterrPos criterr_prompt_pos;

int criterr_hook_install() {
    if (hook_installed) return -1;
    saved_vector = dos_get_critical_vector();
    dos_set_critical_vector(criterr_stub);
    hook_installed = true;
    criterr_last[0] = criterr_last[1] = 0;
    return 0;
}

int criterr_hook_remove() {
    if (!hook_installed) return -1;
    dos_set_critical_vector(saved_vector);
    saved_vector = nullptr;
    hook_installed = false;
    return 0;
}

int criterr_prompt(uint16_t drive, uint16_t error) {
    OutputPos saved_pos = screen_output_pos;
    const CriterrPos& at = criterr_prompt_pos;
    uint8_t cells[4 + 3 * PROMPT_CELLS];
    text_save_rect(at.col, at.row, at.col + PROMPT_CELLS - 1, at.row, 1, cells);
    uint16_t attr = uint16_t(at.attr | TEXT_ABS);
    text_format(at.col, at.row, attr, DRIVE_TEXT, (drive & 0xFF) + 0x40);
    uint16_t code = error & 0xFF;
    const char* text = nullptr;
    for (const CodeText& c : CODE_TEXTS)
        if (c.code == code) text = c.text;
    if (text)
        text_format(screen_output_pos.col, screen_output_pos.row, attr, "%s", text);
    else
        text_format(screen_output_pos.col, screen_output_pos.row, attr, OTHER_CODE_TEXT, code);
    text_format(screen_output_pos.col, screen_output_pos.row, attr, "%s", ANSWER_TEXT);
    screen_output_pos = saved_pos;

    int answer = -1;
    while (answer < 0) {
        uint8_t c = dos_console_getch();
        if (sjis_is_lead(c) || c == 0x80) {
            dos_console_getch();
            continue;
        }
        if (c == 'A' || c == 'a') answer = 0;
        if (c == 'R' || c == 'r') answer = 1;
    }
    key_drop_repeats();   // a held R answers once, not the prompts and fields after it
    text_restore_rect(cells);
    return answer;
}
