// Batch operations on marked files: the common frame (marks, the walk in
// display order, the list redrawn as files go, the result message), the move
// to the trash folder, the backup copy, the delete and the copy that keeps a
// file's date and time. Rename, comment edit and packing run their per-file
// steps inside the same frame (rename_comment_pack).
//
// A step never leaves a file half-done: a copy that cannot be completed is
// removed again, a trash move whose source cannot be deleted takes its copy
// back, and every step acts only on the file the scan listed under the name.
#include "fileops/file_operations.h"

#include <cstring>

#include "browser/archive_folder.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "display/keyboard.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "fileops/rename_comment_pack.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"

namespace {

constexpr char DISMISS_KEYS[] = "\x1b\r";
constexpr char YES_KEYS[] = "Yy";
constexpr unsigned KERNEL_COPY_CHUNK = 1u << 20;   // bytes of one kernel copy call

constexpr char TRASH_OFF_TEXT[] = "ゴミ箱無効：原因→ｵﾌﾟｼｮﾝ -D(ゴミ箱パス)の指示がありませんでした";
constexpr char BACKUP_OFF_TEXT[] = "ﾊﾞｯｸｱｯﾌﾟ無効：原因→ｵﾌﾟｼｮﾝ -B(ﾊﾞｯｸｱｯﾌﾟﾊﾟｽ) の指示無し";
constexpr char FOLDER_MISSING_TEXT[] = "%s: folder not found";
constexpr char TRASH_BUSY_TEXT[] = "選択ファイルをゴミ箱へ移動中です.";
constexpr char BACKUP_BUSY_TEXT[] = "選択ファイルをバックアップ中です.";
constexpr char DELETE_ASK_TEXT[] = "選択した %d個のファイルを削除しますがよろしいですか y/[n] ?";
constexpr char OVERWRITE_ASK_TEXT[] = "同名ファイルが存在します。上書きしてよろしいですか y/[n] ?";
constexpr char ARCHIVE_LOCKED_TEXT[] = "書庫の中は変更できません (ﾊﾞｯｸｱｯﾌﾟのみできます)";

struct ResultText {
    uint16_t code;
    const char* done;     // %d = total
    const char* failed;   // %d = not done, %d = total
};
constexpr ResultText RESULT_TEXTS[] = {
    {FILEOP_DUSTMOVE, "%d個 のファイルをゴミ箱へ移動しました.", "%d／%d個 のファイルのゴミ箱への移動に失敗しました."},
    {FILEOP_BACKUP, "%d個 のファイルをバックアップしました.", "%d／%d個のファイルのバックアップに失敗しました."},
    {FILEOP_DELETE, "%d個 のファイルを削除しました.", "%d／%d個 のファイルの削除に失敗しました."},
    {FILEOP_RENAME, "%d個 のファイル 又はディレクトリの名前を変更しました.",
     "%d／%d個 のファイルの名前の変更に失敗しました."},
    {FILEOP_COMMENT, "%d個 のファイルのメモを変更しました.", "%d／%d個 のファイルのメモの変更に失敗しました."},
    {FILEOP_LHA_A, "%d個 のファイルを追加パックしました。", "%d／%d個 のファイルのパックに失敗しました."},
};
constexpr char RENAME_DIR_CANCELLED_TEXT[] = "ディレクトリの名前変更を中止しました.";
void clear_criterr() { criterr_last[0] = criterr_last[1] = 0; }

bool criterr_set() { return criterr_last[0] != 0 || criterr_last[1] != 0; }

// "y/[n]" on the message row: true for y or Y.
bool ask_yes(const char* text) {
    fileop_message(text);
    fileop_beep();
    return key_choose(YES_KEYS, DISMISS_KEYS) != KEY_NONE;
}

// prefix followed by the record's name, into out; false when it does not fit.
bool join_path(char* out, const char* prefix, const char* name) {
    size_t a = strnlen(prefix, FILEOP_PATH), b = strnlen(name, sizeof(FileEntry::name));
    if (a + b + 1 > size_t(FILEOP_PATH)) return false;
    std::memcpy(out, prefix, a);
    std::memcpy(out + a, name, b);
    out[a + b] = 0;
    return true;
}

// The overwrite question, asked once per run; true when the answer is yes.
bool overwrite_agreed(FileOpRun* run) {
    if (!run->ask_overwrite) return false;
    run->ask_overwrite = 0;
    if (!ask_yes(OVERWRITE_ASK_TEXT)) return false;
    run->overwrite_all = 1;
    return true;
}

// A copy on its way: the source open, the copy under its temporary name.
struct CopyJob {
    int in, out;
    DosIdentity src_id, copy_id, old_id;
    bool old_there;
};

// Copies the source into a temporary file of the destination's folder, with
// the source's date and time: 0 (job->out holds the complete copy, on the disk
// when to_disk or when it is to replace a file), 1 failed, 2 the destination
// exists (overwrite 0, or a file that cannot be replaced).
int copy_to_temp(const char* source, const char* dest, int overwrite, const DosIdentity* expect, bool to_disk,
                 CopyJob* job) {
    clear_criterr();
    int why = 0;   // a member of an archive comes decompressed into memory
    job->in = archive_open(source, ARCHIVE_COPY_LIMIT, nullptr, &why);
    if (job->in < 0 || criterr_set()) {
        if (job->in >= 0) dos_close(job->in);
        return 1;
    }
    if (!dos_identity(job->in, &job->src_id) || (expect && !dos_identity_matches(job->src_id, *expect))) {
        dos_close(job->in);
        return 1;
    }
    // Overwriting the source itself (a backup path that is the listed folder)
    // would leave nothing to copy from.
    job->old_there = dos_path_identity(dest, &job->old_id);
    if (job->old_there && job->old_id.dev == job->src_id.dev && job->old_id.ino == job->src_id.ino) {
        dos_close(job->in);
        return 1;
    }
    if (job->old_there) {
        int attr = dos_get_attributes(dest);
        if (!overwrite || attr < 0 || (attr & (DOS_ATTR_RDONLY | DOS_ATTR_DIR))) {
            dos_close(job->in);
            return 2;   // the question, or a file that cannot be replaced
        }
    }
    clear_criterr();
    job->out = dos_create_temp(dest, job->in);
    if (job->out < 0 || criterr_set()) {
        if (job->out >= 0) dos_temp_discard(job->out);
        dos_close(job->in);
        return 1;
    }
    dos_identity(job->out, &job->copy_id);
    bool ok = true;
    // The kernel's copy in chunks where the file system offers it; the block
    // loop from where it stopped for the rest (and for every error, which the
    // loop meets and reports as always).
    bool by_kernel = true;
    for (;;) {
        if (by_kernel) {
            if (dos_copy_kernel(job->in, job->out, KERNEL_COPY_CHUNK) > 0) continue;
            by_kernel = false;
        }
        int n = dos_read(job->in, io_buffer, IO_BUFFER_SIZE);
        if (n == 0) break;
        if (n < 0 || dos_write(job->out, io_buffer, unsigned(n)) != n) {
            ok = false;
            break;
        }
    }
    DosFtime stamp;
    if (ok)
        ok = dos_get_ftime(job->in, &stamp) == 0 && dos_set_ftime(job->out, &stamp) == 0 &&
             (!(to_disk || job->old_there) || dos_commit(job->out) == 0);
    dos_close(job->in);
    if (!ok) {
        dos_temp_discard(job->out);
        return 1;
    }
    return 0;
}

// The copy's result from the placing's: a name taken since is the question
// (with nothing agreed yet), anything else a failure.
int placed_result(int err, const CopyJob& job) { return err == 0 ? 0 : err == DOS_EEXIST && !job.old_there ? 2 : 1; }

// Copy to the trash, then delete the source; the copy goes again when the
// source stays. An agreed overwrite holds the older file until the source is
// gone and puts it back when it stays. True when the file has moved.
bool copy_then_delete(FileOpRun* run, const DosIdentity* id, int* copy_result) {
    CopyJob job;
    *copy_result = copy_to_temp(run->source, run->dest, run->overwrite_all, id, true, &job);
    if (*copy_result != 0) return false;
    int older = -1;
    *copy_result = placed_result(dos_temp_place(job.out, job.old_there ? &job.old_id : nullptr, true, &older), job);
    if (*copy_result != 0) return false;
    if (dos_delete(run->source, id) == 0) {
        if (older >= 0) dos_held_release(older);
        return true;
    }
    if (older >= 0)
        dos_held_restore(older);
    else
        dos_delete(run->dest, &job.copy_id);
    return false;
}

// The move by rename; with overwriting, over a file of the destination's name
// in one step, so the older file goes only when the listed one takes its place
// (across file systems the rename fails and the copy replaces it once complete).
bool rename_to_trash(FileOpRun* run, const DosIdentity* id) {
    clear_criterr();
    DosIdentity dst;
    if (run->overwrite_all && dos_path_identity(run->dest, &dst))
        return dos_rename_replace(run->source, run->dest, id, &dst) == 0;
    return dos_rename(run->source, run->dest, id) == 0;
}

int dustmove_step(FileOpRun* run, const FileEntry& e) {
    const DosIdentity* id = entry_identity(e);
    // A read-only file can be neither renamed nor deleted: it never moves, and
    // nothing in the trash is touched for it.
    int attr = dos_get_attributes(run->source);
    if (attr < 0 || (attr & DOS_ATTR_RDONLY)) return FILEOP_NOT_DONE;
    if (rename_to_trash(run, id)) return FILEOP_GONE;
    if (criterr_set()) return FILEOP_NOT_DONE;   // Abort at the drive-error prompt
    int copied;
    if (copy_then_delete(run, id, &copied)) return FILEOP_GONE;
    if (copied == 2 && overwrite_agreed(run)) {
        if (rename_to_trash(run, id)) return FILEOP_GONE;
        if (!criterr_set() && copy_then_delete(run, id, &copied)) return FILEOP_GONE;
    }
    return FILEOP_NOT_DONE;
}

int backup_step(FileOpRun* run, const FileEntry& e) {
    const DosIdentity* id = entry_identity(e);
    int copied = copy_file_keep_time(run->source, run->dest, run->overwrite_all, id);
    if (copied == 0) return FILEOP_KEPT;
    if (copied == 2 && overwrite_agreed(run) && copy_file_keep_time(run->source, run->dest, 1, id) == 0)
        return FILEOP_KEPT;
    return FILEOP_NOT_DONE;
}

int delete_step(FileOpRun* run, const FileEntry& e) {
    return dos_delete(run->source, entry_identity(e)) == 0 ? FILEOP_GONE : FILEOP_NOT_DONE;
}

// Takes display position p out of the order (later positions move up).
void drop_position(int p) {
    int q = p;
    while (q < MAX_ENTRIES && entry_at(q).name[0]) {
        file_entries[q].order = file_entries[q + 1].order;
        ++q;
    }
    if (entry_count > 0) --entry_count;
}

}  // namespace

void fileop_folder_check(char* folder) {
    // Each folder is named once a run; the operations after that fail as usual.
    static char told[2][FILEOP_PATH + 1];
    if (resolve_dir_option(folder) != DIR_OPTION_MISSING) return;
    char (&last)[FILEOP_PATH + 1] = told[folder == dust_path ? 0 : 1];
    if (std::strncmp(last, folder, FILEOP_PATH) == 0) return;
    size_t n = strnlen(folder, FILEOP_PATH);
    std::memcpy(last, folder, n);
    last[n] = 0;
    text_fill(MESSAGE_COL, 0, ATTR_MESSAGE, ' ', MESSAGE_CELLS);
    text_format(MESSAGE_COL, 0, ATTR_MESSAGE, FOLDER_MISSING_TEXT, folder);
    fileop_beep();
    key_choose("", DISMISS_KEYS);
}

namespace {

// Preparation of the operation; false when the run ends here (the message row
// is put back by the caller).
bool prepare(uint16_t code, FileOpRun* run) {
    const char* prefix = dir_path;
    switch (code) {
    case FILEOP_DUSTMOVE:
    case FILEOP_BACKUP: {
        bool trash = code == FILEOP_DUSTMOVE;
        prefix = trash ? dust_path : backup_path;
        if (!prefix[0]) {
            fileop_message(trash ? TRASH_OFF_TEXT : BACKUP_OFF_TEXT);
            fileop_beep();
            key_choose("", DISMISS_KEYS);
            return false;
        }
        fileop_folder_check(trash ? dust_path : backup_path);
        fileop_message(trash ? TRASH_BUSY_TEXT : BACKUP_BUSY_TEXT);
        break;
    }
    case FILEOP_DELETE:
        text_fill(MESSAGE_COL, 0, ATTR_MESSAGE, ' ', MESSAGE_CELLS);
        text_format(MESSAGE_COL, 0, ATTR_MESSAGE, DELETE_ASK_TEXT, int(marked_count));
        fileop_beep();
        if (key_choose(YES_KEYS, DISMISS_KEYS) == KEY_NONE) return false;
        break;
    case FILEOP_LHA_A:
        if (!pack_prepare(run)) return false;
        break;
    default:
        break;
    }
    size_t n = strnlen(prefix, FILEOP_PATH - 1);
    std::memcpy(run->dest, prefix, n);
    run->dest[n] = 0;
    run->dest_prefix = int(n);
    return true;
}

// The per-file step; the steps of this module count their failures here, those
// of rename, comment and packing themselves.
int run_step(uint16_t code, FileOpRun* run, FileEntry& e) {
    int r = FILEOP_NOT_DONE;
    switch (code) {
    case FILEOP_DUSTMOVE:
        r = dustmove_step(run, e);
        break;
    case FILEOP_BACKUP:
        r = backup_step(run, e);
        break;
    case FILEOP_DELETE:
        r = delete_step(run, e);
        break;
    case FILEOP_RENAME:
        return rename_step(run, e);
    case FILEOP_COMMENT:
        return comment_step(run, e);
    case FILEOP_LHA_A:
        return pack_step(run, e);
    default:
        break;
    }
    if (r == FILEOP_NOT_DONE) ++run->failures;
    return r;
}

void show_result(uint16_t code, const FileOpRun& run, uint16_t not_done) {
    text_fill(MESSAGE_COL, 0, ATTR_MESSAGE, ' ', MESSAGE_CELLS);
    for (const ResultText& r : RESULT_TEXTS) {
        if (r.code != code) continue;
        if (run.failures == 0)
            text_format(MESSAGE_COL, 0, ATTR_MESSAGE, r.done, int(run.total));
        else if (code == FILEOP_RENAME && marked_count == 0)
            text_put(MESSAGE_COL, 0, ATTR_MESSAGE, RENAME_DIR_CANCELLED_TEXT);
        else
            text_format(MESSAGE_COL, 0, ATTR_MESSAGE, r.failed, int(not_done), int(run.total));
    }
}

}  // namespace

void fileop_message(const char* text) {
    text_fill(MESSAGE_COL, 0, ATTR_MESSAGE, ' ', MESSAGE_CELLS);
    text_put(MESSAGE_COL, 0, ATTR_MESSAGE, text);
}

void fileop_beep() { text_put_char(0, 0, 0, 0x07); }

const DosIdentity* entry_identity(const FileEntry& e) {
    static DosIdentity id;
    if (e.dev == 0 && e.ino == 0) return nullptr;   // a record not made by a scan
    id = DosIdentity{e.dev, e.ino};
    // A file must also be as the list shows it; a folder's time changes with
    // its contents, so for a folder the device and inode are the check.
    id.stamped = !(e.attr & 0x10);
    id.size = e.size;
    id.date = e.date;
    id.time = e.time;
    return &id;
}

int copy_file_keep_time(const char* source, const char* dest, int overwrite, const DosIdentity* expect,
                        DosIdentity* made) {
    // Written under a temporary name and renamed into place only when
    // complete, so no name ever stands for half a file. A copy that a move
    // deletes the source after (its identity is asked for) or that takes an
    // older file's place counts only once it is on the disk.
    CopyJob job;
    int r = copy_to_temp(source, dest, overwrite, expect, made != nullptr, &job);
    if (r != 0) return r;
    r = placed_result(dos_temp_place(job.out, job.old_there ? &job.old_id : nullptr, made != nullptr || job.old_there,
                                     nullptr),
                      job);
    if (r == 0 && made) *made = job.copy_id;
    return r;
}

void run_file_operation(uint16_t code) {
    // Inside an archive only the backup copies out; nothing there is changed,
    // and nothing is moved into one from the trash.
    if (code != FILEOP_BACKUP && (archive_inside(dir_path) || (code == FILEOP_DUSTMOVE && archive_inside(dust_path)))) {
        uint8_t saved[4 + 3 * MESSAGE_CELLS];
        text_save_rect(MESSAGE_COL, 0, MESSAGE_COL + MESSAGE_CELLS - 1, 0, 0, saved);
        fileop_message(ARCHIVE_LOCKED_TEXT);
        fileop_beep();
        key_choose("", DISMISS_KEYS);
        text_restore_rect(saved);
        return;
    }
    if (marked_count == 0) {
        list_screen(0, code == FILEOP_RENAME ? uint16_t(LS_TOGGLE_MARK | LS_MARK_DIRS) : LS_TOGGLE_MARK);
        if (marked_count == 0) return;
    }
    uint8_t saved_row[4 + 3 * MESSAGE_CELLS];
    text_save_rect(MESSAGE_COL, 0, MESSAGE_COL + MESSAGE_CELLS - 1, 0, 0, saved_row);

    FileOpRun run;
    std::memset(&run, 0, sizeof run);
    run.ask_overwrite = 1;
    run.redraw = code != FILEOP_LHA_A;
    if (!prepare(code, &run)) {
        text_restore_rect(saved_row);
        return;
    }

    char prefix[FILEOP_PATH];
    std::memcpy(prefix, run.dest, size_t(run.dest_prefix) + 1);
    run.total = marked_count;
    for (int p = 0; p < MAX_ENTRIES && entry_at(p).name[0];) {
        FileEntry& e = entry_at(p);
        if (!(e.flags & 1)) {
            ++p;
            continue;
        }
        int result = FILEOP_NOT_DONE;
        if (join_path(run.source, dir_path, e.name) && join_path(run.dest, prefix, e.name))
            result = run_step(code, &run, e);
        else
            ++run.failures;   // a path that does not fit is never cut short
        if (result == FILEOP_GONE) {
            e.flags &= uint16_t(~1u);
            --marked_count;
            drop_position(p);
        } else {
            if (result == FILEOP_KEPT) {
                e.flags &= uint16_t(~1u);
                --marked_count;
            }
            ++p;
        }
        if (run.redraw) list_screen(0, LS_REDRAW | LS_RESET);
    }

    uint16_t not_done = marked_count;
    if (code == FILEOP_LHA_A) {
        not_done = run.failures;
        pack_finish(&run);
    }
    show_result(code, run, not_done);
    fileop_beep();
    key_choose("", DISMISS_KEYS);
    list_screen(0, LS_REDRAW | LS_PREVIEW | LS_RESET);
}
