// The graphics library in drawing bands, and how many band threads pay.
//
// A band thread takes the state of the thread that started it with a clip
// of its own rows (gfx_enter_band), or draws into planes of its own that are
// ORed into the page afterwards (gfx_draw_into, gfx_or_planes). The number
// of band threads that pay (gfx_band_threads): at most ZEP_THREADS, else half
// the cores, and no more than the cores that no other program is running on
// (/proc/loadavg); one walk while the host of a virtual machine keeps
// stealing its processors' time (the steal column of /proc/stat).
//
// Operations: gfx_get_state, gfx_enter_band, gfx_leave_band, gfx_draw_into,
// gfx_or_planes, gfx_band_generation, gfx_band_threads.
#include "display/gfx.h"

#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/pc98/pc98.h"
#include "platform/pc98/pc98_gfx_state.h"

using namespace gfx_lib;

void gfx_get_state(GfxState* out) {
    *out = GfxState{s_mode, s_colour, s_style, s_cur_x, s_cur_y, s_page, s_bk_colour, {}, s_fill_solid,
                    s_org_x, s_org_y, s_clip_x1, s_clip_y1, s_clip_x2, s_clip_y2, s_clip_empty};
    std::memcpy(out->fill, s_fill, sizeof s_fill);
}

void gfx_enter_band(const GfxState& st, int row_lo, int row_hi) {
    s_mode = st.mode;
    s_colour = st.colour;
    s_style = st.style;
    s_cur_x = st.cur_x;
    s_cur_y = st.cur_y;
    s_page = st.page;
    s_bk_colour = st.bk_colour;
    std::memcpy(s_fill, st.fill, sizeof s_fill);
    s_fill_solid = st.fill_solid;
    s_org_x = st.org_x;
    s_org_y = st.org_y;
    s_clip_x1 = st.clip_x1;
    s_clip_x2 = st.clip_x2;
    i64 lo = i64(row_lo) + st.org_y, hi = i64(row_hi) + st.org_y;
    s_clip_y1 = lo > st.clip_y1 ? int(lo) : st.clip_y1;
    s_clip_y2 = hi < st.clip_y2 ? int(hi) : st.clip_y2;
    s_clip_empty = st.clip_empty || s_clip_y1 > s_clip_y2;
    s_band = true;
    update_ops();
}

void gfx_leave_band(const GfxState& state) {
    gfx_enter_band(state, INT_MIN / 2, INT_MAX / 2);
    s_band = false;
    changed();
}

// A child made by fork has none of its parent's threads: the count of forks
// tells the renderers to start their band threads again there.
namespace {
int s_forks = 0;
void forked_child() { s_forks++; }
const int s_fork_hook = pthread_atfork(nullptr, nullptr, forked_child);
}  // namespace

int gfx_band_generation() {
    (void)s_fork_hook;
    return s_forks;
}

namespace {
// Tasks the host's scheduler has ready to run now, this thread included
// (the fourth field of /proc/loadavg, "running/total"); 0 when unknown.
int runnable_tasks() {
    int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* p = text;
    for (int field = 0; field < 3 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p) ++p;
    }
    if (!p) return 0;
    long running = std::strtol(p, nullptr, 10);
    return running > 0 && running < INT_MAX ? int(running) : 0;
}

// A virtual machine's processors run only when its host lets them: the time
// the host gave to others while one of ours had work (the "steal" column of
// /proc/stat) says the host has no cores to spare. Band threads then wait
// for each other's stolen slices, and a banded drawing was seen to take 4 to
// 15 times as long as one walk; so after two samples in a row with more than
// STEAL_MOST of the processors' working time stolen (a short burst of it
// cost the bands little), the drawings take one walk for STEAL_HOLD. The
// samples are taken at most every STEAL_SAMPLE and judged once they span
// STEAL_TICKS_LEAST clock ticks of work, so that a few ticks of an idle
// machine do not decide. Without a host that steals, the column stays 0 and
// nothing changes.
constexpr double STEAL_MOST = 0.05;
constexpr auto STEAL_SAMPLE = std::chrono::milliseconds(100);
constexpr auto STEAL_HOLD = std::chrono::seconds(2);
constexpr unsigned long long STEAL_TICKS_LEAST = 20;

struct CpuTicks {
    unsigned long long busy = 0, stolen = 0;
};

// The first line of /proc/stat: user nice system idle iowait irq softirq
// steal ..., in clock ticks of all processors together.
bool cpu_ticks(CpuTicks* t) {
    int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 4) return false;
    text[n] = 0;
    if (std::strncmp(text, "cpu ", 4) != 0) return false;
    unsigned long long v[8] = {};
    char* p = text + 4;
    for (int k = 0; k < 8; ++k) {
        char* end = nullptr;
        v[k] = std::strtoull(p, &end, 10);
        if (end == p) return false;
        p = end;
    }
    t->busy = v[0] + v[1] + v[2] + v[5] + v[6];
    t->stolen = v[7];
    return true;
}

std::mutex s_steal_lock;
CpuTicks s_steal_from;
bool s_steal_sampled = false, s_steal_was_high = false;
std::chrono::steady_clock::time_point s_steal_at, s_steal_hold_until;

bool host_steals() {
    std::lock_guard<std::mutex> hold(s_steal_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!s_steal_sampled || now - s_steal_at >= STEAL_SAMPLE) {
        CpuTicks t;
        if (cpu_ticks(&t)) {
            if (!s_steal_sampled || t.busy < s_steal_from.busy || t.stolen < s_steal_from.stolen) {
                s_steal_from = t;
                s_steal_sampled = true;
            } else {
                const unsigned long long busy = t.busy - s_steal_from.busy, stolen = t.stolen - s_steal_from.stolen;
                if (busy + stolen >= STEAL_TICKS_LEAST) {
                    const bool high = double(stolen) > STEAL_MOST * double(busy + stolen);
                    if (high && s_steal_was_high) s_steal_hold_until = now + STEAL_HOLD;
                    s_steal_was_high = high;
                    s_steal_from = t;
                }
            }
        }
        s_steal_at = now;
    }
    return s_steal_sampled && now < s_steal_hold_until;
}
}  // namespace

int gfx_band_threads() {
    // ZEP_THREADS=N: at most N (1: one walk); the host's state below holds
    // for it too, as a count that the host cannot give only slows the drawing.
    int most = 0;
    const char* v = std::getenv("ZEP_THREADS");
    if (v && *v) {
        long n = std::strtol(v, nullptr, 10);
        if (n >= 1) most = n > GFX_BANDS_MAX ? GFX_BANDS_MAX : int(n);
    }
    if (most == 1) return 1;
    // Half the cores, and no more than the cores that no other program is
    // running on at this moment: every band waits for the slowest, so a band
    // thread that has to share its core holds up the whole drawing (on a host
    // busy with other work the bands were slower than one walk). More than
    // half gained nothing on a drawing of 1 000 000 lines and lost a quarter
    // on a mix of lines and arcs: the shares' planes ORed at the end and the
    // memory they all read cost more than the records they take.
    if (host_steals()) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    int h = most > 0 ? most : int(cores / 2);
    int running = runnable_tasks();
    if (running > 0) {
        // The calling thread is one of them and needs its own core too.
        int spare = int(cores) - running;
        if (spare < h) h = spare;
    }
    if (h < 1) return 1;
    return h > GFX_BANDS_MAX ? GFX_BANDS_MAX : h;
}

static_assert(GFX_PLANES_BYTES == NUM_PLANES * GFX_PLANE_BYTES, "the four planes of a page");

void gfx_draw_into(uint8_t* planes) { s_target = reinterpret_cast<uint8_t(*)[GFX_PLANE_BYTES]>(planes); }

void gfx_or_planes(const uint8_t* planes) {
    uint8_t* to = g_pc98.gvram[s_page][0];
    for (int i = 0; i < GFX_PLANES_BYTES; ++i) to[i] |= planes[i];
    changed();
}
