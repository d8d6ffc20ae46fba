// The mouse's speed goals:
//   - pointer latency: from a motion event reaching the window's event queue to
//     the pointer drawn at its new place in plane 3, while a drawing of
//     1 000 000 lines is being drawn (goal under 1 ms, max and median);
//   - a previous-zoom flip: the release that ends the gesture, which only shows
//     the other page (goal under 0.1 ms).
// Runs with the window front end on SDL's dummy video driver, so that the
// events go the way a desktop's do: queued by another thread, taken by the
// event pump in the renderers' input tests.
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
#include "display/keyboard.h"
#include "display/mouse.h"
#include "platform/host.h"
#include "platform/pc98.h"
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

std::atomic<bool> g_waiting{false};   // an event is queued and not yet seen drawn
std::atomic<int> g_target{-1};        // where it puts the pointer
Clock::time_point g_sent;
std::vector<double> g_latency_ms;

bool pointer_drawn_at(int x, int y) {
    const uint8_t* p = g_pc98.gvram[gfx_active_page()][3];
    return (p[y * 80 + x / 8] >> (7 - x % 8)) & 1;
}

// The renderers' input test as it is, then a look at where the pointer is.
int timed_input_test() {
    int r = input_pending();
    if (g_waiting.load(std::memory_order_acquire) && g_pc98.mouse_x == g_target.load() &&
        pointer_drawn_at(g_pc98.mouse_x, g_pc98.mouse_y)) {
        g_latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - g_sent).count());
        g_waiting.store(false, std::memory_order_release);
    }
    return r;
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
    renderer_input_test = timed_input_test;
    std::printf("\n");

    bool pointer_ok = true;
    for (int threads : {1, 0}) {
        render_threads = threads;
        g_latency_ms.clear();
        std::atomic<bool> done{false};
        std::thread mover([&] {
            std::mt19937 rng(11);
            std::uniform_int_distribution<int> pause_us(300, 3000);
            int which = 0;
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
                if (g_waiting.load(std::memory_order_acquire)) continue;
                which ^= 1;
                SDL_Event ev{};
                ev.type = SDL_MOUSEMOTION;
                ev.motion.x = WINDOW_X[which];
                ev.motion.y = WINDOW_Y;
                g_target = WINDOW_X[which] / 2;
                g_sent = Clock::now();
                g_waiting.store(true, std::memory_order_release);
                SDL_PushEvent(&ev);
            }
        });
        auto started = Clock::now();
        int drawings = 0;
        while (int(g_latency_ms.size()) < LATENCY_SAMPLES && Clock::now() - started < std::chrono::seconds(30)) {
            preview_again();
            ++drawings;
        }
        done = true;
        mover.join();
        g_waiting = false;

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
    renderer_input_test = input_pending;
    std::printf("  (the window takes mouse events between the steps of a frame, so a frame no longer holds a move\n"
                "   up; the max includes the longest stretch of drawing between two input tests)\n");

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
