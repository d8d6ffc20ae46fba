// Keyboard input and the one-line editor.
//
// Keys come from the keyboard BIOS buffer (read, sense without removing, shift
// status); mouse events come from mouse_poll. A waiting read blocks on the
// host's event wait between tries instead of spinning.
#include "display/keyboard.h"

#include <cstdlib>
#include <cstring>

#include "display/console.h"
#include "display/mouse.h"
#include "display/text_screen.h"
#include "platform/host/host.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

int insert_mode = 1;

namespace {

constexpr uint8_t LIST_ESCAPE = 0xFF;   // key lists: 0xFF S stands for (S << 8) | 0xFF
constexpr uint16_t EDIT_BLINK = 11;
constexpr uint16_t EDIT_LINE_INSERT = 14;   // underline in insert mode
constexpr uint16_t EDIT_LINE_OVERWRITE = 0; // block in overwrite mode
constexpr uint16_t EDIT_LINE_BOTTOM = 15;

// The KeyCode of a BIOS word (key code << 8) | character code.
KeyCode key_code_of(uint16_t word) {
    if (word & 0xFF) return KeyCode(word & 0xFF);
    return KeyCode((word & 0xFF00) | 0xFF);
}

bool list_has(const char* list, KeyCode key) {
    if (!list) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(list);
    while (*b) {
        KeyCode k;
        if (*b == LIST_ESCAPE) {
            if (b[1] == 0) return false;
            k = KeyCode((b[1] << 8) | 0xFF);
            b += 2;
        } else {
            k = *b++;
        }
        if (k == key) return true;
    }
    return false;
}

bool is_printable(KeyCode k) { return (k >= 0x20 && k <= 0x7E) || (k >= 0xA1 && k <= 0xDF); }

// Width (1 or 2) of the character that ends just before position pos. The text
// is walked from its start, so the trail byte of a double-byte character is
// never taken for the lead byte of another one (trail bytes 81h-9Fh and
// E0h-FCh look like lead bytes).
int width_before(const uint8_t* text, int pos) {
    int i = 0, start = 0;
    while (i < pos) {
        start = i;
        i += (sjis_is_lead(text[i]) && text[i + 1] != 0) ? 2 : 1;
    }
    return pos - start;
}

void edit_cursor_shown() {
    text_set_cursor_form(1, EDIT_BLINK, insert_mode ? EDIT_LINE_INSERT : EDIT_LINE_OVERWRITE,
                         EDIT_LINE_BOTTOM);
}

void edit_cursor_hidden() {
    text_set_cursor_form(0, cursor_form.blink, cursor_form.top, cursor_form.bottom);
}

// Copies at most maxlen bytes of the caller's text (which need not be terminated).
void load_text(uint8_t* work, const char* text, int maxlen) {
    int n = 0;
    while (n < maxlen && text[n]) n++;
    std::memcpy(work, text, size_t(n));
    work[n] = 0;
}

// Enters a character of width 1 or 2 (bytes ch) at *pos.
void enter_char(uint8_t* w, int maxlen, int* pos, const uint8_t* ch, int width) {
    int len = int(std::strlen(reinterpret_cast<char*>(w)));
    int p = *pos;
    if (insert_mode) {
        if (maxlen - len < width) return;
        std::memmove(w + p + width, w + p, size_t(len - p + 1));
    } else {
        if (p >= maxlen - (width - 1)) return;
        // Half of a double-byte character never survives as a stray trail byte.
        if (sjis_is_lead(w[p]) && w[p + 1] != 0) w[p + 1] = ' ';
        // The same for a double-byte character whose lead byte the second byte
        // of a wide character lands on.
        else if (width == 2 && p + 2 < len && sjis_is_lead(w[p + 1])) w[p + 2] = ' ';
    }
    std::memcpy(w + p, ch, size_t(width));
    *pos = p + width;
    // Overwriting past the old end ends the text there; an insert has already
    // moved the terminator along with the rest of the text.
    if (!insert_mode && *pos > len) w[*pos] = 0;
}

int edit_loop(int col, int row, uint16_t attr, char* text, int maxlen, uint8_t* w) {
    load_text(w, text, maxlen);
    int pos = 0;
    for (;;) {
        int len = int(std::strlen(reinterpret_cast<char*>(w)));
        text_put_field(col, row, attr, reinterpret_cast<char*>(w), maxlen);
        text_set_cursor(col + pos, row);
        if (len < maxlen) text_fill(col + len, row, attr, 0x20, maxlen - len);

        KeyCode k = key_get(0);
        bool shift = (shift_state() & SHIFT_SHIFT) != 0;

        switch (k) {
        case KEY_RETURN:
            std::memset(text, 0, size_t(maxlen));
            std::memcpy(text, w, size_t(len));
            return 0;
        case KEY_ESC:
            if (std::strncmp(reinterpret_cast<char*>(w), text, size_t(maxlen)) == 0) return 1;
            load_text(w, text, maxlen);
            pos = 0;
            continue;
        case KEY_INS:
            insert_mode = !insert_mode;
            edit_cursor_shown();
            continue;
        case KEY_BS:
            if (pos > 0) {
                int width = width_before(w, pos);
                std::memmove(w + pos - width, w + pos, size_t(len - pos + 1));
                pos -= width;
            }
            continue;
        case KEY_DEL:
            if (pos < len) {
                int width = sjis_is_lead(w[pos]) ? 2 : 1;
                if (width > len - pos) width = len - pos;   // a lone lead byte at the end
                std::memmove(w + pos, w + pos + width, size_t(len - pos - width + 1));
            }
            continue;
        case KEY_LEFT:
            if (shift)
                pos = 0;
            else
                pos -= width_before(w, pos);
            if (pos < 0) pos = 0;
            continue;
        case KEY_RIGHT:
            if (shift) {
                pos = len;
            } else if (pos < len && pos < maxlen) {
                pos += sjis_is_lead(w[pos]) ? 2 : 1;
                if (pos > len) pos = len;   // a lone lead byte at the end
            }
            continue;
        default:
            break;
        }
        if (k > 0xFF) continue;
        uint8_t ch[2] = {uint8_t(k), 0};
        if (is_printable(k)) {
            enter_char(w, maxlen, &pos, ch, 1);
        } else if (sjis_is_lead(uint8_t(k))) {
            ch[1] = uint8_t(key_get(0));
            enter_char(w, maxlen, &pos, ch, 2);
        }
    }
}

}  // namespace

KeyCode key_get(int no_wait) {
    for (;;) {
        uint16_t word;
        if (pc98_key_sense(&word)) {
            if (no_wait) return key_code_of(word);
            return key_code_of(pc98_key_read());
        }
        KeyCode m = mouse_poll(0);
        if (m || no_wait) return m;
        host_wait_input();
    }
}

KeyCode key_choose(const char* accept, const char* dismiss) {
    for (;;) {
        uint16_t word;
        if (pc98_key_sense(&word)) {
            KeyCode k = key_code_of(word);
            if (list_has(accept, k)) {
                pc98_key_read();
                pc98_key_drop_repeats();
                return k;
            }
            if (list_has(dismiss, k)) {
                pc98_key_read();
                pc98_key_drop_repeats();
            }
            return KEY_NONE;
        }
        if (mouse_poll(1)) return KEY_NONE;
        host_wait_input();
    }
}

int line_edit(int col, int row, uint16_t attr, char* text, int maxlen) {
    if (maxlen < 0) maxlen = 0;
    uint8_t* work = static_cast<uint8_t*>(std::malloc(size_t(maxlen) + 2));
    if (!work) return 1;
    text_fill(col, row, attr, 0x20, maxlen);
    edit_cursor_shown();
    int result = edit_loop(col, row, attr, text, maxlen, work);
    key_drop_repeats();   // a held RETURN or ESC does not answer what follows
    edit_cursor_hidden();
    std::free(work);
    return result;
}

void key_drop_repeats() { pc98_key_drop_repeats(); }

uint8_t shift_state() { return pc98_shift_status(); }

// A mouse command already waiting (kept by an earlier test) counts like a key
// in the buffer, so a drawing stops for it and a later poll cannot replace it.
int input_pending() {
    uint16_t word;
    if (pc98_key_sense(&word)) return 1;
    if (mouse_state.pending_mouse_event) return 1;
    return mouse_poll(1) != 0;
}
