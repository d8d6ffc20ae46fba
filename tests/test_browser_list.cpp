// The file list: cursor and page moves as a table, marks, and the rows that
// draw_list writes (attributes of every kind of row, size, time, path, trash).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "display/mouse.h"
#include "platform/pc98/pc98.h"

namespace {

// count entries: two directories first, then files F002.JWC, F003.JWC, ...
void make_list(int count) {
    for (int i = 0; i < count; ++i) {
        FileEntry& e = file_entries[i];
        std::memset(&e, 0, sizeof e);
        e.order = uint16_t(i);
        char name[16];
        if (i < 2) {
            std::snprintf(name, sizeof name, "D%d", i);
            e.attr = 0x10;
        } else {
            std::snprintf(name, sizeof name, "F%03d.JWC", i);
        }
        pad_name(e.name, name);
    }
    std::memset(&file_entries[count], 0, sizeof file_entries[count]);
    file_entries[count].order = uint16_t(count);
    // Stale records behind the end marker must never be reached.
    for (int i = count + 1; i <= MAX_ENTRIES; ++i) {
        std::memset(&file_entries[i], 0, sizeof file_entries[i]);
        file_entries[i].order = uint16_t(i);
        std::strcpy(file_entries[i].name, "STALE   .JWC");
    }
    entry_count = uint16_t(count);
    marked_count = 0;
}

TEST(FileList, Moves) {
    struct Case {
        int count, top, cur;
        int16_t delta;
        uint16_t flags;
        int mouse_row;
        int want_top, want_cur;
    } cases[] = {
        {5, 0, 4, 1, 0, 0, 0, 4},                 // DOWN on the last entry
        {5, 0, 0, -1, 0, 0, 0, 0},                // UP on the first
        {5, 0, 2, 3, 0, 0, 0, 4},                 // RIGHT with two entries left
        {30, 0, 11, 3, 0, 0, 2, 12},              // RIGHT on row 11 of a full page
        {30, 3, 0, -1, 0, 0, 2, 0},               // UP on row 0 scrolls
        {30, 3, 1, -3, 0, 0, 1, 0},               // LEFT past row 0
        {30, 1, 1, -3, 0, 0, 0, 0},
        {10, 0, 2, 13, LS_PAGE, 0, 0, 9},         // ROLLUP, end on the next page
        {30, 0, 5, 13, LS_PAGE, 0, 13, 5},        // ROLLUP, long list
        {30, 13, 5, 13, LS_PAGE, 0, 17, 5},       // never past the last full page
        {30, 17, 5, 13, LS_PAGE, 0, 17, 12},      // on the last page: to the last entry
        {30, 0, 7, -13, LS_PAGE, 0, 0, 0},        // ROLLDOWN on the first page
        {30, 17, 5, -13, LS_PAGE, 0, 4, 5},       // ROLLDOWN on a later page
        {30, 5, 5, -13, LS_PAGE, 0, 0, 5},
        {30, 17, 5, -999, 0, 0, 0, 0},            // first entry after a rescan
        {5, 0, 5, 0, LS_RESET, 0, 0, 4},          // the entry under the cursor left
        {5, 0, 8, 0, LS_RESET, 0, 0, 4},          // cursor beyond the end marker
        {20, 8, 12, 0, LS_RESET, 0, 8, 11},
        {5, 0, 5, -999, LS_RESET, 0, 0, 0},
        {5, 0, 3, 0, LS_RESET, 0, 0, 3},          // on an entry: no correction
        {0, 0, 0, 0, LS_RESET, 0, 0, 0},          // empty list
        {0, 0, 0, 1, 0, 0, 0, 0},
        {0, 0, 0, 3, 0, 0, 0, 0},
        {0, 0, 0, 13, LS_PAGE, 0, 0, 0},
        {0, 0, 0, -13, LS_PAGE, 0, 0, 0},
        {0, 0, 0, 0, LS_MOUSE, 15, 0, 0},
        {30, 5, 0, 0, LS_MOUSE, 4, 0, 0},         // far above the list: top clamps at 0
        {30, 5, 0, 0, LS_MOUSE, 7, 3, 0},         // two rows above: scroll up two
        {30, 0, 0, 0, LS_MOUSE, 23, 2, 12},       // two rows below: scroll down two
        {30, 0, 0, 0, LS_MOUSE, 12, 0, 3},
        {5, 0, 0, 0, LS_MOUSE, 20, 0, 4},         // below a short list: its last entry
        {20, 5, 0, 0, LS_MOUSE, 20, 5, 11},
        {20, 10, 0, 0, LS_MOUSE, 20, 8, 11},      // last entry under the pointer's row
    };
    for (const Case& c : cases) {
        make_list(c.count);
        list_top = int16_t(c.top);
        list_cursor = int16_t(c.cur);
        mouse_state.row = int16_t(c.mouse_row);
        list_screen(c.delta, c.flags);
        EXPECT_EQ(list_top, c.want_top) << "count " << c.count << " top " << c.top << " cur " << c.cur
                                        << " delta " << c.delta << " flags " << c.flags;
        EXPECT_EQ(list_cursor, c.want_cur) << "count " << c.count << " top " << c.top << " cur " << c.cur
                                           << " delta " << c.delta << " flags " << c.flags;
    }
}

TEST(FileList, Marks) {
    make_list(6);
    list_top = 0;
    list_cursor = 0;
    list_screen(1, LS_TOGGLE_MARK);   // SPACE on a directory: no mark, down
    EXPECT_EQ(entry_at(0).flags, 0);
    EXPECT_EQ(list_cursor, 1);
    list_cursor = 2;
    list_screen(1, LS_TOGGLE_MARK);   // on a file: marked, down
    EXPECT_EQ(entry_at(2).flags, 1);
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(list_cursor, 3);
    list_cursor = 2;
    list_screen(1, LS_TOGGLE_MARK);   // again: unmarked
    EXPECT_EQ(entry_at(2).flags, 0);
    EXPECT_EQ(marked_count, 0);
    list_cursor = 0;
    list_screen(0, LS_TOGGLE_MARK | LS_MARK_DIRS);   // directories with LS_MARK_DIRS
    EXPECT_EQ(entry_at(0).flags, 1);
    EXPECT_EQ(marked_count, 1);
    EXPECT_EQ(list_cursor, 0);
    list_cursor = 6;   // the end marker cannot be marked
    list_screen(0, LS_TOGGLE_MARK);
    EXPECT_EQ(file_entries[6].flags, 0);
    EXPECT_EQ(marked_count, 1);
    // The mouse marks the entry reached, not the one left.
    list_cursor = 0;
    mouse_state.row = 9 + 4;
    list_screen(0, LS_MOUSE | LS_TOGGLE_MARK);
    EXPECT_EQ(list_cursor, 4);
    EXPECT_EQ(entry_at(4).flags, 1);
    EXPECT_EQ(entry_at(0).flags, 1);
    EXPECT_EQ(marked_count, 2);
}

uint8_t attr_at(int col, int row) { return pc98_text_attr(row * 80 + col); }
std::string text_at(int col, int row, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char(pc98_text_code(row * 80 + col + i) & 0xFF));
    return s;
}

TEST(FileList, DrawListRows) {
    make_list(6);   // D0, D1, F002.JWC .. F005.JWC
    std::strcpy(file_entries[3].name, "F003    .BAK");
    std::strcpy(file_entries[4].name, "F004    .LZH");
    file_entries[5].flags = 1;   // F005.JWC marked
    file_entries[2].size = 123456;
    file_entries[2].date = uint16_t((17 << 9) | (3 << 5) | 9);   // 1997-03-09
    file_entries[2].time = uint16_t((8 << 11) | (5 << 5));       // 8:05
    std::strcpy(dir_path, "C:\\DATA\\");
    trash_view = 0;
    ext_attr[0] = 0xC1;
    ext_attr[2] = 0x61;
    ext_attr[3] = 0xA1;
    std::memset(g_pc98.text_vram, 0, sizeof g_pc98.text_vram);
    draw_list(0, 2);

    EXPECT_EQ(text_at(0, 9, 13), ">D0          ");
    EXPECT_EQ(attr_at(0, 9), 0xA1);
    EXPECT_EQ(attr_at(1, 9), 0xA1);
    EXPECT_EQ(attr_at(10, 9), 0xA1);
    // Cursor row on a plain file: visible + reverse over the name and class colours.
    EXPECT_EQ(text_at(0, 11, 13), " F002    .JWC");
    EXPECT_EQ(attr_at(0, 11), 0xE1);
    EXPECT_EQ(attr_at(1, 11), 0xE5);
    EXPECT_EQ(attr_at(10, 11), 0xC5);
    EXPECT_EQ(attr_at(10, 12), 0x61);   // BAK
    EXPECT_EQ(attr_at(10, 13), 0xA1);   // LZH
    EXPECT_EQ(attr_at(1, 13), 0xE1);
    // Marked file.
    EXPECT_EQ(attr_at(0, 14), 0xC1);
    EXPECT_EQ(attr_at(1, 14), 0xC5);
    EXPECT_EQ(attr_at(10, 14), 0xC5);
    // Below the last entry: 13 blanks in E1h; stale records are not shown.
    for (int row = 15; row <= 21; ++row) {
        EXPECT_EQ(text_at(0, row, 13), std::string(13, ' ')) << row;
        EXPECT_EQ(attr_at(0, row), 0xE1) << row;
    }
    EXPECT_EQ(text_at(0, 22, 14), "   123456byte ");
    EXPECT_EQ(text_at(0, 23, 14), "97/03/09  8:05");
    EXPECT_EQ(text_at(16, 24, 20), "C:\\DATA\\F002    .JWC");
    EXPECT_EQ(attr_at(16, 24), 0xA1);
    EXPECT_EQ(text_at(66, 1, 14), std::string(14, ' '));

    // Marked file under the cursor, the trash view and a directory cursor.
    draw_list(0, 5);
    EXPECT_EQ(attr_at(1, 14), 0x65);
    EXPECT_EQ(attr_at(10, 14), 0x65);
    draw_list(0, 0);
    EXPECT_EQ(attr_at(1, 9), 0xA5);
    EXPECT_EQ(attr_at(10, 9), 0xA5);
    trash_view = 1;
    draw_list(0, 2);
    EXPECT_EQ(attr_at(1, 12), 0x61);
    EXPECT_EQ(attr_at(1, 11), 0x65);
    EXPECT_EQ(attr_at(66, 1), 0xE7);
    EXPECT_EQ(text_at(66, 1, 1), " ");
    trash_view = 0;
    draw_list(0, 2);
    EXPECT_EQ(text_at(66, 1, 14), std::string(14, ' '));
    EXPECT_EQ(attr_at(66, 1), 0xE1);
}

TEST(FileList, LongPathStaysBetweenTheButtons) {
    make_list(3);
    std::memset(dir_path, 0, sizeof dir_path);
    std::strcpy(dir_path, "C:\\");
    for (int i = 0; i < 10; ++i) std::strcat(dir_path, "LONGNAME\\");
    std::memset(g_pc98.text_vram, 0, sizeof g_pc98.text_vram);
    for (int col = 73; col < 80; ++col) pc98_text_set(24 * 80 + col, '|', 0xE1);
    draw_list(0, 2);
    EXPECT_EQ(text_at(73, 24, 7), "|||||||");
    EXPECT_EQ(text_at(0, 0, 1)[0], 0);   // nothing scrolled
    EXPECT_EQ(text_at(16, 24, 8), "C:\\LONGN");
}

TEST(FileList, PreviewOfADirectorySetsTarget) {
    make_list(4);
    std::strcpy(dir_path, "C:\\DATA\\");
    list_top = 0;
    list_cursor = 0;
    list_screen(1, LS_PREVIEW);
    EXPECT_EQ(current_is_dir, 0x10);
    EXPECT_STREQ(target_path, "C:\\DATA\\D1          ");
    make_list(0);
    list_screen(0, LS_PREVIEW);   // the end marker counts as a directory
    EXPECT_EQ(current_is_dir, 0x10);
    EXPECT_STREQ(target_path, "C:\\DATA\\");
}

}  // namespace
