// DXF of the drawing on show. The file is read again through the DOS file
// services a chunk at a time, twice: once for the layers its records use
// (the layer table comes before the entities), once for the entities, which
// go out through a block buffer as they are made (a large section's records
// are read the second time by the threads that make them). Group codes are
// written without padding, coordinates and radii to the micrometre and other
// numbers (angles, dash lengths, sizes) to the millionth, both without
// trailing zeros, which every reader takes and keeps the files small. An
// entity's owner is not written: every reader puts the entities section's
// entities in the model space.
//
// Geometry as the preview understands it: an arc whose flatness is within 1 %
// of a circle is a CIRCLE or ARC (its tilt added to its angles), any other an
// ELLIPSE with its tilt and parametric angles; angles that are a whole number
// of turns apart are a full shape. Records that the preview never draws
// (coordinates beyond the range rule, texts without a string or of an unknown
// text type) are left out.
#include "viewer/dxf_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/archive_folder.h"
#include "core/options.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/sjis.h"
#include "viewer/render_lines.h"
#include "viewer/render_texts.h"

namespace {

constexpr size_t OUT_BLOCK = 1 << 18;
// Sections of at least PARALLEL_MIN records (but texts, which read their
// strings as they go) are made by up to MAKERS threads, BATCH records each.
constexpr uint32_t PARALLEL_MIN = 32768, BATCH = 8192;
constexpr size_t BATCH_BLOCK = 1 << 20;   // a batch's text: about 1 MB of lines
constexpr int MAKERS = 8;
constexpr int STRING_WINDOW = 8448, STRING_BLOCK = 8192;
constexpr int LINE_TYPES = 19, TEXT_TYPES = 10;
constexpr int A4_PAPER = 4;
constexpr double PAPER_UNITS_W = 518.0, PAPER_UNITS_H = 368.0;
constexpr double FIT_PIXEL_UNITS = 517.0 / 518.0;   // one pixel of the drawing fit view, in paper units
constexpr double FIGURE_FIT_W = 134.0, FIGURE_FIT_H = 96.0, FIGURE_FIT_X = -19.0;
constexpr float FIGURE_TEXT_MM[11] = {0.0f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
constexpr double TURN_FIXED = 360.0 * 65536.0;
constexpr int32_t CIRCLE_TOLERANCE = 100;            // of 10000, as the preview folds them
constexpr double MIN_ELLIPSE_RATIO = 1e-6;

// Graphics colours 0-7 (blue 1, green 2, red 4) as AutoCAD colour indexes;
// black has none and is written as true colour black on index 7.
constexpr int ACI_OF_GRAPHICS[8] = {7, 5, 3, 4, 1, 6, 2, 7};
constexpr int TRUE_BLACK = 0x000000;
// The line weights DXF allows, in hundredths of a millimetre.
constexpr int LINE_WEIGHTS[] = {0, 5, 9, 13, 15, 18, 20, 25, 30, 35, 40, 50, 53, 60, 70, 80, 90, 100, 106, 120,
                                140, 158, 200, 211};
constexpr char LAYER_DIGITS[] = "0123456789ABCDEF";
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr unsigned long long POWERS_OF_TEN[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
    10000000ull, 100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};
constexpr char STYLE_NAME[] = "JW";
constexpr char FONT_FILE[] = "ipag.ttf";          // IPAGothic (Debian: fonts-ipafont-gothic)
constexpr char FONT_FAMILY[] = "IPAGothic";

// Handles of the fixed objects; the layers, line types and entities follow.
enum : uint32_t {
    H_VPORT_TABLE = 1, H_LTYPE_TABLE, H_LAYER_TABLE, H_STYLE_TABLE, H_VIEW_TABLE, H_UCS_TABLE, H_APPID_TABLE,
    H_DIMSTYLE_TABLE, H_BLOCK_RECORD_TABLE, H_ROOT_DICT, H_GROUP_DICT, H_LAYOUT_DICT, H_MODEL_LAYOUT, H_PAPER_LAYOUT,
    H_VPORT_ACTIVE, H_APPID_ACAD, H_DIMSTYLE_STANDARD, H_MODEL_RECORD, H_PAPER_RECORD, H_MODEL_BLOCK, H_MODEL_END,
    H_PAPER_BLOCK, H_PAPER_END, H_STYLE_STANDARD, H_STYLE_JW, H_LTYPE_BYBLOCK, H_LTYPE_BYLAYER, H_LTYPE_CONTINUOUS,
    H_LAYER_ZERO,
    H_LINE_TYPES = 0x40,                 // 19 of them
    H_LAYERS = 0x60,                     // 256
    H_ENTITIES = 0x200,
};

// Unicode forms of sub- and superscript characters (0: none, the character is kept).
struct ScriptForm { char c; uint16_t super, sub; };
constexpr ScriptForm SCRIPT_FORMS[] = {
    {'0', 0x2070, 0x2080}, {'1', 0x00B9, 0x2081}, {'2', 0x00B2, 0x2082}, {'3', 0x00B3, 0x2083},
    {'4', 0x2074, 0x2084}, {'5', 0x2075, 0x2085}, {'6', 0x2076, 0x2086}, {'7', 0x2077, 0x2087},
    {'8', 0x2078, 0x2088}, {'9', 0x2079, 0x2089}, {'+', 0x207A, 0x208A}, {'-', 0x207B, 0x208B},
    {'=', 0x207C, 0x208C}, {'(', 0x207D, 0x208D}, {')', 0x207E, 0x208E}, {'n', 0x207F, 0x2099},
    {'i', 0x2071, 0}, {'a', 0, 0x2090}, {'e', 0, 0x2091}, {'o', 0, 0x2092}, {'x', 0, 0x2093},
    {'h', 0, 0x2095}, {'k', 0, 0x2096}, {'l', 0, 0x2097}, {'m', 0, 0x2098}, {'p', 0, 0x209A},
    {'s', 0, 0x209B}, {'t', 0, 0x209C},
};

// ---------------------------------------------------------------------------
// Output

// A writer of DXF text: a block buffer, where full blocks go, and the next
// entity handle.
// The entity sections are made by several of them at once, each its own run
// of records, and written in order.
struct Out {
    VectorWrite write;
    void* ctx;
    char* buf;
    size_t used = 0;
    bool failed = false;
    uint32_t next_handle = 0;
    size_t cap = OUT_BLOCK;
};

char g_out_block[OUT_BLOCK];

void flush(Out& o) {
    if (o.used && !o.failed && !o.write(o.ctx, reinterpret_cast<const uint8_t*>(o.buf), unsigned(o.used)))
        o.failed = true;
    o.used = 0;
}

inline char* room(Out& o, size_t n) {
    if (o.used + n > o.cap) flush(o);
    return o.buf + o.used;
}

// Decimal digits in place, two at a time from the right (the count first).
inline char* put_uint(char* p, unsigned long long u) {
    int n = 1;
    while (n < 20 && u >= POWERS_OF_TEN[n]) ++n;
    char* end = p + n;
    char* s = end;
    while (u >= 100) {
        s -= 2;
        std::memcpy(s, DIGIT_PAIRS + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        std::memcpy(s - 2, DIGIT_PAIRS + 2 * u, 2);
    } else {
        s[-1] = char('0' + u);
    }
    return end;
}

inline char* put_int(char* p, long long v) {
    if (v < 0) *p++ = '-';
    return put_uint(p, v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
}

// A number to the millionth, without trailing zeros; larger ones than a
// 64-bit count of millionths holds in exponent form.
inline char* put_real(char* p, double v) {
    if (!(std::fabs(v) < 9.0e12)) return p + std::snprintf(p, 32, "%.17g", std::isfinite(v) ? v : 0.0);
    long long m = static_cast<long long>(v * 1e6 + (v < 0 ? -0.5 : 0.5));
    if (m < 0) {
        *p++ = '-';
        m = -m;
    }
    p = put_int(p, m / 1000000);
    long long f = m % 1000000;
    if (f) {
        char digits[6];
        for (int i = 5; i >= 0; --i, f /= 10) digits[i] = char('0' + f % 10);
        int n = 6;
        while (digits[n - 1] == '0') --n;
        *p++ = '.';
        std::memcpy(p, digits, size_t(n));
        p += n;
    }
    return p;
}

// A coordinate in millimetres to the micrometre, without trailing zeros: an
// integer count of micrometres printed with its point (the millionths of
// put_real would add three digits to every coordinate, a tenth of the file).
inline char* put_mm(char* p, double v) {
    if (!(std::fabs(v) < 9.0e15)) return put_real(p, v);
    long long m = static_cast<long long>(v * 1e3 + (v < 0 ? -0.5 : 0.5));
    unsigned long long u = m < 0 ? 0ull - static_cast<unsigned long long>(m) : static_cast<unsigned long long>(m);
    if (m < 0) *p++ = '-';
    p = put_uint(p, u / 1000);
    unsigned f = unsigned(u % 1000);
    if (f) {
        p[0] = '.';
        p[1] = char('0' + f / 100);
        std::memcpy(p + 2, DIGIT_PAIRS + 2 * (f % 100), 2);
        p += f % 100 == 0 ? 2 : f % 10 == 0 ? 3 : 4;
    }
    return p;
}

inline char* put_code(char* p, int code) {
    p = put_int(p, code);
    *p++ = '\n';
    return p;
}

void tag(Out& o, int code, const char* value) {
    size_t n = std::strlen(value);
    char* p = room(o, n + 16);
    p = put_code(p, code);
    std::memcpy(p, value, n);
    p += n;
    *p++ = '\n';
    o.used = size_t(p - o.buf);
}

void tag(Out& o, int code, const std::string& value) { tag(o, code, value.c_str()); }

void tag_int(Out& o, int code, long long v) {
    char* p = room(o, 40);
    p = put_code(p, code);
    p = put_int(p, v);
    *p++ = '\n';
    o.used = size_t(p - o.buf);
}

void tag_real(Out& o, int code, double v) {
    char* p = room(o, 48);
    p = put_code(p, code);
    p = put_real(p, v);
    *p++ = '\n';
    o.used = size_t(p - o.buf);
}

inline char* put_hex(char* p, uint32_t v) {
    char tmp[8];
    int n = 0;
    do tmp[n++] = "0123456789ABCDEF"[v & 15]; while (v >>= 4);
    while (n) *p++ = tmp[--n];
    return p;
}

void tag_hex(Out& o, int code, uint32_t v) {
    char* p = room(o, 32);
    p = put_code(p, code);
    p = put_hex(p, v);
    *p++ = '\n';
    o.used = size_t(p - o.buf);
}

void tag_mm(Out& o, int code, double v) {
    char* p = room(o, 48);
    p = put_code(p, code);
    p = put_mm(p, v);
    *p++ = '\n';
    o.used = size_t(p - o.buf);
}

void point_mm(Out& o, int code, double x, double y) {
    tag_mm(o, code, x);
    tag_mm(o, code + 10, y);
}

void point(Out& o, int code, double x, double y) {
    tag_real(o, code, x);
    tag_real(o, code + 10, y);
}

void point3(Out& o, int code, double x, double y, double z) {
    point(o, code, x, y);
    tag_real(o, code + 20, z);
}

// ---------------------------------------------------------------------------
// The drawing

// A few group codes with their values, made once for each export and copied
// whole (all PIECE bytes, the room is there) into each entity that has them.
constexpr size_t PIECE = 24;
struct Piece { char s[PIECE]; size_t n; };

struct Drawing {
    int fd;
    DrawingHeader h;
    double k;              // mm per drawing unit
    double pattern_bit_mm; // one bit of a line pattern on the paper
    double ltscale;
    bool layer_used[256];
    int aci[8];            // of the graphics colours
    bool black[8];
    int weight[VECTOR_PENS];
    // By line-type byte: its LTYPE (6) and, for a type without dots, the
    // entity made invisible (60); by colour byte: the ACI colour (62) with
    // true-colour black (420) for black, and for stroked records the weight
    // of its pen (370); by text type, the colour of its texts.
    Piece line_type_part[256], hidden_part[256];
    Piece stroke_colour_part[256], point_colour_part[256], text_colour_part[TEXT_TYPES + 1];
    char string_window[STRING_WINDOW];
    int64_t window_at;     // string-area position the window holds, -1 none
};

int nearest_weight(double mm) {
    int want = int(std::lround(mm * 100.0)), best = LINE_WEIGHTS[0];
    for (int w : LINE_WEIGHTS)
        if (std::abs(w - want) < std::abs(best - want)) best = w;
    return best;
}

int pen_of(int colour) {
    if (colour >= 1 && colour <= VECTOR_PENS) return colour;
    if (colour == 0) return 1;
    return (colour - 1) % VECTOR_PENS + 1;
}

double degrees_in_turn(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

int line_type_index(int t) { return t > LINE_TYPES - 1 ? (t & 0x0F) : t; }

std::string layer_name(int layer) {
    return std::string{LAYER_DIGITS[(layer >> 4) & 15], '-', LAYER_DIGITS[layer & 15]};
}

bool read_records(Drawing& d, uint32_t offset, uint32_t count, int size,
                  void (*each)(Drawing&, Out&, const uint8_t*), Out& out) {
    if (count == 0) return true;
    if (dos_seek(d.fd, long(offset), 0) != long(offset)) return true;   // a short file: nothing more
    for (uint32_t done = 0; done < count && !out.failed;) {
        uint32_t k = std::min<uint32_t>(uint32_t(IO_BUFFER_SIZE / size), count - done);
        int n = dos_read(d.fd, io_buffer, unsigned(k) * unsigned(size));
        if (n < 0) return false;
        uint32_t whole = uint32_t(n) / uint32_t(size);
        for (uint32_t i = 0; i < whole; ++i) each(d, out, io_buffer + size_t(i) * size_t(size));
        if (whole < k) break;
        done += k;
    }
    return true;
}

using EachRecord = void (*)(Drawing&, Out&, const uint8_t*);

// One run of a section's records and the text made of it: the text is in
// the block, and only what did not fit there (a batch of long records) goes
// to `text` first.
struct Batch {
    std::vector<uint8_t> records;
    long at = 0;           // where the records are in the file
    uint32_t want = 0, count = 0;
    uint32_t first_handle = 0;
    int size = 0;          // of a record of its section
    EachRecord each = nullptr;
    int section = 0;       // which of the parallel sections it belongs to
    std::string text;
    std::vector<char> block;
    size_t tail = 0;       // the block's bytes after `text`
    bool done = false, failed = false;
};

bool append_text(void* ctx, const uint8_t* bytes, unsigned count) {
    static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(bytes), count);
    return true;
}

// The maker reads its own records: they were read once already (for the
// layer table), so this is the quiet second look, at their place in the file.
void make_batch(Drawing& d, Batch& b) {
    b.text.clear();
    b.tail = 0;
    b.records.resize(size_t(b.want) * size_t(b.size));
    int n = dos_read_again(d.fd, b.at, b.records.data(), unsigned(b.records.size()));
    b.failed = n < 0;
    b.count = n < 0 ? 0 : uint32_t(n) / uint32_t(b.size);
    b.block.resize(BATCH_BLOCK);
    Out o{append_text, &b.text, b.block.data(), 0, false, b.first_handle, BATCH_BLOCK};
    for (uint32_t i = 0; i < b.count; ++i) b.each(d, o, b.records.data() + size_t(i) * size_t(b.size));
    b.tail = o.used;
}

// The makers: threads that take batches from a queue and mark each done; the
// writing thread waits for the oldest and writes it.
struct Makers {
    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<Batch*> queue;
    bool stop = false;
    Drawing* d;
};

void maker_loop(Makers* m) {
    std::unique_lock<std::mutex> hold(m->lock);
    for (;;) {
        m->work.wait(hold, [m] { return m->stop || !m->queue.empty(); });
        if (m->queue.empty()) return;
        Batch* b = m->queue.front();
        m->queue.pop_front();
        hold.unlock();
        make_batch(*m->d, *b);
        hold.lock();
        b->done = true;
        m->finished.notify_all();
    }
}

int maker_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n < 2 ? 1 : int(std::min<unsigned>(n, MAKERS));
}

// A section that the makers make: where its records are and what makes them.
struct ParallelSection { uint32_t offset, count; int size; EachRecord each; };

// Sections one after another through several threads, as one stream of
// batches (the makers start once and the stream does not run dry between
// sections). Batches go round a ring of two more than there are makers: the
// oldest is written as soon as it is made and then filled with the next
// records, so the writing seldom waits for a batch and memory stays the same
// whatever the sections' sizes.
// Handles: each record has its own (the first of its section plus its
// index), whoever makes it; a section's first follows the last of the one
// before.
bool write_sections_parallel(Drawing& d, const ParallelSection* sections, int n, Out& out) {
    flush(out);
    if (out.failed || n == 0) return true;
    int threads = maker_threads();
    static Batch ring[MAKERS + 2];
    const int slots = threads + 2;
    uint32_t first[4];
    for (int i = 0; i < n; ++i) first[i] = (i ? first[i - 1] + sections[i - 1].count : out.next_handle);
    Makers m;
    m.d = &d;
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t) makers.emplace_back(maker_loop, &m);

    int at = 0;               // the section being handed out, and how far
    uint32_t read = 0;
    int ended = -1;           // a section whose file ended early: no more of it
    bool ok = true;
    // Gives a slot the next records and queues it; false when none are left.
    auto fill = [&](Batch& b) {
        while (at < n && (read >= sections[at].count || at == ended)) at++, read = 0;
        if (!ok || at >= n) return false;
        const ParallelSection& s = sections[at];
        b.want = std::min(BATCH, s.count - read);
        b.at = long(s.offset) + long(read) * s.size;
        b.first_handle = first[at] + read;
        b.size = s.size;
        b.each = s.each;
        b.section = at;
        read += b.want;
        std::lock_guard<std::mutex> hold(m.lock);
        b.done = false;
        m.queue.push_back(&b);
        m.work.notify_one();
        return true;
    };
    int queued = 0;
    while (queued < slots && fill(ring[queued])) ++queued;
    for (int next = 0; queued > 0; next = (next + 1) % slots, --queued) {
        Batch& b = ring[next];
        {
            std::unique_lock<std::mutex> hold(m.lock);
            m.finished.wait(hold, [&b] { return b.done; });
        }
        // A short batch (the file ended early) is the last written of its
        // section, and none at all after one that could not be read.
        bool take = ok && b.section != ended && !b.failed;
        if (b.failed) ok = false;
        if (take && b.count < b.want) ended = b.section;
        if (!take) b.text.clear(), b.tail = 0;
        if (!out.failed && !b.text.empty() &&
            !out.write(out.ctx, reinterpret_cast<const uint8_t*>(b.text.data()), unsigned(b.text.size())))
            out.failed = true;
        if (!out.failed && b.tail &&
            !out.write(out.ctx, reinterpret_cast<const uint8_t*>(b.block.data()), unsigned(b.tail)))
            out.failed = true;
        if (!out.failed && fill(b)) ++queued;
    }
    {
        std::lock_guard<std::mutex> hold(m.lock);
        m.stop = true;
        m.work.notify_all();
    }
    for (std::thread& t : makers) t.join();
    out.next_handle = first[n - 1] + sections[n - 1].count;
    return ok;
}

struct SectionWalk { Section section; uint32_t count; int size; int layer_at; };

int sections(const DrawingHeader& h, SectionWalk* s) {
    int n = 0;
    s[n++] = {SECTION_LINES, h.line_count, LINE_RECORD_SIZE, 18};
    s[n++] = {SECTION_ARCS, h.arc_count, ARC_RECORD_SIZE, 28};
    if (h.kind == 2) s[n++] = {SECTION_POINTS, h.point_count, POINT_RECORD_SIZE, 8};
    s[n++] = {SECTION_TEXTS, h.text_count, TEXT_RECORD_SIZE, 21};
    if (h.kind == 1) s[n++] = {SECTION_POINTS, h.point_count, POINT_RECORD_SIZE, 8};
    return n;
}

int g_layer_at;
void mark_layer(Drawing& d, Out&, const uint8_t* r) { d.layer_used[r[g_layer_at]] = true; }

// ---------------------------------------------------------------------------
// Entities

char g_ltype_names[LINE_TYPES][8];

enum EntityKind { E_LINE, E_POINT, E_CIRCLE, E_ARC, E_ELLIPSE, E_TEXT };
// The start of each kind ("0", its name, the handle's code) and its own
// subclass marker, which follows the common part; copied whole, like pieces.
struct EntityWords { char start[PIECE]; size_t start_n; char sub[PIECE]; size_t sub_n; };
#define ZEP_WORDS(name, sub) {"0\n" name "\n5\n", sizeof(name) + 4, "100\n" sub "\n", sizeof(sub) + 4}
constexpr EntityWords ENTITY_WORDS[] = {
    ZEP_WORDS("LINE", "AcDbLine"),     ZEP_WORDS("POINT", "AcDbPoint"),     ZEP_WORDS("CIRCLE", "AcDbCircle"),
    ZEP_WORDS("ARC", "AcDbCircle"),    ZEP_WORDS("ELLIPSE", "AcDbEllipse"), ZEP_WORDS("TEXT", "AcDbText"),
};
#undef ZEP_WORDS
constexpr char ENTITY_COMMON[] = "100\nAcDbEntity\n8\n";

// The colour of a graphics colour, and the line weight when there is one (>= 0).
Piece colour_piece(const Drawing& d, int graphics, int weight) {
    graphics &= 7;
    Piece p{};
    int n = std::snprintf(p.s, PIECE, "62\n%d\n", d.aci[graphics]);
    if (d.black[graphics]) n += std::snprintf(p.s + n, PIECE - size_t(n), "420\n%d\n", TRUE_BLACK);
    if (weight >= 0) n += std::snprintf(p.s + n, PIECE - size_t(n), "370\n%d\n", weight);
    p.n = size_t(n);
    return p;
}

// The entity parts of every line-type byte, colour byte and text type, once
// for each export (the pens and line types are the preview's at the time).
void make_pieces(Drawing& d) {
    for (int i = 0; i < 256; ++i) {
        Piece& t = d.line_type_part[i];
        t = Piece{};
        t.n = size_t(std::snprintf(t.s, PIECE, "6\n%s\n", g_ltype_names[line_type_index(i)]));
        // A line type without dots shows nothing.
        d.hidden_part[i] = record_pattern(i) == 0 ? Piece{"60\n1\n", 5} : Piece{};
        d.stroke_colour_part[i] = colour_piece(d, record_pen(i), d.weight[pen_of(i) - 1]);
        d.point_colour_part[i] = colour_piece(d, record_pen(i), -1);
    }
    for (int t = 0; t <= TEXT_TYPES; ++t) d.text_colour_part[t] = colour_piece(d, text_colour[t], -1);
}

inline char* put_piece(char* p, const Piece& piece) {
    std::memcpy(p, piece.s, PIECE);
    return p + piece.n;
}

// An entity up to the values of its own subclass: kind, handle, layer, line
// type, colour, weight and visibility. The owner (the model space) is left to
// the reader, as the entities section says it.
void entity_head(Drawing& d, Out& o, int kind, int layer, int line_type, int colour) {
    const EntityWords& w = ENTITY_WORDS[kind];
    char* p = room(o, 160);
    std::memcpy(p, w.start, PIECE);
    p = put_hex(p + w.start_n, o.next_handle++);
    *p++ = '\n';
    std::memcpy(p, ENTITY_COMMON, sizeof ENTITY_COMMON - 1);
    p += sizeof ENTITY_COMMON - 1;
    p[0] = LAYER_DIGITS[(layer >> 4) & 15];
    p[1] = '-';
    p[2] = LAYER_DIGITS[layer & 15];
    p[3] = '\n';
    p += 4;
    if (kind == E_TEXT) {
        p = put_piece(p, d.text_colour_part[colour]);
    } else if (kind == E_POINT) {
        p = put_piece(p, d.point_colour_part[colour & 255]);
    } else {
        p = put_piece(p, d.line_type_part[line_type & 255]);
        p = put_piece(p, d.stroke_colour_part[colour & 255]);
        p = put_piece(p, d.hidden_part[line_type & 255]);
    }
    std::memcpy(p, w.sub, PIECE);
    o.used = size_t(p + w.sub_n - o.buf);
}

bool line_in_range(const LineRecord& r) {
    return coordinate_in_range(r.x1) && coordinate_in_range(r.y1) && coordinate_in_range(r.x2) &&
           coordinate_in_range(r.y2);
}

void put_line(Drawing& d, Out& o, const uint8_t* p) {
    LineRecord r = read_line_record(p);
    if (!line_in_range(r)) return;
    entity_head(d, o, E_LINE, r.layer, r.line_type, r.colour);
    char* q = room(o, 4 * 40);
    std::memcpy(q, "10\n", 3);
    q = put_mm(q + 3, r.x1 * d.k);
    std::memcpy(q, "\n20\n", 4);
    q = put_mm(q + 4, r.y1 * d.k);
    std::memcpy(q, "\n11\n", 4);
    q = put_mm(q + 4, r.x2 * d.k);
    std::memcpy(q, "\n21\n", 4);
    q = put_mm(q + 4, r.y2 * d.k);
    *q++ = '\n';
    o.used = size_t(q - o.buf);
}

void put_point(Drawing& d, Out& o, const uint8_t* p) {
    PointRecord r = read_point_record(p);
    if (!coordinate_in_range(r.x) || !coordinate_in_range(r.y)) return;
    entity_head(d, o, E_POINT, r.layer, 0, r.colour);
    point_mm(o, 10, r.x * d.k, r.y * d.k);
}

void put_arc(Drawing& d, Out& o, const uint8_t* p) {
    ArcRecord r = read_arc_record(p);
    if (!std::isfinite(r.cx) || !std::isfinite(r.cy) || !std::isfinite(r.radius)) return;
    int64_t apart = int64_t(r.start_angle) - int64_t(r.end_angle);
    bool full = apart % int64_t(TURN_FIXED) == 0;
    double start = r.start_angle / 65536.0, end = r.end_angle / 65536.0, tilt = r.tilt / 65536.0;
    bool circle = std::abs(int32_t(r.flatness) - 10000) < CIRCLE_TOLERANCE;
    double cx = r.cx * d.k, cy = r.cy * d.k, radius = std::fabs(double(r.radius)) * d.k;
    entity_head(d, o, circle ? (full ? E_CIRCLE : E_ARC) : E_ELLIPSE, r.layer, r.line_type, r.colour);
    if (circle) {
        point_mm(o, 10, cx, cy);
        tag_mm(o, 40, radius);
        if (!full) {
            tag(o, 100, "AcDbArc");
            tag_real(o, 50, degrees_in_turn(start + tilt));
            tag_real(o, 51, degrees_in_turn(end + tilt));
        }
        return;
    }
    // The record's own frame: x along the tilt; the flatness is y over x.
    // The major axis is the longer of the two (radius is always the longer
    // semi-axis), and a major axis along the frame's y turns the parameters
    // back by a quarter turn.
    constexpr double DEG = M_PI / 180.0;
    double ratio = r.flatness / 10000.0, t = tilt * DEG, shift = 0.0;
    double ax = std::cos(t), ay = std::sin(t);
    if (ratio > 1.0) {
        ratio = 1.0 / ratio;
        double nx = -ay, ny = ax;
        ax = nx, ay = ny;
        shift = -M_PI / 2;
    }
    ratio = std::max(ratio, MIN_ELLIPSE_RATIO);
    double a0 = 0.0, a1 = 2.0 * M_PI;
    if (!full) {
        a0 = start * DEG + shift;
        a1 = end * DEG + shift;
        a0 = std::fmod(a0, 2.0 * M_PI);
        if (a0 < 0) a0 += 2.0 * M_PI;
        a1 = std::fmod(a1, 2.0 * M_PI);
        if (a1 < 0) a1 += 2.0 * M_PI;
    }
    point_mm(o, 10, cx, cy);
    tag_mm(o, 30, 0.0);
    point3(o, 11, ax * radius, ay * radius, 0.0);
    point3(o, 210, 0.0, 0.0, 1.0);
    tag_real(o, 40, ratio);
    char* q = room(o, 64);
    q = put_code(q, 41);
    q += std::snprintf(q, 24, "%.12g\n", a0);
    o.used = size_t(q - o.buf);
    q = room(o, 64);
    q = put_code(q, 42);
    q += std::snprintf(q, 24, "%.12g\n", a1);
    o.used = size_t(q - o.buf);
}

// The string of a text record through the string window; empty when it has none.
bool text_string_of(Drawing& d, const TextRecord& t, std::string* s) {
    uint32_t p = text_string_position(t, d.h);
    if (p >= d.h.string_area_size) return false;
    uint32_t block = p & ~uint32_t(STRING_BLOCK - 1);
    if (d.window_at != int64_t(block)) {
        uint64_t at = uint64_t(section_offset(d.h, SECTION_STRINGS)) + block;
        long here = dos_seek(d.fd, 0, 1);
        std::memset(d.string_window, 0, sizeof d.string_window);
        if (at < 0x7FFFFFFF && dos_seek(d.fd, long(at), 0) == long(at)) {
            int n = dos_read(d.fd, d.string_window, STRING_WINDOW);
            if (n < 0) n = 0;
            uint64_t area_left = d.h.string_area_size - block;
            if (uint64_t(n) > area_left) std::memset(d.string_window + area_left, 0, size_t(n) - size_t(area_left));
        }
        dos_seek(d.fd, here, 0);
        d.window_at = block;
    }
    const char* q = d.string_window + (p - block);
    size_t n = strnlen(q, size_t(STRING_WINDOW - (p - block)));
    s->assign(q, n);
    return true;
}

void put_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | (cp >> 6));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xE0 | (cp >> 12));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

bool starts_script(const uint8_t* s) {
    return s[0] == '^' && (s[1] == 'd' || s[1] == 'u') && s[2] != 0 && !sjis_is_lead(s[2]);
}

// The text as DXF's TEXT holds it: UTF-8; sub- and superscripts in their
// Unicode forms where there are some; full-width middle dots at the end that
// the preview leaves out are left out; a caret and runs of percent signs
// written so that readers do not take them for control codes.
std::string dxf_text(const std::string& sjis) {
    const auto* s = reinterpret_cast<const uint8_t*>(sjis.c_str());
    // The preview's cell count: trailing middle dots take no room when other
    // characters are there.
    int bytes = 0, dots = 0, control = 0;
    for (const uint8_t* p = s; *p;) {
        if (sjis_is_lead(*p) && p[1]) {
            dots = (p[0] == 0x81 && p[1] == 0x45) ? dots + 2 : 0;
            p += 2, bytes += 2;
        } else if (starts_script(p)) {
            control += 2, p += 2, bytes += 2;
        } else {
            dots = 0, ++p, ++bytes;
        }
    }
    int cells = bytes - dots - control;
    size_t end = sjis.size();
    if (dots > 0 && cells > 1) end -= size_t(dots);
    std::string out;
    for (size_t i = 0; i < end;) {
        const uint8_t* p = s + i;
        if (starts_script(p)) {
            uint32_t cp = p[2];
            for (const ScriptForm& f : SCRIPT_FORMS)
                if (f.c == char(p[2])) {
                    uint16_t form = p[1] == 'u' ? f.super : f.sub;
                    if (form) cp = form;
                }
            if (cp == p[2]) cp = sjis_code_to_unicode(p[2]);
            put_utf8(&out, cp ? cp : '?');
            i += 3;
            continue;
        }
        uint32_t cp;
        if (sjis_is_lead(*p) && p[1]) {
            cp = sjis_code_to_unicode(uint16_t(p[0] << 8 | p[1]));
            i += 2;
        } else {
            cp = *p < 0x20 ? ' ' : sjis_code_to_unicode(*p);
            ++i;
        }
        if (cp == '^') {
            out += "^ ";
        } else if (cp == '%' && ((i < end && s[i] == '%') || (out.size() && out.back() == '%'))) {
            out += "%%%";
        } else {
            put_utf8(&out, cp ? cp : '?');
        }
    }
    return out;
}

void put_text(Drawing& d, Out& o, const uint8_t* p) {
    TextRecord r = read_text_record(p);
    if (r.text_type < 1 || r.text_type > TEXT_TYPES) return;
    if (!coordinate_in_range(r.x1) || !coordinate_in_range(r.y1) || !coordinate_in_range(r.x2) ||
        !coordinate_in_range(r.y2))
        return;
    std::string sjis;
    if (!text_string_of(d, r, &sjis)) return;
    std::string text = dxf_text(sjis);
    double height, width;
    if (d.h.kind == 2) {
        height = width = double(FIGURE_TEXT_MM[r.text_type]) * d.ltscale;
    } else {
        height = d.h.text_height[r.text_type] / 10.0 * d.ltscale;
        width = d.h.text_width[r.text_type] / 10.0 * d.ltscale;
    }
    if (!(height > 0)) height = width > 0 ? width : 0.1 * d.ltscale;
    double factor = width > 0 ? std::clamp(width / height, 0.01, 100.0) : 1.0;
    double x1 = r.x1 * d.k, y1 = r.y1 * d.k, x2 = r.x2 * d.k, y2 = r.y2 * d.k;
    bool along = x1 != x2 || y1 != y2;
    double angle = along ? std::atan2(y2 - y1, x2 - x1) * 180.0 / M_PI : 0.0;
    if (angle < 0) angle += 360.0;
    entity_head(d, o, E_TEXT, r.layer, 0, r.text_type);
    point_mm(o, 10, x1, y1);
    tag_real(o, 40, height);
    tag(o, 1, text.empty() ? std::string(" ") : text);
    tag_real(o, 50, angle);
    tag_real(o, 41, factor);
    tag(o, 7, STYLE_NAME);
    if (along) {
        tag_int(o, 72, 5);   // fitted between the base line's two ends
        point_mm(o, 11, x2, y2);
    }
    tag(o, 100, "AcDbText");
}

// ---------------------------------------------------------------------------
// Sections before and after the entities

void table_head(Out& o, const char* name, uint32_t handle, int count) {
    tag(o, 0, "TABLE");
    tag(o, 2, name);
    tag_hex(o, 5, handle);
    tag_hex(o, 330, 0);
    tag(o, 100, "AcDbSymbolTable");
    tag_int(o, 70, count);
}

void record_head(Out& o, const char* kind, uint32_t handle, uint32_t table, const char* sub) {
    tag(o, 0, kind);
    tag_hex(o, kind[0] == 'D' && kind[1] == 'I' ? 105 : 5, handle);
    tag_hex(o, 330, table);
    tag(o, 100, "AcDbSymbolTableRecord");
    tag(o, 100, sub);
}

// The 16-bit pattern (bit 15 first) as DXF dashes: a dash first, gaps negative.
void pattern_elements(uint16_t pattern, double bit, double* elements, int* n) {
    *n = 0;
    if (pattern == 0xFFFF) return;
    if (pattern == 0) {
        elements[(*n)++] = -16 * bit;
        return;
    }
    auto on = [&](int i) { return (pattern >> (15 - ((i % 16 + 16) % 16))) & 1; };
    int start = 0;
    while (!(on(start) && !on(start - 1))) ++start;
    for (int i = 0; i < 16;) {
        int v = on(start + i), run = 0;
        while (i < 16 && on(start + i) == v) ++i, ++run;
        elements[(*n)++] = (v ? run : -run) * bit;
    }
}

void write_line_type(Out& o, uint32_t handle, const char* name, const char* description, const double* e, int n) {
    record_head(o, "LTYPE", handle, H_LTYPE_TABLE, "AcDbLinetypeTableRecord");
    tag(o, 2, name);
    tag_int(o, 70, 0);
    tag(o, 3, description);
    tag_int(o, 72, 65);
    tag_int(o, 73, n);
    double total = 0;
    for (int i = 0; i < n; ++i) total += std::fabs(e[i]);
    tag_real(o, 40, total);
    for (int i = 0; i < n; ++i) {
        tag_real(o, 49, e[i]);
        tag_int(o, 74, 0);
    }
}

void write_header(Drawing& d, Out& o, double x0, double y0, double x1, double y1) {
    tag(o, 0, "SECTION");
    tag(o, 2, "HEADER");
    tag(o, 9, "$ACADVER");
    tag(o, 1, "AC1021");
    tag(o, 9, "$DWGCODEPAGE");
    tag(o, 3, "ANSI_1252");
    tag(o, 9, "$INSBASE");
    point3(o, 10, 0, 0, 0);
    tag(o, 9, "$EXTMIN");
    point3(o, 10, x0, y0, 0);
    tag(o, 9, "$EXTMAX");
    point3(o, 10, x1, y1, 0);
    tag(o, 9, "$LIMMIN");
    point(o, 10, x0, y0);
    tag(o, 9, "$LIMMAX");
    point(o, 10, x1, y1);
    tag(o, 9, "$LTSCALE");
    tag_real(o, 40, d.ltscale);
    tag(o, 9, "$CELTSCALE");
    tag_real(o, 40, 1.0);
    tag(o, 9, "$PSLTSCALE");
    tag_int(o, 70, 1);
    tag(o, 9, "$TEXTSTYLE");
    tag(o, 7, STYLE_NAME);
    tag(o, 9, "$INSUNITS");
    tag_int(o, 70, 4);
    tag(o, 9, "$MEASUREMENT");
    tag_int(o, 70, 1);
    tag(o, 9, "$LUNITS");
    tag_int(o, 70, 2);
    tag(o, 9, "$LWDISPLAY");
    tag_int(o, 290, 1);
    tag(o, 9, "$HANDSEED");
    uint64_t seed = uint64_t(H_ENTITIES) + d.h.line_count + d.h.arc_count + d.h.text_count + d.h.point_count + 1;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(seed));
    tag(o, 5, buf);
    tag(o, 0, "ENDSEC");
    tag(o, 0, "SECTION");
    tag(o, 2, "CLASSES");
    tag(o, 0, "ENDSEC");
}

void write_tables(Drawing& d, Out& o, double x0, double y0, double x1, double y1) {
    tag(o, 0, "SECTION");
    tag(o, 2, "TABLES");

    table_head(o, "VPORT", H_VPORT_TABLE, 1);
    record_head(o, "VPORT", H_VPORT_ACTIVE, H_VPORT_TABLE, "AcDbViewportTableRecord");
    tag(o, 2, "*Active");
    tag_int(o, 70, 0);
    point(o, 10, 0, 0);
    point(o, 11, 1, 1);
    point(o, 12, (x0 + x1) / 2, (y0 + y1) / 2);
    point(o, 13, 0, 0);
    point(o, 14, 10, 10);
    point(o, 15, 10, 10);
    point3(o, 16, 0, 0, 1);
    point3(o, 17, 0, 0, 0);
    tag_real(o, 40, (y1 - y0) * 1.05);
    tag_real(o, 41, 518.0 / 366.0);
    tag_real(o, 42, 50);
    tag_real(o, 43, 0);
    tag_real(o, 44, 0);
    tag_real(o, 50, 0);
    tag_real(o, 51, 0);
    tag_int(o, 71, 0);
    tag_int(o, 72, 100);
    tag_int(o, 73, 1);
    tag_int(o, 74, 3);
    tag_int(o, 75, 0);
    tag_int(o, 76, 0);
    tag_int(o, 77, 0);
    tag_int(o, 78, 0);
    tag(o, 0, "ENDTAB");

    table_head(o, "LTYPE", H_LTYPE_TABLE, 3 + LINE_TYPES);
    write_line_type(o, H_LTYPE_BYBLOCK, "ByBlock", "", nullptr, 0);
    write_line_type(o, H_LTYPE_BYLAYER, "ByLayer", "", nullptr, 0);
    write_line_type(o, H_LTYPE_CONTINUOUS, "Continuous", "Solid line", nullptr, 0);
    for (int t = 0; t < LINE_TYPES; ++t) {
        double e[16];
        int n;
        pattern_elements(line_patterns[t], d.pattern_bit_mm, e, &n);
        char description[64];
        std::snprintf(description, sizeof description, "jw_cad line type %d (pattern %04X)", t, line_patterns[t]);
        write_line_type(o, H_LINE_TYPES + uint32_t(t), g_ltype_names[t], description, e, n);
    }
    tag(o, 0, "ENDTAB");

    int layers = 1;
    for (bool u : d.layer_used) layers += u ? 1 : 0;
    table_head(o, "LAYER", H_LAYER_TABLE, layers);
    auto layer = [&](uint32_t handle, const std::string& name, bool on) {
        record_head(o, "LAYER", handle, H_LAYER_TABLE, "AcDbLayerTableRecord");
        tag(o, 2, name);
        // A layer the file hides is off (a negative colour) and frozen too:
        // some readers know only the one, some only the other.
        tag_int(o, 70, on ? 0 : 1);
        tag_int(o, 62, on ? 7 : -7);
        tag(o, 6, "Continuous");
        tag_int(o, 370, -3);
    };
    layer(H_LAYER_ZERO, "0", true);
    for (int i = 0; i < 256; ++i)
        if (d.layer_used[i]) layer(H_LAYERS + uint32_t(i), layer_name(i), d.h.kind == 2 || layer_visible[i] != 0);
    tag(o, 0, "ENDTAB");

    table_head(o, "STYLE", H_STYLE_TABLE, 2);
    auto style = [&](uint32_t handle, const char* name, const char* font, const char* family) {
        record_head(o, "STYLE", handle, H_STYLE_TABLE, "AcDbTextStyleTableRecord");
        tag(o, 2, name);
        tag_int(o, 70, 0);
        tag_real(o, 40, 0);
        tag_real(o, 41, 1);
        tag_real(o, 50, 0);
        tag_int(o, 71, 0);
        tag_real(o, 42, 2.5);
        tag(o, 3, font);
        tag(o, 4, "");
        if (family) {
            tag(o, 1001, "ACAD");
            tag(o, 1000, family);
            tag_int(o, 1071, 0);
        }
    };
    style(H_STYLE_STANDARD, "Standard", "txt", nullptr);
    style(H_STYLE_JW, STYLE_NAME, FONT_FILE, FONT_FAMILY);
    tag(o, 0, "ENDTAB");

    table_head(o, "VIEW", H_VIEW_TABLE, 0);
    tag(o, 0, "ENDTAB");
    table_head(o, "UCS", H_UCS_TABLE, 0);
    tag(o, 0, "ENDTAB");

    table_head(o, "APPID", H_APPID_TABLE, 1);
    record_head(o, "APPID", H_APPID_ACAD, H_APPID_TABLE, "AcDbRegAppTableRecord");
    tag(o, 2, "ACAD");
    tag_int(o, 70, 0);
    tag(o, 0, "ENDTAB");

    table_head(o, "DIMSTYLE", H_DIMSTYLE_TABLE, 1);
    tag(o, 100, "AcDbDimStyleTable");
    tag_int(o, 71, 0);
    record_head(o, "DIMSTYLE", H_DIMSTYLE_STANDARD, H_DIMSTYLE_TABLE, "AcDbDimStyleTableRecord");
    tag(o, 2, "Standard");
    tag_int(o, 70, 0);
    tag(o, 0, "ENDTAB");

    table_head(o, "BLOCK_RECORD", H_BLOCK_RECORD_TABLE, 2);
    auto block_record = [&](uint32_t handle, const char* name, uint32_t layout) {
        record_head(o, "BLOCK_RECORD", handle, H_BLOCK_RECORD_TABLE, "AcDbBlockTableRecord");
        tag(o, 2, name);
        tag_hex(o, 340, layout);
        tag_int(o, 70, 0);
        tag_int(o, 280, 1);
        tag_int(o, 281, 0);
    };
    block_record(H_MODEL_RECORD, "*Model_Space", H_MODEL_LAYOUT);
    block_record(H_PAPER_RECORD, "*Paper_Space", H_PAPER_LAYOUT);
    tag(o, 0, "ENDTAB");
    tag(o, 0, "ENDSEC");

    tag(o, 0, "SECTION");
    tag(o, 2, "BLOCKS");
    auto block = [&](uint32_t begin, uint32_t end, uint32_t owner, const char* name, bool paper) {
        tag(o, 0, "BLOCK");
        tag_hex(o, 5, begin);
        tag_hex(o, 330, owner);
        tag(o, 100, "AcDbEntity");
        if (paper) tag_int(o, 67, 1);
        tag(o, 8, "0");
        tag(o, 100, "AcDbBlockBegin");
        tag(o, 2, name);
        tag_int(o, 70, 0);
        point3(o, 10, 0, 0, 0);
        tag(o, 3, name);
        tag(o, 1, "");
        tag(o, 0, "ENDBLK");
        tag_hex(o, 5, end);
        tag_hex(o, 330, owner);
        tag(o, 100, "AcDbEntity");
        if (paper) tag_int(o, 67, 1);
        tag(o, 8, "0");
        tag(o, 100, "AcDbBlockEnd");
    };
    block(H_MODEL_BLOCK, H_MODEL_END, H_MODEL_RECORD, "*Model_Space", false);
    block(H_PAPER_BLOCK, H_PAPER_END, H_PAPER_RECORD, "*Paper_Space", true);
    tag(o, 0, "ENDSEC");
}

void write_objects(Out& o, double x0, double y0, double x1, double y1) {
    tag(o, 0, "SECTION");
    tag(o, 2, "OBJECTS");
    auto dictionary = [&](uint32_t handle, uint32_t owner) {
        tag(o, 0, "DICTIONARY");
        tag_hex(o, 5, handle);
        tag_hex(o, 330, owner);
        tag(o, 100, "AcDbDictionary");
        tag_int(o, 281, 1);
    };
    dictionary(H_ROOT_DICT, 0);
    tag(o, 3, "ACAD_GROUP");
    tag_hex(o, 350, H_GROUP_DICT);
    tag(o, 3, "ACAD_LAYOUT");
    tag_hex(o, 350, H_LAYOUT_DICT);
    dictionary(H_GROUP_DICT, H_ROOT_DICT);
    dictionary(H_LAYOUT_DICT, H_ROOT_DICT);
    tag(o, 3, "Layout1");
    tag_hex(o, 350, H_PAPER_LAYOUT);
    tag(o, 3, "Model");
    tag_hex(o, 350, H_MODEL_LAYOUT);
    auto layout = [&](uint32_t handle, const char* name, int flags, int order, uint32_t record) {
        tag(o, 0, "LAYOUT");
        tag_hex(o, 5, handle);
        tag_hex(o, 330, H_LAYOUT_DICT);
        tag(o, 100, "AcDbPlotSettings");
        tag(o, 1, "");
        tag(o, 2, "none_device");
        tag(o, 4, "");
        tag(o, 6, "");
        for (int code = 40; code <= 49; ++code) tag_real(o, code, 0);
        tag_real(o, 140, 0);
        tag_real(o, 141, 0);
        tag_real(o, 142, 1);
        tag_real(o, 143, 1);
        tag_int(o, 70, 688);
        tag_int(o, 72, 1);
        tag_int(o, 73, 0);
        tag_int(o, 74, 5);
        tag(o, 7, "");
        tag_int(o, 75, 16);
        tag_real(o, 147, 1);
        tag_real(o, 148, 0);
        tag_real(o, 149, 0);
        tag(o, 100, "AcDbLayout");
        tag(o, 1, name);
        tag_int(o, 70, flags);
        tag_int(o, 71, order);
        point(o, 10, x0, y0);
        point(o, 11, x1, y1);
        point3(o, 12, 0, 0, 0);
        point3(o, 14, x0, y0, 0);
        point3(o, 15, x1, y1, 0);
        tag_real(o, 146, 0);
        point3(o, 13, 0, 0, 0);
        point3(o, 16, 1, 0, 0);
        point3(o, 17, 0, 1, 0);
        tag_int(o, 76, 1);
        tag_hex(o, 330, record);
    };
    layout(H_MODEL_LAYOUT, "Model", 1, 0, H_MODEL_RECORD);
    layout(H_PAPER_LAYOUT, "Layout1", 1, 1, H_PAPER_RECORD);
    tag(o, 0, "ENDSEC");
    tag(o, 0, "EOF");
}

Drawing g_drawing;

}  // namespace

double dxf_real_size_factor(const DrawingHeader& h) {
    if (h.kind == 2) return 1.0;
    float factor = h.paper_code < 13 ? PAPER_FACTOR[h.paper_code] : 0.0f;
    if (!(factor > 0.0f)) factor = PAPER_FACTOR[A4_PAPER];
    double denominator = h.scale_denominator > 0.0f && std::isfinite(h.scale_denominator) ? h.scale_denominator : 1.0;
    return 1.0 / (10.0 * double(factor)) * denominator;
}

int dxf_export(const DxfOptions& options, VectorWrite write, void* ctx) {
    Drawing& d = g_drawing;
    int why = 0;   // a member of an archive is read from memory
    d.fd = archive_open(target_path, ARCHIVE_PREVIEW_LIMIT, nullptr, &why);
    if (d.fd < 0) return -1;
    uint8_t header[HEADER_SIZE] = {};
    int n = dos_read(d.fd, header, HEADER_SIZE);
    int kind = n > 0 ? drawing_kind(header) : 0;
    if (kind == 0) {
        dos_close(d.fd);
        return -1;
    }
    d.h = parse_summary(header, kind);
    d.k = dxf_real_size_factor(d.h);
    d.ltscale = d.h.scale_denominator > 0.0f && std::isfinite(d.h.scale_denominator) ? d.h.scale_denominator : 1.0;
    float factor = kind == 1 && d.h.paper_code < 13 && PAPER_FACTOR[d.h.paper_code] > 0.0f
                       ? PAPER_FACTOR[d.h.paper_code]
                       : PAPER_FACTOR[A4_PAPER];
    d.pattern_bit_mm = FIT_PIXEL_UNITS / (10.0 * double(factor));
    for (int c = 0; c < 8; ++c) {
        d.aci[c] = ACI_OF_GRAPHICS[c];
        d.black[c] = c == 0;
    }
    for (int i = 0; i < VECTOR_PENS; ++i) d.weight[i] = nearest_weight(options.widths_mm[i]);
    for (int t = 0; t < LINE_TYPES; ++t) std::snprintf(g_ltype_names[t], sizeof g_ltype_names[t], "JW%02d", t);
    make_pieces(d);
    d.window_at = -1;


    Out o{write, ctx, g_out_block, 0, false, H_ENTITIES, OUT_BLOCK};
    SectionWalk walk[4];
    int count = sections(d.h, walk);
    std::memset(d.layer_used, 0, sizeof d.layer_used);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        g_layer_at = walk[i].layer_at;
        ok = read_records(d, section_offset(d.h, walk[i].section), walk[i].count, walk[i].size, mark_layer, o);
    }

    // The paper frame (a figure file: its fit window) in millimetres.
    double x0, y0, x1, y1;
    if (kind == 1) {
        x0 = 0, y0 = 0, x1 = PAPER_UNITS_W * d.k, y1 = PAPER_UNITS_H * d.k;
    } else {
        double f = d.h.window_factor != 0.0f && std::isfinite(d.h.window_factor) ? d.h.window_factor : 1.0;
        x0 = (FIGURE_FIT_X - d.h.window_x) / f, y0 = -d.h.window_y / f;
        x1 = x0 + FIGURE_FIT_W / f, y1 = y0 + FIGURE_FIT_H / f;
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
    }
    write_header(d, o, x0, y0, x1, y1);
    write_tables(d, o, x0, y0, x1, y1);
    tag(o, 0, "SECTION");
    tag(o, 2, "ENTITIES");
    // Large sections but texts (which read their strings as they go) are
    // made by the makers, consecutive ones in one stream; empty sections
    // between them are nothing to wait for.
    ParallelSection run[4];
    int runs = 0;
    const bool threads = maker_threads() >= 2;
    for (int i = 0; i <= count && ok && !o.failed; ++i) {
        EachRecord each = nullptr;
        if (i < count)
            each = walk[i].section == SECTION_LINES   ? put_line
                   : walk[i].section == SECTION_ARCS  ? put_arc
                   : walk[i].section == SECTION_TEXTS ? put_text
                                                      : put_point;
        uint32_t at = i < count ? section_offset(d.h, walk[i].section) : 0;
        if (i < count && each != put_text && threads && walk[i].count >= PARALLEL_MIN) {
            run[runs++] = {at, walk[i].count, walk[i].size, each};
            continue;
        }
        if (i < count && walk[i].count == 0) continue;
        ok = write_sections_parallel(d, run, runs, o);
        runs = 0;
        if (i < count && ok) ok = read_records(d, at, walk[i].count, walk[i].size, each, o);
    }
    tag(o, 0, "ENDSEC");
    write_objects(o, x0, y0, x1, y1);
    flush(o);
    dos_close(d.fd);
    return ok && !o.failed ? 0 : -1;
}
