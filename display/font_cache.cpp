// Kanji patterns for drawings and the input-method switch.
//
// The glyph source is GNU Unifont (platform/host/unifont.h), reached through the
// Unicode equivalent of the Shift-JIS code. A glyph that is only 8 dots wide is
// centred in the 16-dot cell; a code without a glyph gives a blank pattern.
//
// The cache is a file of FONT_CACHE_PAGES pages of 512 slots of 32 bytes, one
// slot per Shift-JIS code of the leads 81h-9Fh and E0h-EEh (the slots of the
// trail 7Fh stay blank). It is built once into the user's cache folder and
// mapped read-only by every later start, so a warm start never reads the font
// file. A file of another size is rebuilt; a folder that cannot be written
// means no cache, and every glyph then comes from the source.
#include "display/font_cache.h"

#include <cstddef>
#include <cstring>

#include "core/options.h"
#include "platform/host/font_store.h"
#include "platform/host/host.h"
#include "platform/dos/sjis.h"
#include "platform/host/unifont.h"

namespace {

constexpr int GLYPH_BYTES = 32;
constexpr int SLOTS_PER_PAGE = 512;
constexpr size_t CACHE_BYTES = size_t(FONT_CACHE_PAGES) * SLOTS_PER_PAGE * GLYPH_BYTES;
constexpr int TRAILS_PER_LEAD = 189;   // 40h..FCh
constexpr char CACHE_SUFFIX[] = ".fnt";

const uint8_t* cache_map = nullptr;    // the mapped cache file, nullptr when none
uint8_t glyph_buffer[GLYPH_BYTES];      // a glyph taken straight from the source

// "VUDORU  " -> "VUDORU.fnt": the handle name without its padding blanks.
void cache_file_name(char* out, size_t size) {
    size_t n = 0;
    for (const char* p = FONT_CACHE_NAME; *p && *p != ' ' && n + 1 < size; ++p) out[n++] = *p;
    out[n] = 0;
    std::strncat(out, CACHE_SUFFIX, size - n - 1);
}

// Slot of a double-byte code in the cache, -1 when the cache has none for it.
int cache_slot(uint16_t code) {
    int lead = code >> 8, trail = code & 0xFF;
    if (lead >= 0xA0 && lead < 0xE0) return -1;   // not a lead byte; would alias E0h-EEh
    if (lead >= 0xE0) lead -= 0x40;
    if (lead < 0x81 || trail < 0x40 || trail > 0xFC || trail == 0x7F) return -1;
    int slot = (lead - 0x81) * TRAILS_PER_LEAD + (trail - 0x40);
    return slot < FONT_CACHE_SLOTS ? slot : -1;
}

// The source's pattern of a Shift-JIS code into out.
void source_glyph(uint16_t code, uint8_t* out) {
    uint32_t cp = sjis_code_to_unicode(code);
    int width = cp ? unifont_glyph(cp, out) : 0;
    if (width == 0) {
        std::memset(out, 0, GLYPH_BYTES);
    } else if (width == 8) {
        for (int r = 0; r < 16; ++r) {
            uint8_t b = out[2 * r];
            out[2 * r] = uint8_t(b >> 4);
            out[2 * r + 1] = uint8_t(b << 4);
        }
    }
}

bool fill_cache(uint8_t* data, size_t size, void*) {
    if (size != CACHE_BYTES) return false;
    for (int slot = 0; slot < FONT_CACHE_SLOTS; ++slot) {
        int lead = 0x81 + slot / TRAILS_PER_LEAD;
        int trail = 0x40 + slot % TRAILS_PER_LEAD;
        if (trail == 0x7F) continue;
        if (lead > 0x9F) lead += 0x40;
        source_glyph(uint16_t(lead << 8 | trail), data + size_t(slot) * GLYPH_BYTES);
    }
    return true;
}

}  // namespace

int font_cache_open() {
    if (cache_map) {
        font_store_unmap(cache_map, CACHE_BYTES);
        cache_map = nullptr;
    }
    if (no_ems) return 1;
    char name[32];
    cache_file_name(name, sizeof name);
    cache_map = font_store_map(name, CACHE_BYTES);
    if (!cache_map) cache_map = font_store_build(name, CACHE_BYTES, fill_cache, nullptr);
    return cache_map ? 0 : 1;
}

const uint8_t* kanji_glyph(uint16_t code) {
    if (cache_map) {
        int slot = cache_slot(code);
        if (slot >= 0) return cache_map + size_t(slot) * GLYPH_BYTES;
    }
    source_glyph(code, glyph_buffer);
    return glyph_buffer;
}

int fep_set_conversion(int on) {
    if (host_video() == HOST_VIDEO_HEADLESS) return 1;
    return host_set_text_input(on ? 1 : 0);
}
