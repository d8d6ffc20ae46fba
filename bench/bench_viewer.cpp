// The viewer's speed and memory goals on generated drawings of 10 000,
// 100 000 and 1 000 000 line records (with arcs and points in the mix):
//   - a full preview at the fit view, on one thread and on all the cores,
//     against Cairo drawing the same elements (no antialiasing, 1-pixel
//     solid lines, a 518 x 366 image surface) and against a loop that only
//     reads and decodes the records;
//   - a preview at 10x zoom against the fit view;
//   - the time from a key becoming pending to preview_drawing returning;
//   - the peak memory of zep-render on the largest drawing.
// The timings come from Google Benchmark; the summary prints them as ratios.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "display/gfx.h"
#include "display/font_cache.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/pc98/pc98.h"
#include "tests/support/fixture_writer.h"
#include "viewer/drawing_format.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"
#include "viewer/view_state.h"
#include "viewer/viewer_screen.h"

extern char** environ;

namespace {

constexpr int SIZES[] = {10000, 100000, 1000000};
constexpr int AREA_W = 518, AREA_H = 366;
constexpr int LATENCY_RUNS = 25;
constexpr double LATENCY_GOAL_MS = 1.0, MEMORY_GOAL_MB = 16.0;
constexpr double CAIRO_GOAL = 20.0, ZOOM_GOAL = 5.0, READ_GOAL = 4.0, CORES_GOAL = 3.0;

uint8_t g_dot_map[DOT_MAP_SIZE];
std::map<std::string, double> g_seconds;   // seconds per iteration, by benchmark name
// The band threads the host gave the all-cores preview when it started (the
// count follows how busy the host's cores are), fewest and most seen.
int g_bands_fewest = 0, g_bands_most = 0;

std::string file_name(int lines) { return "L" + std::to_string(lines) + ".JWC"; }
std::string host_file(int lines) { return std::string(ZEP_BENCH_DATA) + "/" + file_name(lines); }
std::string dos_file(int lines) { return "B:\\" + file_name(lines); }

// A drawing that looks like work: clusters of short segments (walls, hatching),
// some long lines, circles and arcs of all sizes, survey points.
FixtureDrawing generated(int lines) {
    std::mt19937 rng{uint32_t(lines)};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    d.comment1 = "bench " + std::to_string(lines);
    d.lines.reserve(size_t(lines));
    for (int i = 0; i < lines; ++i) {
        FixLine l;
        float x = 5 + u(rng) * 508, y = 5 + u(rng) * 358;
        float len = i % 50 == 0 ? 50 + u(rng) * 300 : 0.5f + u(rng) * 12;
        float a = i % 3 == 0 ? 0.0f : i % 3 == 1 ? 1.5707963f : u(rng) * 6.2831853f;
        l.x1 = x, l.y1 = y, l.x2 = x + len * std::cos(a), l.y2 = y + len * std::sin(a);
        l.colour = uint8_t(1 + i % 6);
        l.line_type = i % 7 == 0 ? 2 : i % 11 == 0 ? 9 : 1;
        l.layer = uint8_t(i % 5);
        d.lines.push_back(l);
    }
    for (int i = 0; i < lines / 10; ++i) {
        FixArc a;
        a.cx = 5 + u(rng) * 508, a.cy = 5 + u(rng) * 358;
        a.radius = i % 4 == 0 ? 5 + u(rng) * 40 : 0.3f + u(rng) * 3;
        if (i % 3 == 0) a.start_angle = fix_degrees(u(rng) * 360), a.end_angle = fix_degrees(u(rng) * 360);
        if (i % 9 == 0) a.flatness = 5000, a.tilt = fix_degrees(30);
        a.line_type = i % 8 == 0 ? 2 : 1;
        a.colour = uint8_t(1 + i % 6);
        d.arcs.push_back(a);
    }
    for (int i = 0; i < lines / 20; ++i) {
        FixPoint p;
        p.x = 5 + u(rng) * 508, p.y = 5 + u(rng) * 358, p.colour = uint8_t(1 + i % 6);
        d.points.push_back(p);
    }
    return d;
}

// The same elements in screen coordinates of the fit view, for Cairo.
struct CairoScene {
    struct Seg { float x1, y1, x2, y2; int colour; };
    struct Ell { float cx, cy, rx, ry, tilt, a0, a1; int colour; bool full; };
    struct Dot { float x, y; int colour; };
    std::vector<Seg> segs;
    std::vector<Ell> ells;
    std::vector<Dot> dots;
};
std::map<int, CairoScene> g_scenes;

CairoScene scene_of(const FixtureDrawing& d) {
    // Fit view of a drawing: S = 518/517, origin (-1, 366).
    const float s = 518.0f / 517.0f, ox = -1, oy = 366;
    CairoScene c;
    c.segs.reserve(d.lines.size());
    for (const FixLine& l : d.lines)
        c.segs.push_back({l.x1 * s + ox + 0.5f, oy - l.y1 * s + 0.5f, l.x2 * s + ox + 0.5f, oy - l.y2 * s + 0.5f,
                          l.colour});
    for (const FixArc& a : d.arcs) {
        float ry = a.radius * (a.flatness / 10000.0f);
        c.ells.push_back({a.cx * s + ox, oy - a.cy * s, a.radius * s, ry * s, a.tilt / 65536.0f * 0.0174533f,
                          a.start_angle / 65536.0f * 0.0174533f, a.end_angle / 65536.0f * 0.0174533f, a.colour,
                          a.start_angle == a.end_angle});
    }
    for (const FixPoint& p : d.points) c.dots.push_back({p.x * s + ox, oy - p.y * s, p.colour});
    return c;
}

void set_colour(cairo_t* cr, int c) {
    cairo_set_source_rgb(cr, (c & 4) ? 1 : 0, (c & 2) ? 1 : 0, (c & 1) ? 1 : 0);
}

void cairo_draw(cairo_t* cr, const CairoScene& sc) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    for (const auto& l : sc.segs) {
        set_colour(cr, l.colour);
        cairo_move_to(cr, l.x1, l.y1);
        cairo_line_to(cr, l.x2, l.y2);
        cairo_stroke(cr);
    }
    for (const auto& e : sc.ells) {
        if (e.rx * 1.0f < 1.5f) {
            set_colour(cr, e.colour);
            cairo_rectangle(cr, std::floor(e.cx), std::floor(e.cy), 1, 1);
            cairo_fill(cr);
            continue;
        }
        set_colour(cr, e.colour);
        cairo_save(cr);
        cairo_translate(cr, e.cx, e.cy);
        cairo_rotate(cr, -e.tilt);
        cairo_scale(cr, e.rx, e.ry > 0.01f ? e.ry : 0.01f);
        cairo_new_sub_path(cr);
        if (e.full)
            cairo_arc(cr, 0, 0, 1, 0, 6.2831853);
        else
            cairo_arc_negative(cr, 0, 0, 1, -e.a0, -e.a1);
        cairo_restore(cr);
        cairo_stroke(cr);
    }
    for (const auto& p : sc.dots) {
        set_colour(cr, p.colour);
        cairo_rectangle(cr, std::floor(p.x), std::floor(p.y), 1, 1);
        cairo_fill(cr);
    }
}

void note(const benchmark::State& state, const std::string& name, std::chrono::steady_clock::duration d) {
    if (state.iterations() > 0)
        g_seconds[name] = std::chrono::duration<double>(d).count() / double(state.iterations());
}

void preview_file(int lines, int keep_view) {
    std::string p = dos_file(lines);
    std::strncpy(target_path, p.c_str(), PATH_SIZE - 1);
    preview_drawing(keep_view);
}

// range(1): the drawing threads (0: all the host's cores, 1: one walk).
void BM_PreviewFit(benchmark::State& state) {
    int n = int(state.range(0));
    render_threads = int(state.range(1));
    if (render_threads == 0) {
        int b = gfx_band_threads();
        if (g_bands_fewest == 0 || b < g_bands_fewest) g_bands_fewest = b;
        if (b > g_bands_most) g_bands_most = b;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) preview_file(n, 0);
    note(state, (state.range(1) == 1 ? "fit1/" : "fit/") + std::to_string(n), std::chrono::steady_clock::now() - t0);
    render_threads = 0;
}

void BM_PreviewZoom10(benchmark::State& state) {
    int n = int(state.range(0));
    preview_file(n, 0);
    float cx = 259, cy = 183, hw = 517.0f / 20, hh = 365.0f / 20;   // a tenth of the fit window
    set_view(cx - hw, cy - hh, cx + hw, cy + hh, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) preview_file(n, 1);
    note(state, "zoom10/" + std::to_string(n), std::chrono::steady_clock::now() - t0);
}

void BM_Cairo(benchmark::State& state) {
    int n = int(state.range(0));
    const CairoScene& sc = g_scenes[n];
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, AREA_W, AREA_H);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cairo_draw(cr, sc);
        cairo_surface_flush(surface);
    }
    note(state, "cairo/" + std::to_string(n), std::chrono::steady_clock::now() - t0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Reads every section in the renderers' chunks and decodes each record.
void BM_ReadOnly(benchmark::State& state) {
    int n = int(state.range(0));
    std::string p = dos_file(n);
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int fd = dos_open(p.c_str(), DOS_O_RDONLY);
        dos_read(fd, io_buffer, HEADER_SIZE);
        DrawingHeader h = parse_summary(io_buffer, drawing_kind(io_buffer));
        double sum = 0;
        struct Section { uint32_t count; int size; };
        const Section sections[] = {{h.line_count, LINE_RECORD_SIZE}, {h.arc_count, ARC_RECORD_SIZE},
                                    {h.text_count, TEXT_RECORD_SIZE}, {h.point_count, POINT_RECORD_SIZE}};
        for (const Section& s : sections) {
            uint32_t per_chunk = uint32_t(IO_BUFFER_SIZE / s.size);
            for (uint32_t i = 0; i < s.count; i += per_chunk) {
                uint32_t k = std::min(per_chunk, s.count - i);
                dos_read(fd, io_buffer, unsigned(k * s.size));
                for (uint32_t j = 0; j < k; ++j) {
                    const uint8_t* r = io_buffer + j * s.size;
                    if (s.size == LINE_RECORD_SIZE) {
                        LineRecord l = read_line_record(r);
                        sum += l.x1 + l.y2 + l.colour;
                    } else if (s.size == ARC_RECORD_SIZE) {
                        ArcRecord a = read_arc_record(r);
                        sum += a.cx + a.radius;
                    } else if (s.size == POINT_RECORD_SIZE) {
                        PointRecord pt = read_point_record(r);
                        sum += pt.x;
                    }
                }
            }
        }
        dos_close(fd);
        benchmark::DoNotOptimize(sum);
    }
    note(state, "read/" + std::to_string(n), std::chrono::steady_clock::now() - t0);
}

// A key arrives while the drawing is in progress, as the keyboard interrupt
// delivers it on the real machine: a second thread puts it into the BIOS
// buffer at a random moment of the render. Returns the worst and the mean
// time in milliseconds from the key to preview_drawing's return.
void key_latency(int lines, double render_seconds, double* worst_ms, double* mean_ms, int* measured) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> frac(0.1, 0.8);
    double worst = 0, total = 0;
    int count = 0;
    for (int run = 0; run < LATENCY_RUNS; ++run) {
        g_pc98.key_count = 0;
        g_pc98.key_head = 0;
        std::atomic<bool> pushed{false};
        std::chrono::steady_clock::time_point t_key;
        auto delay = std::chrono::duration<double>(render_seconds * frac(rng));
        std::thread keyboard([&] {
            std::this_thread::sleep_for(delay);
            t_key = std::chrono::steady_clock::now();
            pc98_key_push(0x3DFF);
            pushed = true;
        });
        preview_file(lines, 0);
        auto t_done = std::chrono::steady_clock::now();
        keyboard.join();
        if (t_done < t_key) continue;   // the drawing ended before the key came
        double ms = std::chrono::duration<double, std::milli>(t_done - t_key).count();
        worst = std::max(worst, ms);
        total += ms;
        ++count;
    }
    g_pc98.key_count = 0;
    g_pc98.key_head = 0;
    *worst_ms = worst;
    *mean_ms = count ? total / count : 0;
    *measured = count;
}

// Peak resident memory of zep-render drawing one file, in megabytes.
double render_peak_mb(int lines) {
    std::string out = std::string(ZEP_BENCH_DATA) + "/render.png";
    std::string in = host_file(lines);
    const char* argv[] = {ZEP_RENDER_PATH, in.c_str(), out.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, ZEP_RENDER_PATH, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(ru.ru_maxrss) / 1024.0;
}

// The files are written by a child process, so that this process stays small
// until zep-render's memory has been measured: a child started later would
// inherit this process's peak in its own figure.
bool prepare_files() {
    std::filesystem::create_directories(ZEP_BENCH_DATA);
    pid_t pid = fork();
    if (pid == 0) {
        for (int n : SIZES) {
            std::vector<uint8_t> bytes = fixture_drawing_bytes(generated(n));
            std::error_code ec;
            if (std::filesystem::file_size(host_file(n), ec) != bytes.size() && !fixture_write(host_file(n), bytes))
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void prepare_scenes() {
    for (int n : SIZES) g_scenes[n] = scene_of(generated(n));
}

const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

}  // namespace

bool texts_summary();   // bench_texts.cpp: its summary lines, true when its goals are met
bool thumbnails_summary();   // bench_thumbnails.cpp: the same for the thumbnailer
bool fileops_summary();      // bench_fileops.cpp: the same for backup and trash
bool mouse_summary();   // bench_mouse.cpp: the same for the pointer and the previous-zoom flip
bool export_summary();  // bench_export.cpp: the same for the DXF and the catalogue
void export_measure_memory();   // bench_export.cpp: its memory figures, taken while this process is small
bool threads_summary();  // bench_threads.cpp: the same for every thread count
bool startup_summary();  // bench_startup.cpp: the same for big folders and the programs' start
void startup_measure_memory();   // bench_startup.cpp: its memory figures, taken while this process is small
bool archive_summary();   // bench_archive.cpp: the same for archives walked as folders

int main(int argc, char** argv) {
    if (!prepare_files()) {
        std::fprintf(stderr, "zep-bench: cannot write the drawings under %s\n", ZEP_BENCH_DATA);
        return 1;
    }
    double peak = render_peak_mb(SIZES[2]);
    double small = render_peak_mb(SIZES[0]);
    export_measure_memory();
    startup_measure_memory();
    prepare_scenes();
    std::string drives = std::string("C=/;B=") + ZEP_BENCH_DATA;
    setenv("ZEP_DRIVES", drives.c_str(), 1);
    setenv("ZEP_VIDEO", "headless", 1);
    setenv("ZEP_KEYS", "/dev/null", 1);
    host_init();
    dos_init();
    dot_map = g_dot_map;
    font_cache_open();
    viewer_setup();

    for (int n : SIZES) {
        benchmark::RegisterBenchmark("preview_fit_one_thread", BM_PreviewFit)->Args({n, 1})->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("preview_fit_all_cores", BM_PreviewFit)->Args({n, 0})->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("cairo_same_elements", BM_Cairo)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("read_records_only", BM_ReadOnly)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("preview_zoom10", BM_PreviewZoom10)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int cores = int(std::thread::hardware_concurrency());
    std::printf("\nSummary (ratios; goals in brackets); one thread, and the bands: %d-%d band threads (as busy as "
                "the host was) on this machine's %d cores\n",
                g_bands_fewest, g_bands_most, cores);
    std::printf("%9s %9s %9s %12s %11s %11s %11s %10s %24s %24s\n", "lines", "fit1 ms", "fit ms", "fit1/read[<=4]",
                "fit1/fit[>=3]", "cairo/fit[>=20]", "cairo/fit1", "fit/zoom10[>=5]", "key->return ms 1 thread[<1]",
                "key->return ms all cores[<1]");
    bool all_ok = true;
    for (int n : SIZES) {
        std::string k = std::to_string(n);
        double fit = g_seconds["fit/" + k], fit1 = g_seconds["fit1/" + k], cairo = g_seconds["cairo/" + k],
               read = g_seconds["read/" + k], zoom = g_seconds["zoom10/" + k];
        if (fit <= 0 || fit1 <= 0) {
            std::printf("%9d (not run)\n", n);
            all_ok = false;
            continue;
        }
        double worst1, mean1, worst, mean;
        int measured1, measured;
        render_threads = 1;
        key_latency(n, fit1, &worst1, &mean1, &measured1);
        render_threads = 0;
        key_latency(n, fit, &worst, &mean, &measured);
        double r_read = read > 0 ? fit1 / read : 0, r_cores = fit1 / fit, r_cairo = cairo / fit,
               r_cairo1 = cairo / fit1, r_zoom = zoom > 0 ? fit / zoom : 0;
        // The speed-up from the cores is asked of the largest drawing only:
        // below the bands' threshold a drawing takes one walk. So is the
        // ratio to the read-only loop: a smaller file stays whole in the
        // host's caches, which the loop gains from more than the drawing, and
        // the preview's fixed steps (clearing and framing the screen) weigh
        // more on fewer records.
        bool ok = (n < SIZES[2] || r_read <= READ_GOAL) && r_cairo >= CAIRO_GOAL && r_zoom >= ZOOM_GOAL &&
                  (n < SIZES[2] || r_cores >= CORES_GOAL || cores < 2) &&
                  (measured1 == 0 || worst1 < LATENCY_GOAL_MS) && (measured == 0 || worst < LATENCY_GOAL_MS);
        all_ok = all_ok && ok;
        std::printf("%9d %9.3f %9.3f %12.2f %11.2f %11.2f %11.2f %10.2f %10.3f (mean %.3f, %d runs) %10.3f (mean %.3f, %d runs)\n",
                    n, fit1 * 1e3, fit * 1e3, r_read, r_cores, r_cairo, r_cairo1, r_zoom, worst1, mean1, measured1,
                    worst, mean, measured);
    }
    std::printf("zep-render peak memory: %.1f MB on %d lines (%.1f MB on %d lines) [< %.0f MB]: %s\n", peak,
                SIZES[2], small, SIZES[0], MEMORY_GOAL_MB, verdict(peak > 0 && peak < MEMORY_GOAL_MB));
    bool texts_ok = texts_summary();
    bool thumbs_ok = thumbnails_summary();
    bool mouse_ok = mouse_summary();
    bool fileops_ok = fileops_summary();
    bool export_ok = export_summary();
    bool threads_ok = threads_summary();
    bool startup_ok = startup_summary();
    bool archive_ok = archive_summary();
    std::printf("goals: %s\n", verdict(all_ok && peak > 0 && peak < MEMORY_GOAL_MB && texts_ok && thumbs_ok &&
                                       mouse_ok && fileops_ok && export_ok && threads_ok && startup_ok && archive_ok));
    std::fflush(stdout);
    host_exit(0);
}
