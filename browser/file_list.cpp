// The file list screen: cursor, marks, redraw and the preview of the entry
// under the cursor.
//
// Thirteen list rows (text rows 9-21) show the page that starts at display
// position list_top; the cursor stands on row list_cursor of it. Rows 22 and 23
// show the size and time of the entry under the cursor, row 24 the path.
#include "browser/file_list.h"

#include <cstdio>
#include <cstring>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "core/options.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "platform/dos/sjis.h"
#include "viewer/preview.h"
#include "viewer/viewer_screen.h"

constexpr int LIST_FIRST_ROW = 9;
constexpr int LIST_LAST_CURSOR = LIST_ROWS - 1;
constexpr int SIZE_ROW = 22;
constexpr int TIME_ROW = 23;
constexpr int PATH_ROW = 24;
constexpr int PATH_COL = 16;
constexpr int PATH_CELLS = 57;
constexpr int NAME_CELLS = 9;     // base name and point
constexpr int EXT_CELLS = 3;
constexpr int LIST_NAME_COLS = 12;
constexpr int RESET_BELOW = -990;  // a delta below this goes to the first entry
constexpr int INFO_CELLS = 14;     // the size and the time fields of rows 22 and 23
constexpr int NOTE_COL = 15;       // the message row's field
constexpr uint16_t ATTR_NOTE = 0xC1;

constexpr uint16_t ATTR_PLAIN = 0xE1;
constexpr uint16_t ATTR_DIR = 0xA1;
constexpr uint16_t ATTR_MARKED = 0xC5;
constexpr uint16_t ATTR_MARKED_CURSOR = 0x65;
constexpr uint16_t ATTR_MARKED_COL0 = 0xC1;
constexpr uint16_t ATTR_TRASH_NAME = 0x61;
constexpr uint16_t ATTR_PATH = 0xA1;
constexpr uint16_t ATTR_TRASH_LABEL = 0xE7;
constexpr uint16_t ATTR_CURSOR_BITS = 0x05;   // visible + reverse

// Extension of the list form -> index into ext_attr.
struct ExtClass {
    char ext[4];
    int index;
};
constexpr ExtClass EXT_CLASSES[] = {{"BAK", 2}, {"JWC", 0}, {"JWK", 1}, {"LZH", 3}};

constexpr char TRASH_LABEL[] = " ゴミ箱閲覧中 ";

int16_t list_top;
int16_t list_cursor;
uint16_t current_is_dir;

namespace {

// Display position of the end marker: every walk of the list stops there.
int list_end() {
    int p = 0;
    while (p < MAX_ENTRIES && entry_at(p).name[0]) ++p;
    return p;
}

bool is_dir(const FileEntry& e) { return e.attr & 0x10; }

void toggle_mark(int pos, int end, uint16_t flags) {
    if (pos < 0 || pos >= end) return;
    FileEntry& e = entry_at(pos);
    if (is_dir(e) && !(flags & LS_MARK_DIRS)) return;
    e.flags ^= 1;
    if (e.flags & 1)
        ++marked_count;
    else
        --marked_count;
}

uint16_t extension_attr(const char* name) {
    for (const ExtClass& c : EXT_CLASSES)
        if (std::memcmp(name + 9, c.ext, 3) == 0) return ext_attr[c.index];
    return ATTR_PLAIN;
}

// Cells a Shift-JIS string takes on the text screen.
int text_cells(const char* s) {
    int cells = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        if ((*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC)) {
            if (!p[1]) break;
            uint16_t code = uint16_t(*p << 8 | p[1]);
            cells += (code >= 0x853F && code <= 0x869E) ? 1 : 2;
            ++p;
        } else {
            ++cells;
        }
    }
    return cells;
}

// The path of an entry: the listed directory and the list-form name; when that
// does not fit, the name without its blanks (the same file); when that does not
// fit either, nothing (the entry cannot be opened), never a shortened path that
// could name another file. False in that last case.
bool set_target_from(const FileEntry& e) {
    if (std::snprintf(target_path, PATH_SIZE, "%s%s", dir_path, e.name) < PATH_SIZE) return true;
    char compact[sizeof e.name];
    sjis_remove_blanks(compact, e.name);
    if (std::snprintf(target_path, PATH_SIZE, "%s%s", dir_path, compact) < PATH_SIZE) return true;
    target_path[0] = 0;
    return false;
}

// A directory under the cursor: an empty drawing area, message row and panel.
void show_directory() {
    clear_drawing_area();
    text_fill(15, 0, ATTR_PLAIN, ' ', 65);
    panel_placeholders();
}

}  // namespace

void list_screen(int16_t delta_in, uint16_t flags) {
    int delta = delta_in;
    int top = list_top;
    int cur = list_cursor;
    const int end = list_end();

    if (!(flags & LS_MOUSE) && (flags & LS_TOGGLE_MARK)) toggle_mark(top + cur, end, flags);

    if (flags & LS_RESET) {
        // A cursor on (or, after entries left, beyond) the end marker comes back
        // onto the last entry.
        int p = top + cur;
        if (p >= 0 && end <= p) delta += (end - 1) - p;
    }

    if (flags & LS_MOUSE) {
        int r = mouse_state.row - LIST_FIRST_ROW;
        if (r < 0) {
            top += r;
            cur = 0;
        } else if (r > LIST_LAST_CURSOR) {
            top += r - LIST_LAST_CURSOR;
            cur = LIST_LAST_CURSOR;
        } else {
            cur = r;
        }
        if (top < 0) {
            top = 0;
        } else if (top + cur >= end) {
            // Below the last entry: the last entry comes under the pointer's row
            // when the list is long enough, else the cursor goes onto it.
            top = end - cur - 1;
            if (top < 0) {
                cur = end > 0 ? end - 1 : 0;
                top = 0;
            }
        }
        if (flags & LS_TOGGLE_MARK) toggle_mark(top + cur, end, flags);
    } else if (delta < RESET_BELOW) {
        top = 0;
        cur = 0;
    } else if (delta < 0) {
        if (flags & LS_PAGE) {
            if (top == 0) {
                cur = 0;
            } else {
                top += delta;
                if (top < 0) top = 0;
            }
        } else {
            cur += delta;
            if (cur < 0) {
                top += cur;
                if (top < 0) top = 0;
                cur = 0;
            }
        }
    } else if (delta > 0) {
        if (flags & LS_PAGE) {
            if (end <= top + LIST_ROWS) {
                // The end of the list is on the next page: go to the last entry.
                cur = end - top - 1;
                if (cur < 0) cur = 0;
            } else {
                for (int n = 0; n < delta && top + LIST_ROWS < end; ++n) ++top;
            }
        } else {
            for (int n = 0; n < delta && top + cur + 1 < end; ++n) ++cur;
            if (cur > LIST_LAST_CURSOR) {
                top += cur - LIST_LAST_CURSOR;
                cur = LIST_LAST_CURSOR;
            }
        }
    }

    list_top = int16_t(top);
    list_cursor = int16_t(cur);
    // The mouse handler tells a press on an entry from one on an empty row below.
    int shown = end - top;
    gesture_state.list_rows = int16_t(shown < 0 ? 0 : shown > LIST_LAST_CURSOR + 1 ? LIST_LAST_CURSOR + 1 : shown);

    if (flags & LS_REDRAW) draw_list(top, cur);

    if (flags & LS_PREVIEW) {
        // A cursor left beyond the end marker previews the end marker.
        const FileEntry& e = entry_at(top + cur < end ? top + cur : end);
        current_is_dir = e.name[0] ? e.attr : 0x10;
        if (!set_target_from(e)) current_is_dir = 0;   // previewed as a file that cannot be opened
        if (current_is_dir & 0x10)
            show_directory();
        else
            preview_drawing((flags & LS_KEEP_VIEW) ? 1 : 0);
        // What the scan has to say stays in view over a directory (there is no
        // comment to show there) and on the first preview after the scan.
        if (scan_note[0] && ((current_is_dir & 0x10) || (flags & LS_RESET) || delta_in < RESET_BELOW))
            text_put(NOTE_COL, 0, ATTR_NOTE, scan_note);
    }
}

void draw_list(int top, int cursor) {
    const int end = list_end();

    // Path line: the listed directory and the name under the cursor, kept
    // within the 57 cells between the buttons.
    text_fill(PATH_COL, PATH_ROW, ATTR_PLAIN, ' ', PATH_CELLS);
    int path_cells = text_cells(dir_path);
    if (path_cells > PATH_CELLS) path_cells = PATH_CELLS;
    text_put_field(PATH_COL, PATH_ROW, ATTR_PATH, dir_path, path_cells);
    int name_cells = PATH_CELLS - path_cells;
    if (name_cells > LIST_NAME_COLS) name_cells = LIST_NAME_COLS;
    if (name_cells > 0 && top + cursor < end)
        text_put_field(PATH_COL + path_cells, PATH_ROW, ATTR_PATH, entry_at(top + cursor).name, name_cells);

    if (trash_view)
        text_put(66, 1, ATTR_TRASH_LABEL, TRASH_LABEL);
    else
        text_fill(66, 1, ATTR_PLAIN, ' ', 14);

    if (top + cursor >= end) {
        // Nothing under the cursor: no size or time left from an earlier entry.
        text_fill(0, SIZE_ROW, ATTR_PLAIN, ' ', INFO_CELLS);
        text_fill(0, TIME_ROW, ATTR_PLAIN, ' ', INFO_CELLS);
    }
    int pos = top;
    for (int i = 0; i < LIST_ROWS; ++i) {
        int row = LIST_FIRST_ROW + i;
        if (pos >= end) {
            text_fill(0, row, ATTR_PLAIN, ' ', 13);
            continue;
        }
        const FileEntry& e = entry_at(pos++);
        uint16_t col0_attr, name_attr, ext_attr_here;
        if (is_dir(e)) {
            col0_attr = name_attr = ext_attr_here = ATTR_DIR;
        } else if (e.flags & 1) {
            col0_attr = ATTR_MARKED_COL0;
            name_attr = ext_attr_here = ATTR_MARKED;
        } else {
            col0_attr = ATTR_PLAIN;
            name_attr = trash_view ? ATTR_TRASH_NAME : ATTR_PLAIN;
            ext_attr_here = extension_attr(e.name);
        }
        text_put_char(0, row, col0_attr, is_dir(e) ? '>' : ' ');
        if (i == cursor) {
            text_printf(0, SIZE_ROW, ATTR_PLAIN, "%9ldbyte ", long(e.size));
            text_printf(0, TIME_ROW, ATTR_PLAIN, "%02d/%02d/%02d %2d:%02d",
                        ((e.date >> 9) + 80) % 100, (e.date >> 5) & 15, e.date & 31,
                        e.time >> 11, (e.time >> 5) & 63);
            if (!is_dir(e) && (e.flags & 1)) {
                name_attr = ext_attr_here = ATTR_MARKED_CURSOR;
            } else {
                name_attr |= ATTR_CURSOR_BITS;
                ext_attr_here |= ATTR_CURSOR_BITS;
            }
        }
        text_put_field(1, row, name_attr, e.name, NAME_CELLS);
        text_put_field(1 + NAME_CELLS, row, ext_attr_here, e.name + NAME_CELLS, EXT_CELLS);
    }
}
