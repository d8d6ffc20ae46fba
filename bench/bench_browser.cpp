// The browser's speed goals:
//   - a burst of 20 DOWN keys over 20 drawings of 100 000 lines each, against
//     20 full renders of the same drawings (the burst should cost about one
//     full render plus 19 interrupted starts);
//   - a scan of a folder of 10 000 host files of which 256 are listed;
//   - cursor moves in a folder of 100 000 drawings that another program touches
//     every 0.3 s (an open uses the names the scan found: no folder re-read).
// Runs inside zep-bench after its set-up (headless, drive B: = the data folder).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"

namespace {

constexpr int BURST_FILES = 20;
constexpr int BURST_LINES = 100000;
constexpr int SCAN_FILES = 10000;
constexpr int SCAN_LISTED = 256;
constexpr uint16_t DOWN_WORD = 0x3D00;

const std::string BURST_DIR = std::string(ZEP_BENCH_DATA) + "/BURST";
const std::string SCAN_DIR = std::string(ZEP_BENCH_DATA) + "/SCAN";
const std::string BUSY_DIR = std::string(ZEP_BENCH_DATA) + "/BUSY";
constexpr int BUSY_FILES = 100000;
constexpr int BUSY_MOVES = 200;

void prepare_burst() {
    std::filesystem::create_directories(BURST_DIR);
    for (int f = 0; f < BURST_FILES; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/D%02d.JWC", f);
        std::string path = BURST_DIR + name;
        if (std::filesystem::exists(path)) continue;
        std::mt19937 rng{uint32_t(f + 1)};
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        FixtureDrawing d;
        d.comment1 = "burst";
        d.lines.reserve(BURST_LINES);
        for (int i = 0; i < BURST_LINES; ++i) {
            float x = 5 + u(rng) * 500, y = 5 + u(rng) * 350;
            d.lines.push_back(FixLine{x, y, x + u(rng) * 20, y + u(rng) * 20, 1, uint8_t(1 + i % 6), 0});
        }
        fixture_write(path, fixture_drawing_bytes(d));
    }
}

void prepare_scan() {
    std::filesystem::create_directories(SCAN_DIR);
    if (std::filesystem::exists(SCAN_DIR + "/Z9999.TXT")) return;
    for (int i = 0; i < SCAN_FILES; ++i) {
        char name[32];
        if (i < SCAN_LISTED)
            std::snprintf(name, sizeof name, "/F%04d.JWC", i);
        else
            std::snprintf(name, sizeof name, "/Z%04d.TXT", i);
        std::FILE* f = std::fopen((SCAN_DIR + name).c_str(), "w");
        if (f) std::fclose(f);
    }
}

void list_burst_folder() {
    std::strcpy(target_path, "B:\\BURST\\");
    scan_directory(1);
}

// The cursor on "..", just above the first drawing.
void cursor_before_drawings() {
    list_top = 0;
    list_cursor = 1;
}

void BM_BurstOf20Down(benchmark::State& state) {
    prepare_burst();
    list_burst_folder();
    double full = 0, burst = 0;
    for (auto _ : state) {
        // 20 full renders: one DOWN at a time, nothing waiting.
        cursor_before_drawings();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < BURST_FILES; ++i) list_screen(1, LS_REDRAW | LS_PREVIEW);
        auto t1 = std::chrono::steady_clock::now();
        // The burst: all 20 keys are in the buffer at once, as key repeat leaves
        // them; each pass takes one and moves, only the last drawing is finished.
        cursor_before_drawings();
        for (int i = 0; i < BURST_FILES; ++i) pc98_key_push(DOWN_WORD);
        auto t2 = std::chrono::steady_clock::now();
        for (int i = 0; i < BURST_FILES; ++i) {
            pc98_key_read();
            list_screen(1, LS_REDRAW | LS_PREVIEW);
        }
        auto t3 = std::chrono::steady_clock::now();
        full += std::chrono::duration<double>(t1 - t0).count();
        burst += std::chrono::duration<double>(t3 - t2).count();
    }
    double n = double(state.iterations());
    state.counters["full20_ms"] = full / n * 1e3;
    state.counters["burst_ms"] = burst / n * 1e3;
    state.counters["burst_per_render"] = full > 0 ? burst / (full / BURST_FILES) : 0;
    state.counters["full20_per_burst"] = burst > 0 ? full / burst : 0;
    state.counters["ends_on_last"] = list_top + list_cursor == BURST_FILES + 1 ? 1 : 0;
}

void BM_Scan10000Files(benchmark::State& state) {
    prepare_scan();
    for (auto _ : state) {
        std::strcpy(target_path, "B:\\SCAN\\");
        scan_directory(1);
    }
    state.counters["listed"] = entry_count;
}

void prepare_busy() {
    std::filesystem::create_directories(BUSY_DIR);
    if (std::filesystem::exists(BUSY_DIR + "/F99999.JWC")) return;
    FixtureDrawing d;
    d.comment1 = "busy";
    std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    for (int i = 0; i < BUSY_FILES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%05d.JWC", i);
        fixture_write(BUSY_DIR + name, bytes);
    }
}

void BM_CursorInBusyFolder(benchmark::State& state) {
    prepare_busy();
    std::strcpy(target_path, "B:\\BUSY\\");
    scan_directory(1);
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
        const std::string tick = BUSY_DIR + "/tick.txt";
        while (!stop) {
            std::FILE* f = std::fopen(tick.c_str(), "w");
            if (f) std::fclose(f);
            std::remove(tick.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    double total = 0;
    long moves = 0;
    for (auto _ : state) {
        list_top = 0;
        list_cursor = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < BUSY_MOVES; ++i) list_screen(1, LS_REDRAW | LS_PREVIEW);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        moves += BUSY_MOVES;
    }
    stop = true;
    toucher.join();
    state.counters["ms_per_move"] = moves ? total / double(moves) * 1e3 : 0;
    state.counters["listed"] = entry_count;
}

BENCHMARK(BM_BurstOf20Down)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scan10000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorInBusyFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
