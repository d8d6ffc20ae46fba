// Handing a drawing to jw_cad. Called by relaunch after everything has been
// given back: the hand-off mode writes VODU and ends with 8; otherwise the
// batch file runs in place of this program (its exit code becomes ours, 1 when
// it cannot start) or, with -P or SHIFT held, as a child, after which browsing
// goes on.
#include "fileops/launch.h"

#include <cstring>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "display/keyboard.h"
#include "fileops/file_operations.h"
#include "fileops/parent_env.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/host/host_launch.h"
#include "platform/dos/lzh_archive.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"

constexpr char HANDOFF_VARIABLE[] = "VODU";
constexpr char ENV_FULL_TEXT[] = "\x1b[33mMS-DOSの環境領域が不足しています.";
constexpr char ENV_MISSING_TEXT[] = "\x1b[33mMS=DOSの環境領域が見つかりません.";
constexpr char MEMBER_KEPT_TEXT[] = "\x1b[33m書庫内の図面のｺﾋﾟｰが変更されました. 書庫は元のままです. ｺﾋﾟｰは残してあります:\n%s\n";
constexpr uint16_t MODE_CHILD = 1, MODE_HANDOFF = 2;
constexpr uint8_t SHIFT_BIT = 1;
constexpr int KIND_DRAWING = 1;
constexpr int EXIT_HANDOFF = 8, EXIT_NO_BATCH = 0, EXIT_START_FAILED = 1;

char file_argument[2 + PATH_SIZE];

namespace {

std::string member_copy;   // host path of the copy of an archive's member, "" none
std::string member_of;     // the member's path (target_path then) it was made for

}  // namespace

bool launch_take_member() {
    member_copy.clear();
    member_of.clear();
    if (!archive_inside(target_path)) return true;
    int r = archive_copy_out(target_path, &member_copy);
    if (r != LZH_OK) {
        member_copy.clear();
        fileop_message(archive_failure_text(r));
        fileop_beep();
        return false;
    }
    member_of = target_path;
    return true;
}

void launch_jw_cad() {
    file_argument[0] = '-';
    file_argument[1] = 'F';
    sjis_remove_blanks(file_argument + 2, target_path);
    // A member of an archive: the batch file is given its copy.
    const bool member = target_path[0] && !member_copy.empty() && member_of == target_path;
    std::string copy_dos;
    if (member && dos_path_of_host(member_copy.c_str(), &copy_dos) && copy_dos.size() < size_t(PATH_SIZE))
        std::memcpy(file_argument + 2, copy_dos.c_str(), copy_dos.size() + 1);

    if (launch_mode == MODE_HANDOFF) {
        // The block holds the host's strings, so the value goes in the host's form.
        std::string value;
        sjis_to_utf8(file_argument, &value);
        int r = env_set(HANDOFF_VARIABLE, value.c_str());
        if (r == 0) {
            if (member) lzh_private_keep();   // the calling batch file opens it after us
            host_exit(EXIT_HANDOFF);
        }
        dos_console_printf("%s", r == -1 ? ENV_FULL_TEXT : ENV_MISSING_TEXT);
        key_get(0);
        return;
    }
    if (!batch_file[0]) host_exit(EXIT_NO_BATCH);

    const bool child = launch_mode == MODE_CHILD || (shift_state() & SHIFT_BIT) != 0;
    const char* argument = drawing_header.kind == KIND_DRAWING ? file_argument : nullptr;
    // The script finds the file on the host through ZEP_HOST_PATH.
    std::string host_target;
    if (member)
        host_target = member_copy;
    else if (target_path[0] && !dos_host_path(file_argument + 2, &host_target))
        host_target.clear();
    std::string program;
    const bool found = host_find_program(batch_file, &program);
    if (!child) {
        if (member) lzh_private_keep();   // the batch file runs in our place
        if (found) host_run_overlay(program, argument, host_target);
        host_exit(EXIT_START_FAILED);
    }
    if (found) host_run_child(program, argument, host_target);
    if (member) {
        // The copy goes, unless the batch file's program changed it: then
        // the work in it is kept and the user is told where.
        std::vector<std::string> kept;
        lzh_private_remove(&kept);
        for (const std::string& k : kept) {
            std::string where;
            utf8_to_sjis(k, &where);
            dos_console_printf(MEMBER_KEPT_TEXT, where.c_str());
        }
        if (!kept.empty()) key_get(0);
        member_copy.clear();
        member_of.clear();
    }
}
