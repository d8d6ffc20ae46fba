// The help screen: the keys of the commands as bound now, the mouse actions
// and the words of the command line, over the drawing area (columns 15-79 of
// rows 0-23). It stays until a key is pressed.
#include "core/help.h"

#include <cstring>

#include "core/config_keys.h"
#include "core/options.h"
#include "display/keyboard.h"
#include "display/text_screen.h"
#include "viewer/preview.h"

// Fills a table of fixed screen lines with the key names held in command_bindings at the moment of
// the call, so keys rebound by the configuration show up without any change here. show_help blanks
// the page, puts out each table line, then lists argv underneath and waits in key_choose. Nothing
// that stood on the page before is saved. The caller has to draw it again, as command_loop does
// with a list call for redraw and preview.
constexpr int HELP_NONE = -1;        // no argument
// Both special values are negative because zero and up are rows of command_bindings.
constexpr int HELP_LAYER_KEY = -2;   // the key of the layer option

struct HelpLine {
    int col, row;
    uint16_t attr;
    const char* text;   // with %s: one key name per argument
    // The first element alone decides how the line is shown: HELP_NONE there puts the text out as
    // it stands. In such rows the elements left out are 0, which is CMD_FILESELECT, but they are
    // never looked at.
    int args[6];
};

constexpr char HELP_TITLE[] = "ＺＥＰ  Ver0.35s";
constexpr uint16_t ATTR_PAGE = 0xE1;
constexpr uint16_t ATTR_ARGS = 0xA1;

constexpr HelpLine HELP_LINES[] = {
    {29, 2, 0xE5, " ≡≡ キーボード操作説明 ≡≡ ", {HELP_NONE}},
    {16, 3, 0xC1, "ﾌｧｲﾙ選択        : %s,%s,%s,%s,%s,%s", {CMD_FILESELECT_UP, CMD_FILESELECT_DOWN, CMD_FILESELECT_LEFT, CMD_FILESELECT_RIGHT, CMD_FILESELECT_PAGEUP, CMD_FILESELECT_PAGEDOWN}},
    {16, 4, 0xC1, "ﾌｧｲﾙ指定        : %s,%s", {CMD_FILESELECT, CMD_ALLFILESELECT, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 5, 0xC1, "ﾌｧｲﾙをﾊﾞｯｸｱｯﾌﾟ  : %s", {CMD_FILE_BACKUP, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 6, 0xC1, "ﾌｧｲﾙをゴミ箱へ  : %s", {CMD_FILE_DUSTMOVE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 7, 0xC1, "ﾌｧｲﾙを削除する  : %s", {CMD_FILE_DELETE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 8, 0xC1, "ﾌｧｲﾙをﾘﾈｰﾑする  : %s", {CMD_FILE_RENAME, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 9, 0xC1, "図面のｺﾒﾝﾄ編集  : %s", {CMD_FILE_COMMENT, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {16, 10, 0xC1, "ﾌｧｲﾙを圧縮する  : %s", {CMD_FILE_LHA_A, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 5, 0xC1, "ﾄﾞﾗｲﾌﾞを切換る  : %s", {CMD_DRIVECHANGE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 6, 0xC1, "図面編集(JW_CAD): %s", {CMD_FILEEDIT, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 7, 0xC1, "JW_CAD起動      : %s", {CMD_JW_CAD, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 8, 0xC1, "ゴミ箱閲覧      : %s", {CMD_DUST_SWAP, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 9, 0xC1, "全ﾚｲﾔｰ表示      : %s", {HELP_LAYER_KEY, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {46, 10, 0xC1, "ＺＥＰの終了    : %s", {CMD_EXIT, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE, HELP_NONE}},
    {28, 12, 0xE5, " ≡≡ マ ウ ス 操 作 説 明 ≡≡ ", {HELP_NONE}},
    {16, 13, 0xC1, "ﾌｧｲﾙ選択        : ﾌｧｲﾙ上で左ｸﾘｯｸ 及び 上下ﾄﾞﾗｯｸ操作", {HELP_NONE}},
    {16, 14, 0xC1, "図面編集        : ﾌｧｲﾙ上で左ﾀﾞﾌﾞﾙｸﾘｯｸ", {HELP_NONE}},
    {16, 15, 0xC1, "図面ﾋﾞｭｰﾜ倍率   : 描画画面内で,両ﾎﾞﾀﾝ+上下左右ﾄﾞﾗｯｸ操作", {HELP_NONE}},
    {20, 19, 0xE5, "≡≡ 起動ｵﾌﾟｼｮﾝ状況（※環境ﾌｧｲﾙからの設定は含まず） ≡≡", {HELP_NONE}},
};

struct LayerKeyText {
    uint16_t mask;
    const char* text;
};
constexpr LayerKeyText LAYER_KEY_TEXTS[] = {
    {1, "SHIFT"}, {2, "CAPS"}, {4, "ｶﾅ"}, {8, "GRAPH"}, {16, "CTRL"}, {255, "無条件"},
};
constexpr char LAYER_KEY_UNKNOWN[] = "不明";

constexpr int ARGS_COL = 16;
constexpr int ARGS_ROW = 20;
constexpr int ARGS_LAST_ROW = 23;
constexpr int ARGS_WRAP_COL = 78;

namespace {

void clear_page() {
    for (int row = 0; row <= 23; ++row) text_fill(15, row, ATTR_PAGE, ' ', 65);
}

const char* layer_key_text() {
    // The mask must match a row exactly. A combination such as 3 (1 and 2 together) finds no row
    // and gives the unknown text.
    for (const LayerKeyText& t : LAYER_KEY_TEXTS)
        if (t.mask == layer_override_mask) return t.text;
    return LAYER_KEY_UNKNOWN;
}

// Unused places give an empty string, not a null pointer, since show_help hands text_format six
// strings whatever the number of %s in the line.
const char* help_arg(int a) {
    if (a == HELP_LAYER_KEY) return layer_key_text();
    if (a >= 0) return command_bindings[a].key_name;
    return "";
}

}  // namespace

void show_help(int argc, char** argv) {
    clear_page();

    clear_drawing_area();

    text_fill(15, 0, ATTR_PAGE, ' ', 65);
    text_put(15, 0, ATTR_PAGE, HELP_TITLE);
    for (const HelpLine& l : HELP_LINES) {
        if (l.args[0] == HELP_NONE)
            text_put(l.col, l.row, l.attr, l.text);
        else
            text_format(l.col, l.row, l.attr, l.text, help_arg(l.args[0]), help_arg(l.args[1]),
                        help_arg(l.args[2]), help_arg(l.args[3]), help_arg(l.args[4]),
                        help_arg(l.args[5]));
    }

    // The command line, a word at a time, wrapped before column 78; words that
    // do not fit above row 24 are left out.
    int col = ARGS_COL, row = ARGS_ROW;
    for (int i = 0; i < argc && row <= ARGS_LAST_ROW; ++i) {
        int len = int(std::strlen(argv[i]));
        // A word wider than the rest of the row is cut at column 79: from column 16 there is room
        // for 64 cells.
        int room = 80 - col;
        text_put_field(col, row, ATTR_ARGS, argv[i], len < room ? len : room);
        col += len + 1;
        // The next word is measured before it is placed. After a 10-character word at column 16,
        // col is 27: a word of 51 reaches 78 and stays on the row, one of 52 makes 79 and starts
        // at column 16 of the next row. Going past row 23 ends the loop.
        if (i + 1 < argc && col + int(std::strlen(argv[i + 1])) > ARGS_WRAP_COL) {
            col = ARGS_COL;
            ++row;
        }
        if (col > 79) break;
    }

    key_choose("", "\x1b\r");
    clear_page();
}
