// Rename of files and folders, the edit of a drawing's two comment lines, and
// packing into an LZH archive with the host's archiver, as per-file steps of
// run_file_operation.
#include "fileops/rename_comment_pack.h"

#include <cstring>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "display/console.h"
#include "display/font_cache.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "display/text_screen.h"
#include "fileops/critical_error.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_archiver.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_format.h"
#include "viewer/preview.h"
#include "viewer/viewer_screen.h"

// The archivers ZEP knows, by the name of the program (after symbolic links):
// the words of the add command that make a DOS-compatible archive (header
// level 1, Shift-JIS names), the backup the archiver leaves of an archive it
// adds to (NAME + suffix), and whether its exit code can be trusted (the
// packaged jlha exits with 0 also when it added nothing; a program of that
// name elsewhere, such as a wrapper, is taken at its word). The last row
// serves every other program.
struct ArchiverWords {
    const char* kind;
    const char* words[4];
    const char* backup_suffix;
    bool exit_code_trusted;
};
constexpr ArchiverWords ARCHIVERS[] = {
    {"jlha", {"a1y", nullptr}, ".bak", false},
    {nullptr, {"a1y", nullptr}, ".bak", true},
};

namespace {

constexpr int RENAME_MAX = 12;
constexpr int RENAME_DIR_COL = 35;
constexpr int RENAME_FILE_COL = 31;
constexpr char RENAME_DIR_TEXT[] = "ディレクトリ名変更：";
constexpr char RENAME_FILE_TEXT[] = "ファイル名変更：";
constexpr char RENAME_DIR_FAILED_TEXT[] = "ディレクトリ名の変更に失敗しました！";
constexpr char RENAME_FILE_FAILED_TEXT[] = "ファイル名の変更に失敗しました！";

constexpr int COMMENT_READ = 104;
constexpr int COMMENT_OFFSET = 40;
constexpr int COMMENT_LINE = 32;
constexpr int COMMENT1_COL = 15;
constexpr int COMMENT2_COL = 47;
constexpr uint16_t ATTR_COMMENT_DONE = 0xE1;
constexpr uint16_t ATTR_CONSOLE_CLEAR = 0xE1;   // the clear leaves blank cells in white
constexpr char SIGNATURE[] = "jw_cad(c)";

constexpr int ARCHIVE_NAME_MAX = 8;
constexpr int ARCHIVE_NAME_COL = 44;
constexpr char ARCHIVE_PROMPT_TEXT[] = "パックファイル名入力(*.lzh)：";
constexpr char ARCHIVE_EXTENSION[] = ".LZH";
constexpr char PACKAGED_PREFIX[] = "/usr/";   // where the distribution installs programs

char archive_path[FILEOP_PATH];

void clear_criterr() { criterr_last[0] = criterr_last[1] = 0; }
bool criterr_set() { return criterr_last[0] != 0 || criterr_last[1] != 0; }

void copy_text(char* dst, const char* src, size_t size) {
    size_t n = strnlen(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = 0;
}

// Letters a-z to upper case; double-byte characters and other bytes stay.
void upper_case(char* s) {
    for (size_t i = 0; s[i]; ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && s[i + 1])
            ++i;
        else if (c >= 'a' && c <= 'z')
            s[i] = char(c - 0x20);
    }
}

// Whether the last part of a name (after a folder part: ..\X, SUB\X) has a dot
// outside its double-byte characters (a 5Ch trail byte is no separator).
bool has_extension(const char* s) {
    bool dot = false;
    for (size_t i = 0; s[i]; ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && s[i + 1])
            ++i;
        else if (c == '\\' || c == '/' || c == ':')
            dot = false;
        else if (c == '.')
            dot = true;
    }
    return dot;
}

const ArchiverWords& archiver_row(const std::string& kind) {
    for (const ArchiverWords& a : ARCHIVERS)
        if (!a.kind || kind == a.kind) return a;
    return ARCHIVERS[0];
}

}  // namespace

int rename_step(FileOpRun* run, FileEntry& e) {
    bool folder = (e.attr & 0x10) != 0;
    char plain[sizeof e.name];
    copy_text(plain, e.name, sizeof plain);
    sjis_remove_blanks(plain, plain);
    // The edit field behind the prefix needs room for the longest name.
    if (run->dest_prefix + RENAME_MAX + 1 > FILEOP_PATH) {
        ++run->failures;
        return FILEOP_NOT_DONE;
    }
    char* field = run->dest + run->dest_prefix;
    std::memset(field, 0, RENAME_MAX + 1);
    std::memcpy(field, plain, strnlen(plain, RENAME_MAX));
    copy_text(run->source, dir_path, sizeof run->source);
    size_t n = std::strlen(run->source);
    copy_text(run->source + n, plain, sizeof run->source - n);

    for (;;) {
        fileop_message(folder ? RENAME_DIR_TEXT : RENAME_FILE_TEXT);
        if (line_edit(folder ? RENAME_DIR_COL : RENAME_FILE_COL, 0, ATTR_FIELD, field, RENAME_MAX) != 0) {
            ++run->failures;
            return folder ? FILEOP_KEPT : FILEOP_NOT_DONE;
        }
        upper_case(field);
        if (std::strcmp(field, plain) == 0) return FILEOP_KEPT;
        if (field[0] && dos_rename(run->source, run->dest, entry_identity(e)) == 0) {
            pad_name(e.name, field);
            return FILEOP_KEPT;
        }
        fileop_message(folder ? RENAME_DIR_FAILED_TEXT : RENAME_FILE_FAILED_TEXT);
        fileop_beep();
        key_get(0);
    }
}

int comment_step(FileOpRun* run, FileEntry& e) {
    const DosIdentity* id = entry_identity(e);
    copy_text(target_path, run->source, PATH_SIZE);
    preview_drawing(0);

    clear_criterr();
    int h = dos_open(run->source, DOS_O_RDONLY);
    DosFtime stamp;
    DosIdentity seen;
    bool ok = h >= 0 && !criterr_set() && dos_get_ftime(h, &stamp) == 0 && dos_identity(h, &seen) &&
              (!id || dos_identity_matches(seen, *id));
    if (h >= 0) dos_close(h);
    if (!ok) {
        ++run->failures;
        return FILEOP_NOT_DONE;
    }

    // From here on the file must stay the one whose time was read.
    clear_criterr();
    h = dos_open_write(run->source, DOS_O_RDWR, &seen);
    if (h < 0 || criterr_set()) {
        if (h >= 0) dos_close(h);
        ++run->failures;
        return FILEOP_NOT_DONE;
    }
    std::memset(io_buffer, 0, COMMENT_READ);
    if (dos_read(h, io_buffer, COMMENT_READ) != COMMENT_READ ||
        std::memcmp(io_buffer, SIGNATURE, sizeof SIGNATURE - 1) != 0) {
        dos_close(h);
        ++run->failures;
        return FILEOP_NOT_DONE;
    }
    char* line1 = reinterpret_cast<char*>(io_buffer + COMMENT_OFFSET);
    char* line2 = line1 + COMMENT_LINE;
    char before[2 * COMMENT_LINE];   // put back when the new lines cannot be written whole
    std::memcpy(before, line1, sizeof before);
    fep_set_conversion(1);
    bool edited = line_edit(COMMENT1_COL, 0, ATTR_FIELD, line1, COMMENT_LINE) == 0;
    if (edited) {
        text_put_field(COMMENT1_COL, 0, ATTR_COMMENT_DONE, line1, COMMENT_LINE);
        edited = line_edit(COMMENT2_COL, 0, ATTR_FIELD, line2, COMMENT_LINE) == 0;
    }
    fep_set_conversion(0);
    if (!edited) {
        dos_close(h);
        ++run->failures;
        return FILEOP_NOT_DONE;
    }
    bool written = dos_seek(h, COMMENT_OFFSET, 0) == COMMENT_OFFSET &&
                   dos_write(h, line1, 2 * COMMENT_LINE) == 2 * COMMENT_LINE;
    if (!written) {
        // A full disk (a file system that allocates on every write) or a
        // failing device may have taken part of the block: the old lines go
        // back, so the drawing never keeps half an edit.
        if (dos_seek(h, COMMENT_OFFSET, 0) == COMMENT_OFFSET) dos_write(h, before, sizeof before);
        dos_set_ftime(h, &stamp);
        dos_close(h);
        ++run->failures;
        return FILEOP_NOT_DONE;
    }
    // The comment is written. A time that cannot be set back, or a file
    // system that refuses the data only at the close, is a failure: the file
    // stays marked and the result says so.
    clear_criterr();
    int set = dos_set_ftime(h, &stamp);
    bool kept = set == 0 && !criterr_set();
    if (dos_close(h) != 0) kept = false;
    if (kept) return FILEOP_KEPT;
    ++run->failures;
    return FILEOP_NOT_DONE;
}

bool pack_prepare(FileOpRun* run) {
    (void)run;
    copy_text(archive_path, dir_path, sizeof archive_path);
    size_t n = std::strlen(archive_path);
    if (n + ARCHIVE_NAME_MAX + sizeof ARCHIVE_EXTENSION > sizeof archive_path) return false;
    char* field = archive_path + n;
    std::memset(field, 0, ARCHIVE_NAME_MAX + 1);
    fileop_message(ARCHIVE_PROMPT_TEXT);
    if (line_edit(ARCHIVE_NAME_COL, 0, ATTR_FIELD, field, ARCHIVE_NAME_MAX) != 0) return false;
    sjis_remove_blanks(field, field);
    if (!field[0]) return false;   // no name: nothing to pack into
    if (!has_extension(field)) std::strcat(field, ARCHIVE_EXTENSION);
    sjis_remove_blanks(archive_path, archive_path);

    criterr_hook_remove();
    text_restore();
    gfx_set_video_mode(GFX_MODE_TEXT, GFX_KEEP_ROWS);
    // The archiver's output starts on a fresh console screen, not over the
    // prompt line and the list.
    text_put_char(0, 0, ATTR_CONSOLE_CLEAR, 0x1A);
    text_set_cursor(0, 0);
    return true;
}

int pack_step(FileOpRun* run, FileEntry& e) {
    (void)e;
    copy_text(target_path, run->source, PATH_SIZE);
    sjis_remove_blanks(run->source, run->source);
    ArchiverCall call;
    std::string real;
    int r = 1;
    if (host_find_archiver(&call.program, &real)) {
        const ArchiverWords& row = archiver_row(real.substr(real.rfind('/') + 1));
        for (const char* w : row.words)
            if (w) call.words.push_back(w);
        call.backup_suffix = row.backup_suffix;
        call.exit_code_trusted = row.exit_code_trusted || real.compare(0, sizeof PACKAGED_PREFIX - 1, PACKAGED_PREFIX) != 0;
        r = host_run_archiver(call, archive_path, run->source);
    }
    if (r == 0) return FILEOP_KEPT;
    ++run->failures;
    return FILEOP_NOT_DONE;
}

void pack_finish(FileOpRun* run) {
    (void)run;
    viewer_setup();
    marked_count = 0;
    sjis_remove_blanks(target_path, target_path);
    scan_directory(0);
    list_screen(0, LS_REDRAW | LS_RESET);
}
