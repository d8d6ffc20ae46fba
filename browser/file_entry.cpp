// The file-entry table, its display order and the list-form names.
//
// The records stay where the scan put them; only their `order` fields are
// rearranged, so that display position k shows record file_entries[k].order.
// The record after the last entry is the end marker (empty name).
#include "browser/file_entry.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/sjis.h"

constexpr char DOT_FORM[] = ".           ";
constexpr char DOTDOT_FORM[] = "..          ";
constexpr int LIST_NAME_COLS = 12;   // 8 base + point + 3 extension
constexpr int POINT_COL = 8;

FileEntry file_entries[MAX_ENTRIES + 1];
uint16_t entry_count;
uint16_t marked_count;
uint16_t trash_view;
char dir_path[260];

char* pad_name(char* out, const char* name) {
    if (name[0] == '.') {
        std::memcpy(out, name[1] == '.' ? DOTDOT_FORM : DOT_FORM, LIST_NAME_COLS + 1);
        return out;
    }
    enum { COPYING, AFTER_POINT, AFTER_END } state = COPYING;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
    int col = 0;
    while (col < LIST_NAME_COLS) {
        if (state == COPYING) {
            uint8_t c = *p;
            if (c == 0) {
                state = AFTER_END;
            } else if (c == '.') {
                state = AFTER_POINT;
                ++p;
            } else if (sjis_is_lead(c) && p[1]) {
                out[col++] = char(*p++);
                out[col++] = char(*p++);
            } else {
                out[col++] = char(*p++);
            }
        } else if (state == AFTER_POINT && col == POINT_COL) {
            out[col++] = '.';
            state = COPYING;
        } else {
            out[col++] = ' ';
        }
    }
    out[col] = 0;
    return out;
}

namespace {

// True when record b must be shown before record a.
bool comes_first(const FileEntry& a, const FileEntry& b) {
    bool a_dir = a.attr & 0x10, b_dir = b.attr & 0x10;
    if (a_dir != b_dir) return b_dir;
    // The point and extension (or blanks) first, then the blank-filled base name.
    int c = std::strcmp(a.name + POINT_COL, b.name + POINT_COL);   // compares as unsigned bytes
    if (c != 0) return c > 0;
    return std::memcmp(a.name, b.name, POINT_COL) > 0;
}

}  // namespace

void sort_entries(int count) {
    // A stable sort of the display positions gives what passes of adjacent
    // exchanges would, in n log n for the large folders.
    static uint16_t positions[MAX_ENTRIES];
    if (count > MAX_ENTRIES) count = MAX_ENTRIES;
    for (int k = 0; k < count; ++k) positions[k] = file_entries[k].order;
    std::stable_sort(positions, positions + count, [](uint16_t x, uint16_t y) {
        return comes_first(file_entries[y], file_entries[x]);
    });
    for (int k = 0; k < count; ++k) file_entries[k].order = positions[k];
}
