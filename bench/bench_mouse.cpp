// The mouse's speed goals:
//   - pointer latency: from a motion event reaching the window's event queue to
//     the pointer drawn at its new place in plane 3, while a drawing of
//     1 000 000 lines is being drawn (goal under 1 ms, max and median);
//   - a previous-zoom flip: the release that ends the gesture, which only shows
//     the other page (goal under 0.1 ms).
// Runs with the window front end on SDL's dummy video driver, so that the
// events go the way a desktop's do: queued by another thread, taken by the
// event pump of the drawing's thread.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "display/gfx.h"
#include "display/mouse.h"
#include "platform/host/host.h"
#include "platform/pc98/pc98.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"
#include "viewer/viewer_screen.h"

namespace {

constexpr const char* DRAWING = "B:\\L1000000.JWC";
constexpr int LATENCY_SAMPLES = 500;
constexpr double POINTER_GOAL_MS = 1.0, FLIP_GOAL_MS = 0.1;
constexpr int FLIP_RUNS = 200;
// Two places of the pointer, in window units of the dummy window (scale 2).
constexpr int WINDOW_X[2] = {600, 900}, WINDOW_Y = 400;

using Clock = std::chrono::steady_clock;

std::vector<double> g_latency_ms;

std::atomic<int> g_samples{0};

// Whether the pointer covers dot (x, y) of plane 3 of the page (the one the
// drawings go to). Read while the main thread draws: one byte, atomically.
bool pointer_shown_at(int page, int x, int y) {
    uint8_t b = __atomic_load_n(&g_pc98.gvram[page][3][y * 80 + x / 8], __ATOMIC_RELAXED);
    return (b >> (7 - x % 8)) & 1;
}

void preview_again() {
    std::snprintf(target_path, PATH_SIZE, "%s", DRAWING);
    preview_drawing(1);
}

// The value below which the fraction q of the samples lie.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

bool run() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("ZEP_VIDEO", "sdl", 1);
    host_init();
    viewer_setup();
    host_poll();   // opens the window
    if (mouse_state.mouse_kind == 0) {
        std::printf("pointer latency: no pointing device (not run)\n");
        return false;
    }
    mouse_cursor_on();
    std::printf("\n");

    // The window's first frames (the first loads the font) before the measured ones.
    preview_again();
    bool pointer_ok = true;
    for (int threads : {1, 0}) {
        render_threads = threads;
        g_latency_ms.clear();
        std::atomic<bool> done{false};
        // The mover queues a motion event, as the desktop's event thread does,
        // and watches plane 3 until the pointer shows at the new place. A
        // move still waiting when the drawings end is not counted.
        const int page = gfx_active_page();   // kept by the drawings of the same view
        g_samples = 0;
        std::thread mover([&] {
            std::mt19937 rng(11);
            std::uniform_int_distribution<int> pause_us(300, 3000);
            int which = 0;
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
                which ^= 1;
                SDL_Event ev{};
                ev.type = SDL_MOUSEMOTION;
                ev.motion.x = WINDOW_X[which];
                ev.motion.y = WINDOW_Y;
                const int x = WINDOW_X[which] / 2, y = WINDOW_Y / 2;
                Clock::time_point sent = Clock::now();
                SDL_PushEvent(&ev);
                bool shown = false;
                while (!done.load() && !(shown = pointer_shown_at(page, x, y))) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                }
                if (!shown) break;
                g_latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                g_samples++;
            }
        });
        auto started = Clock::now();
        int drawings = 0;
        while (g_samples.load() < LATENCY_SAMPLES && Clock::now() - started < std::chrono::seconds(30)) {
            preview_again();
            ++drawings;
        }
        done = true;
        mover.join();

        double worst = g_latency_ms.empty() ? 0 : *std::max_element(g_latency_ms.begin(), g_latency_ms.end());
        double mid = quantile(g_latency_ms, 0.5), p99 = quantile(g_latency_ms, 0.99);
        bool ok = !g_latency_ms.empty() && worst < POINTER_GOAL_MS;
        pointer_ok = pointer_ok && ok;
        std::printf("Mouse: pointer latency while %s is drawn, %s (%zu moves over %d drawings): max %.3f ms, "
                    "median %.3f ms, 99%% under %.3f ms [< %.1f ms]: %s\n",
                    DRAWING, threads == 1 ? "one thread" : "bands on all cores", g_latency_ms.size(), drawings, worst,
                    mid, p99, POINTER_GOAL_MS, verdict(ok));
    }
    render_threads = 0;
    std::printf("  (from the event queued to the pointer seen in plane 3 by a watching thread; the pointer moves\n"
                "   at the renderers' input tests, between the steps of a frame and while the bands are waited for)\n");

    // Previous zoom: a zoom-in first, so that the other page holds a picture.
    std::vector<double> flips;
    for (int i = 0; i < FLIP_RUNS; i++) {
        pc98_mouse_input(400, 200, true, true);
        mouse_poll(0);
        pc98_mouse_input(390, 203, true, true);
        mouse_poll(0);
        pc98_mouse_input(390, 203, true, false);
        mouse_poll(0);
        pc98_mouse_input(390, 203, false, false);
        auto t0 = Clock::now();
        uint16_t k = mouse_poll(0);
        flips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (k != MOUSE_VIEW_DONE) {
            std::printf("previous-zoom flip: the gesture gave %04X (not run)\n", k);
            return false;
        }
    }
    double flip_worst = *std::max_element(flips.begin(), flips.end());
    double flip_mid = quantile(flips, 0.5);
    bool flip_ok = flip_mid < FLIP_GOAL_MS;
    std::printf("Mouse: previous-zoom flip (%d runs): median %.4f ms, max %.4f ms [< %.1f ms]: %s\n", FLIP_RUNS,
                flip_mid, flip_worst, FLIP_GOAL_MS, verdict(flip_ok));
    return pointer_ok && flip_ok;
}

}  // namespace

// Last of the summaries: the process goes over to the window front end here
// (the drawings' band threads of the earlier benchmarks stay usable, which a
// child process would not inherit).
bool mouse_summary() { return run(); }
