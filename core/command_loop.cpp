// The command loop: keys to commands.
//
// Each pass makes the list call left by the previous command, reads one
// KeyCode (a key, or a mouse event translated by the viewer's handler) and runs
// the first command it matches, in a fixed order of tests.
#include "core/command_loop.h"

#include <cstring>

#include "browser/archive_folder.h"
#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/config_keys.h"
#include "core/help.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "fileops/file_operations.h"
#include "fileops/launch.h"
#include "platform/host/host.h"
#include "viewer/viewer_screen.h"

constexpr uint16_t ATTR_PROMPT = 0xC1;
constexpr uint16_t ATTR_PLAIN = 0xE1;
constexpr int MSG_COL = 15;
constexpr int MSG_CELLS = 65;

constexpr char DRIVE_MENU_TEXT[] = "ドライブ変更：①A:|②B:|③C:|④D:|⑤E:|⑥F:|⑦G:|⑧任意|⑨";
constexpr int DRIVE_INPUT_COL = 73;
constexpr int DRIVE_INPUT_SHOWN = 7;
constexpr char DRIVE_NAME_TEXT[] = "ドライブ名：";
constexpr int DRIVE_EDIT_COL = 27;
constexpr int DRIVE_EDIT_MAX = 53;
constexpr char DRIVE_ACCESS_TEXT[] = "選択ドライブアクセス中・・・";
constexpr char TRASH_OFF_TEXT[] = "ゴミ箱無効：原因→ｵﾌﾟｼｮﾝ -D(ゴミ箱パス)の指示がありませんでした";

// Operation codes of run_file_operation.
constexpr uint16_t OP_DUSTMOVE = 1, OP_BACKUP = 2, OP_DELETE = 4, OP_RENAME = 8, OP_COMMENT = 16,
                   OP_LHA_A = 32;

char drive_input[260] = "H:";

namespace {

void beep() { text_put_char(0, 0, 0, 0x07); }

void clear_message_row(uint16_t attr) { text_fill(MSG_COL, 0, attr, ' ', MSG_CELLS); }

void set_target(const char* s) {
    size_t n = strnlen(s, PATH_SIZE - 1);
    std::memmove(target_path, s, n);
    target_path[n] = 0;
}

// True for a KeyCode that starts a character in the line editor.
bool types_character(KeyCode k) {
    return (k >= 0x20 && k <= 0x7E) || (k >= 0xA1 && k <= 0xDF) ||
           (k >= 0x81 && k <= 0x9F) || (k >= 0xE0 && k <= 0xFC);
}

// The free entry of the drive prompt. The field shows the remembered name; a
// name typed straight away replaces it (the way "typing D:\DATA" lists D:\DATA),
// while an editing key first (DEL, BS, the cursor keys) edits the old name.
// ESC leaves drive_input as it was; RETURN stores the edited text.
void edit_drive_input() {
    char work[sizeof drive_input];
    std::memcpy(work, drive_input, sizeof work);
    text_put_field(DRIVE_EDIT_COL, 0, ATTR_PROMPT, work, DRIVE_EDIT_MAX);
    key_choose("", "");   // waits for the first key and leaves it waiting
    // (a mouse event taken here would be ignored by the editor all the same)
    if (types_character(key_get(1))) work[0] = 0;
    if (line_edit(DRIVE_EDIT_COL, 0, ATTR_PROMPT, work, DRIVE_EDIT_MAX) == 0)
        std::memcpy(drive_input, work, DRIVE_EDIT_MAX);
}

struct ListCall {
    bool pending;
    int16_t delta;
    uint16_t flags;
};

}  // namespace

void command_loop(int argc, char** argv, int16_t delta, uint16_t flags) {
    ListCall next{flags != 0, delta, flags};
    for (;;) {
        if (next.pending) list_screen(next.delta, next.flags);
        next.pending = false;

        KeyCode k = key_get(0);
        if (k == KEY_NONE) continue;
        if (k >= 'a' && k <= 'z') k = KeyCode(k - 0x20);

        auto list = [&next](int16_t d, uint16_t f) { next = ListCall{true, d, f}; };
        if (k == MOUSE_LIST_MOVE) {
            list(0, LS_REDRAW | LS_PREVIEW | LS_MOUSE);
        } else if (k == MOUSE_VIEW_CHANGED) {
            list(0, LS_PREVIEW | LS_KEEP_VIEW);
        } else if (k == MOUSE_LIST_WHEEL) {
            list(gesture_state.wheel_list_delta, LS_REDRAW | LS_PREVIEW);
        } else if (k == MOUSE_LIST_MARK) {
            list(0, LS_REDRAW | LS_PREVIEW | LS_MOUSE | LS_TOGGLE_MARK);
        } else if (k == binding_key(CMD_FILEEDIT)) {
            if (current_is_dir & 0x10) {
                marked_count = 0;
                enter_directory(target_path);
            } else if (archive_is_file(target_path)) {
                // An archive opens as a folder: jw_cad could not open it.
                marked_count = 0;
                enter_directory(target_path);
            } else if (launch_take_member()) {
                relaunch();   // redraws the list in place itself
            }
        } else if (k == binding_key(CMD_JW_CAD)) {
            target_path[0] = 0;
            relaunch();
        } else if (k == binding_key(CMD_FILESELECT)) {
            list(1, LS_REDRAW | LS_PREVIEW | LS_TOGGLE_MARK);
        } else if (k == binding_key(CMD_FILE_DUSTMOVE)) {
            run_file_operation(OP_DUSTMOVE);
        } else if (k == binding_key(CMD_FILE_BACKUP)) {
            run_file_operation(OP_BACKUP);
        } else if (k == binding_key(CMD_DRIVECHANGE)) {
            if (change_drive()) list(-999, LS_REDRAW | LS_PREVIEW | LS_RESET);
        } else if (k == binding_key(CMD_FILE_RENAME)) {
            run_file_operation(OP_RENAME);
        } else if (k == binding_key(CMD_FILE_COMMENT)) {
            run_file_operation(OP_COMMENT);
        } else if (k == binding_key(CMD_FILE_DELETE)) {
            run_file_operation(OP_DELETE);
        } else if (k == binding_key(CMD_FILE_LHA_A)) {
            run_file_operation(OP_LHA_A);
        } else if (k == binding_key(CMD_ALLFILESELECT)) {
            all_file_select();
            list(0, LS_REDRAW);
        } else if (k == binding_key(CMD_FILESELECT_UP)) {
            list(-1, LS_REDRAW | LS_PREVIEW);
        } else if (k == binding_key(CMD_FILESELECT_DOWN)) {
            list(1, LS_REDRAW | LS_PREVIEW);
        } else if (k == binding_key(CMD_FILESELECT_LEFT)) {
            list(-3, LS_REDRAW | LS_PREVIEW);
        } else if (k == binding_key(CMD_FILESELECT_RIGHT)) {
            list(3, LS_REDRAW | LS_PREVIEW);
        } else if (k == binding_key(CMD_FILESELECT_PAGEUP)) {
            list(13, LS_REDRAW | LS_PREVIEW | LS_PAGE);
        } else if (k == binding_key(CMD_FILESELECT_PAGEDOWN)) {
            list(-13, LS_REDRAW | LS_PREVIEW | LS_PAGE);
        } else if (k == binding_key(CMD_DUST_SWAP)) {
            if (toggle_trash_view()) list(-999, LS_REDRAW | LS_PREVIEW | LS_RESET);
        } else if (k == binding_key(CMD_EXIT)) {
            exit_command();
        } else if (k == binding_key(CMD_HELP)) {
            show_help(argc, argv);
            list(0, LS_REDRAW | LS_PREVIEW);
        } else if (k == MOUSE_VIEW_DONE) {
            // The viewer has already shown the result.
        } else {
            beep();
        }
    }
}

int change_drive() {
    uint8_t saved[4 + 3 * MSG_CELLS];
    text_save_rect(MSG_COL, 0, MSG_COL + MSG_CELLS - 1, 0, 0, saved);
    clear_message_row(ATTR_PROMPT);
    text_put(MSG_COL, 0, ATTR_PROMPT, DRIVE_MENU_TEXT);
    char shown[DRIVE_INPUT_SHOWN + 1];
    std::memcpy(shown, drive_input, DRIVE_INPUT_SHOWN);
    shown[DRIVE_INPUT_SHOWN] = 0;
    text_put_field(DRIVE_INPUT_COL, 0, ATTR_PROMPT, shown, DRIVE_INPUT_SHOWN);

    KeyCode k = key_choose("123456789\r", "\x1b");
    if (k < '1' || k > '9') {
        text_restore_rect(saved);
        return 0;
    }
    if (k <= '7') {
        char drive[3] = {char(k + 0x10), ':', 0};
        set_target(drive);
    } else {
        if (k == '8') {
            clear_message_row(ATTR_PLAIN);
            text_put(MSG_COL, 0, ATTR_PLAIN, DRIVE_NAME_TEXT);
            edit_drive_input();
        }
        set_target(drive_input);
    }
    marked_count = 0;
    clear_message_row(ATTR_PROMPT);
    text_put(MSG_COL, 0, ATTR_PROMPT, DRIVE_ACCESS_TEXT);
    scan_directory(1);
    return 1;
}

int toggle_trash_view() {
    if (!dust_path[0]) {
        clear_message_row(ATTR_PROMPT);
        text_put(MSG_COL, 0, ATTR_PROMPT, TRASH_OFF_TEXT);
        beep();
        key_choose("", "\x1b\r");
        return 0;
    }
    if (!trash_view) fileop_folder_check(dust_path);
    trash_view = uint16_t(1 - trash_view);
    marked_count = 0;
    set_target(dust_path);
    size_t n = strnlen(dir_path, PATH_SIZE - 1);
    std::memcpy(dust_path, dir_path, n);
    dust_path[n] = 0;
    scan_directory(1);
    return 1;
}

// Walks the display order: records a file operation took out of it (moved or
// deleted files) stay in the table until the next scan and are not marked.
void all_file_select() {
    if (marked_count != 0) {
        for (int p = 0; p < MAX_ENTRIES && entry_at(p).name[0]; ++p) entry_at(p).flags &= ~1u;
        marked_count = 0;
        return;
    }
    for (int p = 0; p < MAX_ENTRIES && entry_at(p).name[0]; ++p) {
        if (entry_at(p).attr & 0x10) continue;
        entry_at(p).flags |= 1;
        ++marked_count;
    }
}

void exit_command() {
    release_resources();
    host_exit(0);
}
