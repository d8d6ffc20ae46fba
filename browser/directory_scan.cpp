// Which directory is listed, and reading it into the entry table.
//
// Only subdirectories and files of the four classes JWC, JWK, BAK and LZH are
// listed; a class whose extension attribute is 0 (-J digit 8 or 9) is hidden.
#include "browser/directory_scan.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"

// Extension classes in the index order of ext_attr.
constexpr char CLASS_EXTENSIONS[4][4] = {"JWC", "JWK", "BAK", "LZH"};
constexpr unsigned SCAN_ATTRIBUTES = DOS_ATTR_DIR;
constexpr char NOTE_UNREADABLE[] = "ﾃﾞｨﾚｸﾄﾘが読めません";
constexpr char NOTE_TOO_MANY[] = "ﾌｧｲﾙが多すぎます (先頭の%d個を表示, 残りは表示しません)";
constexpr char NOTE_TOO_LONG[] = "ﾊﾟｽが長すぎます";
constexpr char NOTE_ARCHIVE_DAMAGED[] = "書庫が壊れています (読めた所までを表示)";
constexpr char NOTE_ARCHIVE_UNREADABLE[] = "書庫が読めません";
constexpr char NOTE_NOT_ARCHIVE[] = "LHAの書庫ではありません (又は壊れています)";

char scan_note[SCAN_NOTE_SIZE];

namespace {

DosFind find_block;   // the one directory search in progress (DOS's transfer area)

void copy_path(char* dst, const char* src) {
    size_t n = strnlen(src, PATH_SIZE - 1);
    std::memmove(dst, src, n);
    dst[n] = 0;
}

// Index of the last single-byte backslash at or after `from`, -1 when none
// (a 5Ch trail byte of a double-byte character is stepped over).
int last_backslash(const char* s, int from) {
    int last = -1;
    for (int i = 0; s[i]; ++i) {
        uint8_t c = uint8_t(s[i]);
        if (sjis_is_lead(c) && s[i + 1]) {
            ++i;
        } else if (c == '\\' && i >= from) {
            last = i;
        }
    }
    return last;
}

// A path that ends in a folder name gets its backslash; a name ending in a
// double-byte character with a 5Ch trail byte does not end in a backslash.
// False when there is no room for it (the path is then left as it was).
bool append_backslash(char* path) {
    int n = int(std::strlen(path));
    if (n > 0 && last_backslash(path, 0) == n - 1) return true;
    if (n >= PATH_SIZE - 1) return false;
    path[n] = '\\';
    path[n + 1] = 0;
    return true;
}

// True when the name has an extension of a class that is shown: at each point
// the rest of the name is compared with the class extensions.
bool listed_class(const char* name) {
    for (int i = 0; name[i]; ++i) {
        uint8_t c = uint8_t(name[i]);
        if (sjis_is_lead(c) && name[i + 1]) {
            ++i;
            continue;
        }
        if (c != '.') continue;
        for (int k = 0; k < 4; ++k)
            if (std::strcmp(name + i + 1, CLASS_EXTENSIONS[k]) == 0 && ext_attr[k] != 0) return true;
    }
    return false;
}

void write_end_marker(int index) {
    FileEntry& e = file_entries[index];
    e.flags = 0;
    e.order = uint16_t(index);
    // The end marker counts as a directory: an empty list clears the drawing area.
    e.attr = 0x10;
    e.date = e.time = 0;
    e.size = 0;
    e.dev = e.ino = 0;
    std::memset(e.name, 0, sizeof e.name);
}

void fill_entry(int index, const DosFind& f) {
    FileEntry& e = file_entries[index];
    e.flags = 0;
    e.order = uint16_t(index);
    e.attr = f.attr & DOS_ATTR_DIR;
    e.date = f.date;
    e.time = f.time;
    e.size = f.size;
    e.dev = f.dev;
    e.ino = f.ino;
    std::memset(e.name, 0, sizeof e.name);
    pad_name(e.name, f.name);
}

// A folder inside an archive (dir_path passes through an .LZH file): its
// entries come from the archive's list, filtered as a folder's are. False for
// every other path.
bool read_archive_folder() {
    if (!archive_inside(dir_path)) return false;
    std::vector<DosFind> found;
    bool damaged = false;
    int r = archive_folder_find(dir_path, &found, &damaged);
    int n = 0;
    bool more = false;
    // Its folders are listed also when it was entered from the trash view:
    // they are the way through it and out of it.
    for (const DosFind& f : found) {
        bool listed = listed_class(f.name) || (f.attr & DOS_ATTR_DIR);
        if (!listed) continue;
        if (n >= MAX_ENTRIES) {
            more = true;
            break;
        }
        fill_entry(n++, f);
    }
    if (r == ARCHIVE_UNREADABLE)
        std::snprintf(scan_note, sizeof scan_note, "%s", NOTE_ARCHIVE_UNREADABLE);
    else if (damaged && found.size() <= 2)   // "." and ".." only: not one member could be read
        std::snprintf(scan_note, sizeof scan_note, "%s", NOTE_NOT_ARCHIVE);
    else if (damaged)
        std::snprintf(scan_note, sizeof scan_note, "%s", NOTE_ARCHIVE_DAMAGED);
    else if (more)
        std::snprintf(scan_note, sizeof scan_note, NOTE_TOO_MANY, MAX_ENTRIES);
    write_end_marker(n);
    entry_count = uint16_t(n);
    sort_entries(n);
    return true;
}

// True when the pattern's folder is a drive's root ("C:\*.*").
bool at_drive_root(const char* pattern) { return last_backslash(pattern, 0) <= 2; }

}  // namespace

int read_entries(const char* pattern, int first_index, unsigned attributes) {
    int n = first_index;
    int err = dos_findfirst(pattern, attributes, &find_block);
    if (err == 0) {
        bool more = false;
        do {
            bool listed = listed_class(find_block.name) ||
                          ((find_block.attr & DOS_ATTR_DIR) && trash_view == 0);
            if (!listed) continue;
            if (n >= MAX_ENTRIES) {
                more = true;
                break;
            }
            fill_entry(n++, find_block);
        } while (dos_findnext(&find_block) == 0);
        if (more) std::snprintf(scan_note, sizeof scan_note, NOTE_TOO_MANY, MAX_ENTRIES);
    } else if (err == DOS_EACCES) {
        // A folder that cannot be read still offers the way out of it.
        std::snprintf(scan_note, sizeof scan_note, "%s", NOTE_UNREADABLE);
        if (!at_drive_root(pattern) && n < MAX_ENTRIES) {
            // The folder's own entry in its parent gives the time shown for it.
            char folder[PATH_SIZE + 4];
            std::snprintf(folder, sizeof folder, "%s", pattern);
            int cut = last_backslash(folder, 0);
            if (cut >= 0) folder[cut] = 0;
            DosFind up{};
            if (dos_findfirst(folder, DOS_ATTR_DIR, &up) != 0) up = DosFind{};
            std::memset(up.name, 0, sizeof up.name);
            std::strcpy(up.name, "..");
            up.attr = DOS_ATTR_DIR;
            up.size = 0;
            up.dev = up.ino = 0;
            fill_entry(n++, up);
        }
    }
    write_end_marker(n);
    entry_count = uint16_t(n);
    return n;
}

void scan_directory(uint16_t mode) {
    scan_note[0] = 0;
    if (target_path[0]) {
        if (!dos_fullpath(dir_path, target_path, PATH_SIZE)) {
            // Unresolvable (drive not mapped or not ready): the path line shows
            // the text as given and the list is empty.
            copy_path(dir_path, target_path);
            write_end_marker(0);
            entry_count = 0;
            return;
        }
    } else {
        dos_getcwd(dir_path, PATH_SIZE);
        mode = 1;   // the working directory is a directory
    }
    if (mode == 1 && !append_backslash(dir_path)) {
        // No room for the backslash: listing the path as it stands would list
        // its parent filtered by the folder's name.
        std::snprintf(scan_note, sizeof scan_note, "%s", NOTE_TOO_LONG);
        write_end_marker(0);
        entry_count = 0;
        return;
    }

    if (read_archive_folder()) return;

    int handle = dos_open(dir_path, DOS_O_RDONLY);
    if (handle >= 0) {
        dos_close(handle);
        int cut = last_backslash(dir_path, 1);
        if (cut >= 0) dir_path[cut + 1] = 0;
    }

    char pattern[PATH_SIZE + 4];
    std::snprintf(pattern, sizeof pattern, "%s*.*", dir_path);
    int count = read_entries(pattern, 0, SCAN_ATTRIBUTES);
    sort_entries(count);
}

void enter_directory(char* path) {
    int last = -1, before = -1, count = 0;
    for (int i = 0; path[i]; ++i) {
        uint8_t c = uint8_t(path[i]);
        if (sjis_is_lead(c) && path[i + 1]) {
            ++i;
        } else if (c == '\\') {
            before = last;
            last = i;
            ++count;
        }
    }
    // Leaving an archive's top by "..": the cursor goes back onto the archive.
    char archive_name[sizeof(FileEntry::name)] = {};
    if (count > 0 && path[last + 1] == '.' && path[last + 2] == '.') {
        std::string archive, rest;
        std::string folder(path, size_t(last + 1));
        if (archive_split(folder.c_str(), &archive, &rest) && rest.empty()) {
            int cut = last_backslash(archive.c_str(), 0);
            std::string name = archive.substr(size_t(cut + 1));
            char plain[PATH_SIZE];
            sjis_remove_blanks(plain, name.c_str());
            if (std::strlen(plain) <= 12) pad_name(archive_name, plain);
        }
    }
    if (count > 0 && path[last + 1] == '.') {
        if (path[last + 2] == '.') {
            // "..": up one level; the root keeps its backslash.
            int at = count >= 2 ? before : last;
            if (count >= 3)
                path[at] = 0;
            else
                path[at + 1] = 0;
        } else {
            path[last] = 0;   // ".": the same directory again
        }
    }
    sjis_remove_blanks(path, path);   // the list form's blanks
    if (path != target_path) copy_path(target_path, path);
    scan_directory(1);
    int at = 0;
    if (archive_name[0]) {
        for (int p = 0; p < MAX_ENTRIES && entry_at(p).name[0]; ++p) {
            if (std::strcmp(entry_at(p).name, archive_name) == 0 && !(entry_at(p).attr & DOS_ATTR_DIR)) {
                at = p;
                break;
            }
        }
    }
    if (at > 0) {
        list_screen(-999, 0);
        list_screen(int16_t(at), LS_REDRAW | LS_PREVIEW);
    } else {
        list_screen(-999, LS_REDRAW | LS_PREVIEW);
    }
}
