// The drawing threads' goals: for every thread count t from 1 to the cores
// (ZEP_THREADS=t), a preview at the fit view is never more than 5 % slower
// than on one thread, and the default (ZEP_THREADS unset) is within 10 % of
// the best fixed t; on the 1 000 000-line drawing, a mix of 1 000 000 lines,
// arcs and points, and the bundled samples. The counts are timed in turn,
// round after round, and each count's median is taken, so that a change in
// how busy the host is falls on every count alike.
// Runs inside zep-bench after its set-up (headless, drive B: = the data folder).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "platform/dos/dos_file.h"
#include "tests/support/fixture_writer.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"

namespace {

constexpr double SLOWER_MOST = 1.05;        // any t against one thread
constexpr double DEFAULT_FROM_BEST = 1.10;  // the default against the best t
constexpr int ROUNDS = 9;
constexpr double SMALL_SECONDS = 0.02;      // previews repeated to about this long a timing
constexpr const char* SAMPLES[] = {"HOUSE.JWC", "SITE.JWC", "PART.JWC", "TOILET.JWK"};

const std::string MIX_FILE = "MIX1M.JWC";

// 1 000 000 elements: lines, arcs of all sizes and points, spread over the sheet.
bool write_mix() {
    std::string host = std::string(ZEP_BENCH_DATA) + "/" + MIX_FILE;
    std::error_code ec;
    if (std::filesystem::exists(host, ec)) return true;
    std::mt19937 rng{1000000};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FixtureDrawing d;
    d.comment1 = "mix 1000000";
    for (int i = 0; i < 500000; ++i) {
        FixLine l;
        float x = 5 + u(rng) * 508, y = 5 + u(rng) * 358, len = 0.5f + u(rng) * 20, a = u(rng) * 6.2831853f;
        l.x1 = x, l.y1 = y, l.x2 = x + len * std::cos(a), l.y2 = y + len * std::sin(a);
        l.colour = uint8_t(1 + i % 6);
        l.layer = uint8_t(i % 5);
        d.lines.push_back(l);
    }
    for (int i = 0; i < 400000; ++i) {
        FixArc a;
        a.cx = 5 + u(rng) * 508, a.cy = 5 + u(rng) * 358;
        a.radius = i % 5 == 0 ? 3 + u(rng) * 30 : 0.3f + u(rng) * 3;
        if (i % 3 == 0) a.start_angle = fix_degrees(u(rng) * 360), a.end_angle = fix_degrees(u(rng) * 360);
        if (i % 7 == 0) a.flatness = 5000, a.tilt = fix_degrees(30);
        a.colour = uint8_t(1 + i % 6);
        d.arcs.push_back(a);
    }
    for (int i = 0; i < 100000; ++i) {
        FixPoint p;
        p.x = 5 + u(rng) * 508, p.y = 5 + u(rng) * 358, p.colour = uint8_t(1 + i % 6);
        d.points.push_back(p);
    }
    return fixture_write(host, fixture_drawing_bytes(d));
}

// Seconds of one preview of the DOS path at the fit view, repeated until the
// timing is long enough to trust.
double preview_seconds(const std::string& dos) {
    std::strncpy(target_path, dos.c_str(), PATH_SIZE - 1);
    int runs = 0;
    auto t0 = std::chrono::steady_clock::now();
    double s = 0;
    do {
        preview_drawing(0);
        ++runs;
        s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (s < SMALL_SECONDS);
    return s / runs;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times every count (index 0 the default, t = index otherwise) round by
// round; true when the goals hold for this drawing.
bool drawing_line(const char* label, const std::string& dos, int cores) {
    std::vector<std::vector<double>> times(size_t(cores) + 1);
    preview_seconds(dos);   // the file in the host's cache, the threads started
    for (int round = 0; round < ROUNDS; ++round) {
        for (int t = 0; t <= cores; ++t) {
            if (t == 0) unsetenv("ZEP_THREADS");
            else setenv("ZEP_THREADS", std::to_string(t).c_str(), 1);
            times[size_t(t)].push_back(preview_seconds(dos));
        }
    }
    unsetenv("ZEP_THREADS");
    const double one = median(times[1]);
    double worst = 0, best = one;
    int worst_t = 1, best_t = 1;
    for (int t = 1; t <= cores; ++t) {
        double m = median(times[size_t(t)]);
        if (m / one > worst) worst = m / one, worst_t = t;
        if (m < best) best = m, best_t = t;
    }
    const double def = median(times[0]);
    bool ok = one > 0 && worst <= SLOWER_MOST && def <= DEFAULT_FROM_BEST * best;
    std::printf("threads, %-26s one thread %8.3f ms; slowest t=%-2d %.3f x one [<= %.2f]; best t=%-2d %8.3f ms; "
                "default %8.3f ms = %.3f x best [<= %.2f]: %s\n",
                label, one * 1e3, worst_t, worst, SLOWER_MOST, best_t, best * 1e3, def * 1e3,
                best > 0 ? def / best : 0, DEFAULT_FROM_BEST, ok ? "met" : "NOT met");
    std::printf("  medians by t (ms):");
    for (int t = 1; t <= cores; ++t) std::printf(" %d:%.2f", t, median(times[size_t(t)]) * 1e3);
    std::printf("\n");
    return ok;
}

}  // namespace

// Prints the thread lines; true when every goal is met.
bool threads_summary() {
    const int cores = int(std::thread::hardware_concurrency());
    const int saved_threads = render_threads;
    render_threads = 0;
    bool ok = true;
    if (!write_mix()) {
        std::printf("threads: (not run: cannot write the mix under %s)\n", ZEP_BENCH_DATA);
        return false;
    }
    ok = drawing_line("1 000 000 lines:", "B:\\L1000000.JWC", cores) && ok;
    ok = drawing_line("1 000 000-element mix:", "B:\\" + MIX_FILE, cores) && ok;
    for (const char* s : SAMPLES) {
        std::string dos;
        if (!dos_path_of_host((std::string(ZEP_SAMPLES_DIR) + "/" + s).c_str(), &dos)) {
            std::printf("threads, sample %s: (not found)\n", s);
            ok = false;
            continue;
        }
        ok = drawing_line((std::string("sample ") + s + ":").c_str(), dos, cores) && ok;
    }
    render_threads = saved_threads;
    return ok;
}
