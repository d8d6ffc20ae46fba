// The rules every renderer follows and the walk of a section: sections read
// in chunks through io_buffer, input tests at fixed record positions, layers,
// pen colours, line patterns, the dot rule; and the band threads that draw a
// large section, with the split of its rows by what they cost.
//
// A section is walked on the calling thread (walk_single) or, when it is
// large enough and the host has cores to spare, by band threads
// (walk_banded): by rows, or in OR mode sharing out its records. Either way
// the picture is the one walk's, and a key stops the drawing as quickly.
//
// Operations: walk_records, plot_dot, dot_rule_colour, record_pen,
// record_pattern, coordinate_in_range, section_start, read_chunk,
// draw_far_segment, band_meets_rows.
#include "viewer/render_walk.h"

#include <cmath>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "platform/dos/dos_file.h"
#include "viewer/drawing_format.h"
#include "viewer/view_state.h"

constexpr uint16_t line_patterns[19] = {0x5555, 0xFFFF, 0x9999, 0xC3C3, 0xE7E7, 0xEBEB, 0xF99F,
                                        0xD5D5, 0xF24F, 0x2222, 0x0000, 0xD3D3, 0xF4FF, 0xF53F,
                                        0xF52F, 0xF52B, 0xF5FF, 0xF57F, 0xF7FF};
constexpr int HIGHEST_LINE_TYPE = 18;
constexpr int HIGHEST_COLOUR = 6;
constexpr int BAND_BUFFERS = 16;                 // chunks in flight: io_buffer and fifteen more
constexpr uint32_t BAND_LAG_AT_END = 4;          // chunks the bands may still lag near a section's end
constexpr int BANDS_MOST = 14;                   // each has its own planes, buffers and shape table (~0.5 MB)
constexpr int SLICES_AHEAD_MAX = 1024;           // ring of published slices (>= BAND_BUFFERS chunks)
constexpr int SPINS_BEFORE_YIELD = 400;          // about 12 us of spinning, then the thread yields
constexpr std::chrono::microseconds YIELDING_BEFORE_SLEEP{2000};   // then it sleeps
constexpr int YIELDS_PER_CLOCK = 8;
// The section's thread, waiting for the bands, lets the pointer follow the
// mouse this often (its input tests do that while it walks).
constexpr auto FOLLOW_EVERY = std::chrono::microseconds(100);
// Taking the threads where they pay: the first chunks of a section that
// could take them are walked on one thread and timed, the next on the
// threads; the rest goes the way that drew a record faster, the threads only
// when they took at most BANDS_PAY of one walk's time (they start again for
// the rest, and a host busy with other work can make them slower than one
// walk). No trial where one walk would be done within BANDS_WORTH_SECONDS.
constexpr uint32_t TRIAL_ONE_WALK_CHUNKS = 16;
constexpr uint32_t TRIAL_BAND_CHUNKS = 32;
constexpr double BANDS_PAY = 0.8;
constexpr double BANDS_WORTH_SECONDS = 0.002;
// While the threads go on, the walking thread looks every GIVE_UP_WINDOW
// chunks at what they drew since the last look: when that took longer than
// one walk would have (other programs took the cores meanwhile), the threads
// finish what was handed out and one walk draws the rest.
constexpr uint32_t GIVE_UP_WINDOW = 32;

uint16_t layer_visible[256];
int drawing_file = -1;
int (*renderer_input_test)() = input_pending;
bool render_reference = false;
int render_threads = 0;
bool render_by_rows = false;
bool band_trials = true;
int band_verdict = 0;
uint32_t band_trial_chunks[3] = {TRIAL_ONE_WALK_CHUNKS, TRIAL_BAND_CHUNKS, GIVE_UP_WINDOW};
uint32_t band_min_records[3] = {LINE_BAND_MIN, ARC_BAND_MIN, POINT_BAND_MIN};

// Rows of the drawing area this thread draws: everything on one thread,
// one band of them on a band thread.
RENDER_CONSTINIT thread_local int band_row_lo = INT_MIN, band_row_hi = INT_MAX;

RENDER_CONSTINIT thread_local ShareDots* share_dots = nullptr;   // set on a share thread

int record_pen(int colour) {
    if (colour <= HIGHEST_COLOUR) return pen_colour[colour];
    return pen_colour[(colour - 1) % HIGHEST_COLOUR + 1];
}

uint16_t record_pattern(int line_type) {
    if (line_type > HIGHEST_LINE_TYPE) line_type &= 0x0F;
    return line_patterns[line_type];
}

bool coordinate_in_range(float v) { return v >= -COORD_LIMIT && v <= COORD_LIMIT; }

bool section_start(uint32_t count, int record_size) {
    uint32_t start = drawing_header.data_offset;
    uint64_t end = uint64_t(start) + uint64_t(count) * uint64_t(record_size);
    drawing_header.data_offset = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    if (count == 0 || drawing_file < 0) return false;
    return dos_seek(drawing_file, long(start), 0) == long(start);
}

// Records of the chunk just read; a short read at the end of the file gives
// fewer, and the section stops there.
uint32_t read_chunk(int bytes, int record_size) {
    int n = dos_read(drawing_file, io_buffer, unsigned(bytes));
    return n > 0 ? uint32_t(n / record_size) : 0;
}

// Ends within 2^52 are whole numbers exactly and go to the graphics layer as
// they are, which clips them in wide integer arithmetic. Farther ends (only
// shapes of absurd size reach them) are first clipped here in double.
constexpr double FAR_EXACT_LIMIT = 4503599627370496.0;   // 2^52

void draw_far_segment(double x1, double y1, double x2, double y2) {
    auto exact = [](double v) { return v >= -FAR_EXACT_LIMIT && v <= FAR_EXACT_LIMIT; };
    if (!(exact(x1) && exact(y1) && exact(x2) && exact(y2))) {
        if (!clip_segment(screen_map(), &x1, &y1, &x2, &y2)) return;
        x1 = std::round(x1), y1 = std::round(y1), x2 = std::round(x2), y2 = std::round(y2);
    }
    gfx_line_wide(int64_t(x1), int64_t(y1), int64_t(x2), int64_t(y2));
}
bool band_meets_rows(int row_lo, int row_hi) { return row_hi >= band_row_lo && row_lo <= band_row_hi; }

int dot_rule_colour(int sx, int sy, int colour) {
    if (sx < 0 || sx >= DOT_GRID_WIDTH || sy < 0 || sy >= DOT_GRID_HEIGHT) return -1;
    if (sy < band_row_lo || sy > band_row_hi) return -1;   // another band's pixel
    const int pen = record_pen(colour);
    const int gfx_colour = pen > HIGHEST_GFX_COLOUR ? HIGHEST_GFX_COLOUR : pen < 0 ? 0 : pen;
    if (share_dots) {
        share_dot(sx, sy, gfx_colour);
        return -1;
    }
    if (dot_map) {
        uint8_t& cell = dot_map[sy * DOT_ROW_BYTES + sx / 8];
        uint8_t bit = uint8_t(1u << (sx & 7));
        if (cell & bit) return -1;
        cell |= bit;
    }
    return gfx_colour;
}

void plot_dot(int sx, int sy, int colour) {
    const int gfx_colour = dot_rule_colour(sx, sy, colour);
    if (gfx_colour < 0) return;
    gfx_set_color(gfx_colour);
    gfx_set_pixel(sx, sy);
}

namespace {

// ---- Walking a section: chunks, input tests, bands ----

// Draws records first..last-1 of the chunk at base.
using SliceDraw = void (*)(const uint8_t* base, uint32_t first, uint32_t last);

struct SectionWalk {
    uint32_t count;
    int record_size;
    uint32_t per_chunk;
    int chunk_bytes;
    uint32_t test_every;   // input test before chunk positions 0, test_every, 2 test_every, ...
    SliceDraw draw;
    int kind;              // index into band_min_records
    RecordCost cost;       // for splitting the rows among the bands, or nullptr
};

// The end of the slice of records that starts at chunk position pos (record
// i of the section): the next input test, the end of the chunk as read, or
// the end of the section, whichever comes first.
uint32_t slice_end(const SectionWalk& w, uint32_t i, uint32_t pos, uint32_t in_chunk) {
    uint32_t last = (pos / w.test_every + 1) * w.test_every;
    if (last > w.per_chunk) last = w.per_chunk;
    if (last > in_chunk) last = in_chunk;
    if (last - pos > w.count - i) last = pos + (w.count - i);
    return last;
}

// Set by a walk that met the file's end (or a read that failed) before its
// count: the section ends there, as one walk ends it.
bool walk_ended_short = false;

int walk_single(const SectionWalk& w) {
    uint32_t in_chunk = 0;
    for (uint32_t i = 0; i < w.count;) {
        uint32_t pos = i % w.per_chunk;
        if (pos % w.test_every == 0 && renderer_input_test()) return 1;
        if (pos == 0) in_chunk = read_chunk(w.chunk_bytes, w.record_size);
        if (pos >= in_chunk) {
            walk_ended_short = true;
            return 0;
        }
        uint32_t last = slice_end(w, i, pos, in_chunk);
        w.draw(io_buffer, pos, last);
        i += last - pos;
    }
    return 0;
}

// The band threads. The thread that walks the section makes the input tests
// and the reads, and publishes each slice of records between two tests once
// its test found nothing waiting; one thread per band draws the published
// slices in order, each only the dots of its rows, from its own copy of the
// chunk (band_chunk). The chunks go round io_buffer and fifteen more buffers
// of its size, so a band may fall up to fifteen chunks behind the reads (one
// band's dense rows in one chunk are made up by others in the next) before
// these wait for it; towards the section's end the reads wait sooner, so that
// the last wait, which no input test interrupts, stays short. When input is
// waiting nothing more is published and the bands leave what they have not
// drawn yet at once, so the section returns as soon as one walk would: the
// picture left is part of the one a walk leaves there, never more. A whole
// section gives exactly the picture of one walk. The mouse pointer and rubber
// bands that an input test may draw go to the pointer's plane, which the
// drawing's pens (colours 0-7) in OR mode leave alone.
//
// In OR mode (the renderers' mode) the threads share out the records instead
// of the rows: each thread takes the next slice not yet taken and draws it
// whole into planes of its own, so no record is walked or drawn twice, and a
// thread the host has put aside holds up only the slice it took (a fixed
// turn of slices would have every thread wait for it within a few slices). ORing lines and
// shapes gives the same planes in any order; only the dot rule (the first dot
// on a pixel wins) follows the order, so the share threads keep their dots,
// and the walking thread makes the dot_map test and puts the dots slice by
// slice in the section's order as the slices come in. At the end it ORs the
// shares' planes into the page. After an interruption the lines of every
// slice drawn are there, and the dots up to the first slice left undrawn:
// never more than one walk leaves.
struct Slice {
    const uint8_t* base;   // the chunk as the walking thread read it; nullptr when it passed over it
    uint32_t first, last;
    uint32_t chunk;        // chunks counted from the section's start
    int bytes;             // what the walking thread's read of the chunk gave
    long offset;           // where in the file the chunk starts, -1 unknown
};

struct alignas(64) BandDone {
    std::atomic<uint32_t> slices{0};
    std::atomic<uint32_t> job{0};   // the job the band has taken up
};

struct BandPool {
    std::mutex lock;
    std::condition_variable wake;       // a job to take up
    std::condition_variable more;       // slices published or the job finished
    std::condition_variable progress;   // a band finished a slice or left the job
    uint32_t job = 0;            // bumped for every banded section
    int threads = 0;             // band threads started
    int bands = 0;               // bands of the current job
    SectionWalk walk{};
    int file = -1;
    GfxState state{};
    ViewState view{};            // the view the section is drawn in
    int row_lo[GFX_BANDS_MAX], row_hi[GFX_BANDS_MAX];
    Slice ring[SLICES_AHEAD_MAX];
    alignas(64) std::atomic<uint32_t> published{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};         // input is waiting: published slices left undrawn
    std::atomic<int> sleepers{0};          // band threads asleep on more
    std::atomic<bool> main_waiting{false};  // the section's thread asleep on progress
    BandDone done[GFX_BANDS_MAX];
    bool shares = false;         // the threads split the records, not the rows
    // Shares take the slices in turn as they come free (next_slice), so
    // that a share the host has put aside holds up only the slice it took.
    alignas(64) std::atomic<uint32_t> next_slice{0};
    uint32_t dots_from[SLICES_AHEAD_MAX], dots_to[SLICES_AHEAD_MAX];   // a drawn slice's dots in its share's ring
    int drawn_by[SLICES_AHEAD_MAX];                                     // ... and the share that drew it
    std::atomic<uint32_t> slice_passed[SLICES_AHEAD_MAX];   // 1 + the slice, once its share has drawn or left it
    std::atomic<uint32_t> slice_drawn[SLICES_AHEAD_MAX];    // 1 + the slice, once drawn (its dots in place)
};

alignas(BandPool) unsigned char pool_storage[sizeof(BandPool)];
BandPool* pool = nullptr;   // made once (again after a fork), kept to the end of the process
int pool_generation = 0;
uint8_t more_buffers[BAND_BUFFERS - 1][IO_BUFFER_SIZE];
alignas(64) uint8_t band_buffers[BANDS_MOST][IO_BUFFER_SIZE];
alignas(64) uint8_t share_planes[BANDS_MOST][GFX_PLANES_BYTES];
ShareDots share_rings[BANDS_MOST];

// A share's records of a slice: read again from the file, only the slice's
// bytes, at their place in the share's buffer; *last is where they end. When
// the read does not give them all: the walking thread's buffer, or, where
// that thread passed over the chunk without reading it, the whole records the
// read gave (the file has shrunk since; none when the read failed).
const uint8_t* share_slice(int share, int file, const Slice& s, int record_size, uint32_t* last) {
    const long at = s.offset >= 0 ? s.offset + long(s.first) * record_size : -1;
    const unsigned bytes = unsigned(s.last - s.first) * unsigned(record_size);
    int n = at >= 0 ? dos_read_again(file, at, band_buffers[share] + s.first * unsigned(record_size), bytes) : -1;
    *last = s.last;
    if (n == int(bytes)) return band_buffers[share];
    if (s.base) return s.base;
    *last = s.first + (n > 0 ? uint32_t(n / record_size) : 0);
    return band_buffers[share];
}

// The records of a slice for a band thread: its own copy of the chunk, read
// again from the file (from the host's cache: the walking thread has just
// read it), so that no core reads the walking thread's buffers while that
// thread reads the next chunks over them; a core's write to memory that many
// other cores hold in their caches costs many times a plain copy. When the
// second read does not give as many bytes as the first, the band draws from
// the walking thread's buffer.
struct BandChunk {
    uint32_t chunk = UINT32_MAX;
    const uint8_t* base = nullptr;
};

const uint8_t* band_chunk(int band, int file, const Slice& s, BandChunk* held) {
    if (held->chunk != s.chunk) {
        held->chunk = s.chunk;
        int n = s.bytes > 0 ? dos_read_again(file, s.offset, band_buffers[band], unsigned(s.bytes)) : -1;
        held->base = n == s.bytes ? band_buffers[band] : s.base;
    }
    return held->base;
}

// Waits until ready() holds: spins for a few microseconds, then yields the
// core for up to YIELDING_BEFORE_SLEEP, then sleeps on cv (the thread that
// makes ready() true wakes it when `asleep` says someone sleeps). Yielding
// lets a thread that the host has put aside on this core (often the band
// that everyone waits for, on a busy host) run at once, without the cost of
// putting this thread to sleep and waking it; after that a busy host gets
// its cores back instead of threads that wait. The walking thread (which
// passes `between`, run every FOLLOW_EVERY unlocked) spins instead of
// yielding: a yield can hand its core to another program for a whole time
// slice, and the input tests wait for it.
template <class Ready>
void wait_until(Ready ready, std::condition_variable& cv, void (*asleep)(bool), void (*between)() = nullptr) {
    for (int spins = 0; spins < SPINS_BEFORE_YIELD; ++spins) {
        if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    auto now = std::chrono::steady_clock::now();
    const auto until = now + YIELDING_BEFORE_SLEEP;
    auto follow = now + FOLLOW_EVERY;
    do {
        for (int k = 0; k < YIELDS_PER_CLOCK; ++k) {
            if (ready()) return;
            if (between) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
        now = std::chrono::steady_clock::now();
        if (between && now >= follow) {
            between();
            follow = now + FOLLOW_EVERY;
        }
    } while (now < until);
    std::unique_lock<std::mutex> hold(pool->lock);
    asleep(true);
    if (!between) {
        cv.wait(hold, ready);
    } else {
        while (!cv.wait_for(hold, FOLLOW_EVERY, ready)) {
            hold.unlock();
            between();
            hold.lock();
        }
    }
    asleep(false);
}

void band_asleep(bool on) { pool->sleepers.fetch_add(on ? 1 : -1); }
void main_asleep(bool on) { pool->main_waiting.store(on); }

// After a change that a sleeping thread may wait for.
void wake_bands() {
    if (pool->sleepers.load() > 0) {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->more.notify_all();
    }
}
void wake_main() {
    if (pool->main_waiting.load()) {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->progress.notify_all();
    }
}

void band_thread(int band) {
    uint32_t seen = 0;
    for (;;) {
        GfxState state;
        int lo, hi, file, record_size;
        bool shares;
        SliceDraw draw;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->wake.wait(hold, [&] { return pool->job != seen; });
            seen = pool->job;
            if (band >= pool->bands) continue;
            state = pool->state;
            view = pool->view;
            lo = pool->row_lo[band];
            hi = pool->row_hi[band];
            draw = pool->walk.draw;
            file = pool->file;
            shares = pool->shares;
            record_size = pool->walk.record_size;
        }
        BandChunk held;
        gfx_enter_band(state, lo, hi);
        band_row_lo = lo;
        band_row_hi = hi;
        ShareDots& dots = share_rings[band];
        if (shares) {
            std::memset(share_planes[band], 0, GFX_PLANES_BYTES);
            gfx_draw_into(share_planes[band]);
            share_dots = &dots;
        }
        for (uint32_t j = 0;; ++j) {
            if (shares) j = pool->next_slice.fetch_add(1);
            wait_until([&] { return pool->published.load() > j || pool->finished.load(); }, pool->more,
                       band_asleep);
            if (pool->published.load() <= j) break;   // finished, nothing more
            const Slice& s = pool->ring[j % SLICES_AHEAD_MAX];
            if (shares) {
                if (!pool->stop.load(std::memory_order_relaxed)) {
                    const uint32_t from = dots.next;
                    uint32_t last;
                    const uint8_t* base = share_slice(band, file, s, record_size, &last);
                    if (last > s.first) draw(base, s.first, last);
                    pool->dots_from[j % SLICES_AHEAD_MAX] = from;
                    pool->dots_to[j % SLICES_AHEAD_MAX] = dots.next;
                    pool->drawn_by[j % SLICES_AHEAD_MAX] = band;
                    pool->slice_drawn[j % SLICES_AHEAD_MAX].store(j + 1);
                }
                pool->slice_passed[j % SLICES_AHEAD_MAX].store(j + 1);
            } else {
                if (!pool->stop.load(std::memory_order_relaxed)) draw(band_chunk(band, file, s, &held), s.first, s.last);
                pool->done[band].slices.store(j + 1);
            }
            wake_main();
        }
        if (shares) {
            gfx_draw_into(nullptr);
            share_dots = nullptr;
        }
        // Taken up and done: the next job may start.
        pool->done[band].job.store(seen);
        wake_main();
    }
}

uint32_t slowest_band(int bands) {
    uint32_t m = UINT32_MAX;
    for (int b = 0; b < bands; ++b) {
        uint32_t d = pool->done[b].slices.load();
        if (d < m) m = d;
    }
    return m;
}

// The slices before *through that the shares have all drawn or left, as far
// as they go on from there (only the walking thread moves *through on).
uint32_t shares_through(uint32_t* through) {
    const uint32_t published = pool->published.load();
    while (*through < published && pool->slice_passed[*through % SLICES_AHEAD_MAX].load() == *through + 1) ++*through;
    return *through;
}

// Until the bands (shares: the slices' shares) are done with the first
// slices; through is the walking thread's count of the shares' slices done.
void wait_bands(int bands, uint32_t slices, uint32_t* through) {
    if (pool->shares) {
        wait_until([&] { return shares_through(through) >= slices; }, pool->progress, main_asleep, mouse_follow);
    } else {
        wait_until([&] { return slowest_band(bands) >= slices; }, pool->progress, main_asleep, mouse_follow);
    }
}

void wait_bands_left(int bands, uint32_t job) {
    auto left = [&] {
        for (int b = 0; b < bands; ++b)
            if (pool->done[b].job.load() != job) return false;
        return true;
    };
    wait_until(left, pool->progress, main_asleep, mouse_follow);
}

int bands_for(const SectionWalk& w) {
    if (render_reference || w.count < band_min_records[w.kind]) return 1;
    int n = render_threads > 0 ? render_threads : gfx_band_threads();
    if (n > BANDS_MOST) n = BANDS_MOST;
    if (n > view.area_height) n = view.area_height;
    return n > 1 ? n : 1;
}

// The rows of the bands: band b gets rows row_lo[b]..row_hi[b], the first
// and the last reaching beyond the area. Equal rows are not equal work: a
// drawing's elements gather where its parts are, and every band that an
// element reaches pays for the element, a band in the middle for those that
// reach it from both sides. So the records of a few chunks taken across the
// section (read again from the file, its position left alone) are weighed:
// each costs its record cost in every band it comes within BAND_Y_MARGIN
// rows of, and its dots where they fall; a share of the whole is spread over
// all rows in case the sample misleads. The split is the one whose dearest
// band costs least. Equal rows when there is nothing to go by.
constexpr int SPLIT_SAMPLES = 8;                 // chunks of the section weighed
constexpr double SPLIT_EVEN_SHARE = 0.25;        // of the sampled cost, spread over all rows
constexpr int SPLIT_ROWS_MAX = 1024;
constexpr int SPLIT_SEARCH_STEPS = 24;

struct RowCosts {
    int h;
    double firsts[SPLIT_ROWS_MAX];   // record costs of the records whose rows start at or before the row
    double lasts[SPLIT_ROWS_MAX];    // ... whose rows end at or before the row
    double dots[SPLIT_ROWS_MAX];     // dot costs and the even share of the rows up to the row
};

// What a band of rows lo..hi costs.
double band_cost(const RowCosts& c, int lo, int hi) {
    const int m = int(BAND_Y_MARGIN);
    int reach_hi = hi + m < c.h ? hi + m : c.h - 1, reach_lo = lo - m - 1;
    double records = c.firsts[reach_hi] - (reach_lo >= 0 ? c.lasts[reach_lo] : 0);
    return records + c.dots[hi] - (lo > 0 ? c.dots[lo - 1] : 0);
}

// Band ends (row_hi) for bands whose costs stay within most, each at least
// a row; false when the last band would cost more.
bool split_within(const RowCosts& c, int bands, double most, int* ends) {
    int lo = 0;
    for (int b = 0; b < bands - 1; ++b) {
        int hi = lo, room = c.h - (bands - b);   // rows left for the bands after this one
        while (hi + 1 <= room && band_cost(c, lo, hi + 1) <= most) ++hi;
        ends[b] = hi;
        lo = hi + 1;
    }
    return band_cost(c, lo, c.h - 1) <= most;
}

void split_rows(const SectionWalk& w, int bands, int h, int* row_lo, int* row_hi) {
    for (int b = 0; b < bands; ++b) {
        row_lo[b] = b == 0 ? INT_MIN : b * h / bands;
        row_hi[b] = b == bands - 1 ? INT_MAX : (b + 1) * h / bands - 1;
    }
    const long start = dos_seek(drawing_file, 0, 1);
    if (!w.cost || h < bands || h > SPLIT_ROWS_MAX || start < 0) return;
    static RowCosts c;
    static double spread[SPLIT_ROWS_MAX + 1];   // dot cost per row, as its changes from row to row
    c.h = h;
    for (int r = 0; r < h; ++r) c.firsts[r] = c.lasts[r] = c.dots[r] = spread[r] = 0;
    spread[h] = 0;
    const ScreenMap m = screen_map();
    uint8_t* sample = more_buffers[BAND_BUFFERS - 2];   // free until the walk reaches it
    double total = 0;
    for (int k = 0; k < SPLIT_SAMPLES; ++k) {
        uint32_t first = uint32_t(uint64_t(w.count) * uint32_t(k) / SPLIT_SAMPLES);
        uint32_t n = w.count - first < w.per_chunk ? w.count - first : w.per_chunk;
        int got = dos_read_again(drawing_file, start + long(first) * w.record_size, sample,
                                 unsigned(n) * unsigned(w.record_size));
        for (int i = 0; got > 0 && i < got / w.record_size; ++i) {
            int r0, r1;
            float record, dots;
            if (!w.cost(sample + i * w.record_size, m, &r0, &r1, &record, &dots)) continue;
            if (r1 < 0 || r0 >= h || !(record >= 0) || !(dots >= 0)) continue;
            if (r0 < 0) r0 = 0;
            if (r1 >= h) r1 = h - 1;
            c.firsts[r0] += record;
            c.lasts[r1] += record;
            spread[r0] += dots / double(r1 - r0 + 1);
            spread[r1 + 1] -= dots / double(r1 - r0 + 1);
            total += double(record) + dots;
        }
    }
    if (!(total > 0)) return;
    const double even = total * SPLIT_EVEN_SHARE / h;
    double per_row = 0;
    for (int r = 0; r < h; ++r) {
        per_row += spread[r];
        c.dots[r] = (r > 0 ? c.dots[r - 1] : 0) + (per_row > 0 ? per_row : 0) + even;
        if (r > 0) c.firsts[r] += c.firsts[r - 1], c.lasts[r] += c.lasts[r - 1];
    }
    // The least "most" that a split stays within, by halving.
    double low = 0, high = band_cost(c, 0, h - 1);
    int ends[GFX_BANDS_MAX];
    for (int step = 0; step < SPLIT_SEARCH_STEPS; ++step) {
        double mid = (low + high) / 2;
        if (split_within(c, bands, mid, ends)) high = mid;
        else low = mid;
    }
    if (!split_within(c, bands, high, ends)) return;
    for (int b = 0; b < bands - 1; ++b) {
        row_hi[b] = ends[b];
        row_lo[b + 1] = ends[b] + 1;
    }
}

// On the walking thread, the dots that the shares met in slices *applied up
// to published - 1, in slice order, as far as the slices are drawn: the dot
// rule's test and mark, and the dot in the active page.
void apply_share_dots(uint32_t published, uint32_t* applied) {
    GfxStroke dots[LINE_TEST_EVERY];
    int n = 0;
    for (; *applied < published; ++*applied) {
        const uint32_t slice = *applied;
        if (pool->slice_drawn[slice % SLICES_AHEAD_MAX].load() != slice + 1) break;
        const ShareDots& ring = share_rings[pool->drawn_by[slice % SLICES_AHEAD_MAX]];
        const uint32_t to = pool->dots_to[slice % SLICES_AHEAD_MAX];
        for (uint32_t k = pool->dots_from[slice % SLICES_AHEAD_MAX]; k != to; ++k) {
            const ShareDot& d = ring.dot[k % SHARE_DOTS];
            if (dot_map) {
                uint8_t& cell = dot_map[d.y * DOT_ROW_BYTES + (d.x >> 3)];
                uint8_t bit = uint8_t(1u << (d.x & 7));
                if (cell & bit) continue;
                cell |= bit;
            }
            dots[n++] = GfxStroke{d.x, d.y, d.x, d.y, SOLID_STYLE, d.colour};
            if (n == int(LINE_TEST_EVERY)) {
                gfx_strokes(dots, n);
                n = 0;
            }
        }
    }
    if (n) gfx_strokes(dots, n);
}

// The records of the section that the threads have drawn (or left) in order.
uint32_t records_drawn(const SectionWalk& w, int bands, uint32_t* through) {
    const uint32_t slices = pool->shares ? shares_through(through) : slowest_band(bands);
    if (slices == 0) return 0;
    const Slice& s = pool->ring[(slices - 1) % SLICES_AHEAD_MAX];
    return s.chunk * w.per_chunk + s.last;
}

// Set when walk_banded gave up on the threads part way: the records it drew,
// from where the next walk goes on.
bool walk_gave_up = false;
uint32_t walk_records_done = 0;

// give_up: one walk's seconds a record (0: the threads go on to the end).
int walk_banded(const SectionWalk& w, int bands, double give_up = 0) {
    walk_gave_up = false;
    // A process made by fork starts its own threads (its parent's are not there).
    if (!pool || pool_generation != gfx_band_generation()) {
        pool = new (pool_storage) BandPool;
        pool_generation = gfx_band_generation();
    }
    while (pool->threads < bands) {
        int band = pool->threads++;
        std::thread(band_thread, band).detach();
    }
    GfxState saved;
    gfx_get_state(&saved);
    const int h = view.area_height;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->walk = w;
        pool->file = drawing_file;
        pool->state = saved;
        pool->view = view;
        pool->bands = bands;
        pool->shares = saved.mode == GFX_WM_OR && !render_by_rows;
        if (pool->shares) {
            for (int b = 0; b < bands; ++b) pool->row_lo[b] = INT_MIN, pool->row_hi[b] = INT_MAX;
        } else {
            split_rows(w, bands, h, pool->row_lo, pool->row_hi);
        }
        for (int b = 0; b < bands; ++b) pool->done[b].slices.store(0, std::memory_order_relaxed);
        for (int k = 0; k < SLICES_AHEAD_MAX; ++k) {
            pool->slice_passed[k].store(0, std::memory_order_relaxed);
            pool->slice_drawn[k].store(0, std::memory_order_relaxed);
        }
        pool->next_slice.store(0, std::memory_order_relaxed);
        pool->published.store(0, std::memory_order_relaxed);
        pool->finished.store(false, std::memory_order_relaxed);
        pool->stop.store(false, std::memory_order_relaxed);
        pool->job++;
    }
    pool->wake.notify_all();

    int result = 0;
    uint32_t in_chunk = 0, chunk = 0, j = 0, applied = 0, through = 0;
    const uint32_t chunks = uint32_t((uint64_t(w.count) + w.per_chunk - 1) / w.per_chunk);
    uint32_t buffer_free_at[BAND_BUFFERS] = {};   // slices published when the buffer's chunk ended
    const uint8_t* base = io_buffer;
    long at = dos_seek(drawing_file, 0, 1), chunk_at = -1;
    int got = 0;
    // The shares read their slices again themselves, so the walking thread
    // only passes over each chunk: the same prompts on a failing drive and the
    // same count at the file's end as its read, without the copy.
    const bool passing = pool->shares && at >= 0;
    auto window_at = std::chrono::steady_clock::now();
    uint32_t window_drawn = 0;
    for (uint32_t i = 0; i < w.count;) {
        uint32_t pos = i % w.per_chunk;
        // Before the chunk's input test, which the walk that goes on makes.
        if (pos == 0 && give_up > 0 && chunk > 0 && chunk % band_trial_chunks[2] == 0) {
            // The first window pays for waking the threads: not judged.
            const uint32_t drawn = records_drawn(w, bands, &through);
            const auto now = std::chrono::steady_clock::now();
            const double took = std::chrono::duration<double>(now - window_at).count();
            if (chunk > band_trial_chunks[2] && (band_verdict == 2 || took > give_up * double(drawn - window_drawn))) {
                walk_gave_up = true;
                walk_records_done = i;
                break;
            }
            window_at = now;
            window_drawn = drawn;
        }
        if (pos % w.test_every == 0 && renderer_input_test()) {
            pool->stop.store(true);
            result = 1;
            break;
        }
        if (pos == 0) {
            // The shares' dots so far, once a chunk: they go in the slices'
            // order whenever they go, and the end puts those left.
            if (pool->shares) apply_share_dots(j, &applied);
            if (chunk > 0) buffer_free_at[(chunk - 1) % BAND_BUFFERS] = j;
            // The bands may fall behind by up to BAND_BUFFERS chunks, and by
            // fewer towards the section's end, so that the wait for them
            // there (where no input test falls) stays short.
            uint32_t remaining = chunks - 1 - chunk;
            uint32_t lag = remaining < uint32_t(BAND_BUFFERS) - BAND_LAG_AT_END ? BAND_LAG_AT_END + remaining
                                                                              : uint32_t(BAND_BUFFERS);
            uint32_t free_at = chunk >= lag ? buffer_free_at[(chunk - lag) % BAND_BUFFERS] : 0;
            int b = int(chunk++ % BAND_BUFFERS);
            uint8_t* buf = b == 0 ? io_buffer : more_buffers[b - 1];
            wait_bands(bands, free_at, &through);
            int n = passing ? dos_read_past(drawing_file, unsigned(w.chunk_bytes))
                            : dos_read(drawing_file, buf, unsigned(w.chunk_bytes));
            chunk_at = at;
            got = n;
            at = at >= 0 && n > 0 ? at + n : -1;
            in_chunk = n > 0 ? uint32_t(n / w.record_size) : 0;
            base = passing ? nullptr : buf;
        }
        if (pos >= in_chunk) {
            walk_ended_short = true;
            break;
        }
        uint32_t last = slice_end(w, i, pos, in_chunk);
        pool->ring[j % SLICES_AHEAD_MAX] = Slice{base, pos, last, chunk - 1, got, chunk_at};
        pool->published.store(++j);
        wake_bands();
        i += last - pos;
    }
    pool->finished.store(true);
    wake_bands();
    wait_bands(bands, pool->published.load(), &through);
    // Every band has left this job before the next can be set up.
    wait_bands_left(bands, pool->job);
    if (pool->shares) {
        // The shares' lines and shapes, then the dots they met: the dot rule
        // in the order of the whole section (after an interruption, up to the
        // first slice left undrawn).
        for (int b = 0; b < bands; ++b) gfx_or_planes(share_planes[b]);
        apply_share_dots(j, &applied);
    }
    gfx_leave_band(saved);   // the band threads' drawing shows from here
    return result;
}

// The next count records of the section (from the current file position) as
// a section of their own; count is whole chunks, or the section's rest.
SectionWalk part_of(const SectionWalk& w, uint32_t count) {
    SectionWalk p = w;
    p.count = count;
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The section on one walk, or on the threads where they pay for this drawing
// and view on this host now. Parts end on chunk boundaries, where the walks
// stand as one walk would (the input tests at the same records, the dots in
// the section's order), so the picture is the same whichever way each part
// goes.
int walk_section(const SectionWalk& w) {
    int bands = bands_for(w);
    if (bands <= 1) return walk_single(w);
    if (!band_trials) return walk_banded(w, bands);
    walk_ended_short = false;
    uint32_t done = 0;
    auto take = [&](uint32_t chunks) {
        uint64_t n = uint64_t(chunks) * w.per_chunk;
        return n < w.count - done ? uint32_t(n) : w.count - done;
    };
    uint32_t n = take(band_trial_chunks[0]);
    auto t0 = std::chrono::steady_clock::now();
    if (walk_single(part_of(w, n))) return 1;
    const double one_walk = seconds_since(t0) / double(n);
    done += n;
    if (done == w.count || walk_ended_short) return 0;
    if (band_verdict == 0 && one_walk * double(w.count - done) < BANDS_WORTH_SECONDS)
        return walk_single(part_of(w, w.count - done));
    n = take(band_trial_chunks[1]);
    t0 = std::chrono::steady_clock::now();
    if (walk_banded(part_of(w, n), bands)) return 1;
    const double banded = seconds_since(t0) / double(n);
    done += n;
    if (done == w.count || walk_ended_short) return 0;
    bool pays = band_verdict != 0 ? band_verdict > 0 : banded <= BANDS_PAY * one_walk;
    if (!pays) return walk_single(part_of(w, w.count - done));
    if (walk_banded(part_of(w, w.count - done), bands, one_walk)) return 1;
    if (!walk_gave_up || walk_ended_short) return 0;
    done += walk_records_done;
    return done < w.count ? walk_single(part_of(w, w.count - done)) : 0;
}

}  // namespace

int walk_records(uint32_t count, int record_size, uint32_t per_chunk, uint32_t test_every, int kind,
                 void (*draw)(const uint8_t* base, uint32_t first, uint32_t last), RecordCost cost) {
    SectionWalk w{count, record_size, per_chunk, int(per_chunk) * record_size, test_every, draw, kind, cost};
    return walk_section(w);
}
