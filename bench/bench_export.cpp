// The export goals, as whole zep-render processes:
//   - a DXF of the 1 000 000-line drawing in at most 3 times the time of its
//     PNG, runs of the two taken in turn (so a busy host slows both alike),
//     and its peak memory the same on 100 000 and 1 000 000 lines;
//   - the catalogue (--info -r) of a tree of 10 000 sample-sized drawings at
//     5 000 drawings a second or more from a warm cache, on its one thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int PAIRS = 5;
constexpr int CATALOGUE_RUNS = 5;
constexpr int CATALOGUE_FOLDERS = 100, CATALOGUE_PER_FOLDER = 100;
constexpr double DXF_GOAL = 3.0, RATE_GOAL = 5000.0, FLAT_GOAL_MB = 4.0;
constexpr const char* CATALOGUE_SAMPLE = "HOUSE.JWC";

struct Run {
    double wall_s = -1, cpu_s = 0, peak_mb = 0;
};

// One zep-render process; its standard output to /dev/null.
Run run_render(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    std::string program = ZEP_RENDER_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = words;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawn(&pid, ZEP_RENDER_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.peak_mb = double(ru.ru_maxrss) / 1024.0;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool make_catalogue_tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path sample = fs::path(ZEP_SAMPLES_DIR) / CATALOGUE_SAMPLE;
    for (int d = 0; d < CATALOGUE_FOLDERS; ++d) {
        fs::path folder = fs::path(root) / ("F" + std::to_string(d));
        fs::create_directories(folder, ec);
        for (int f = 0; f < CATALOGUE_PER_FOLDER; ++f) {
            fs::path file = folder / ("P" + std::to_string(f) + ".JWC");
            if (fs::exists(file, ec)) continue;
            if (!fs::copy_file(sample, file, ec)) return false;
        }
    }
    return true;
}

const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

// Peak memory of the DXF runs, measured while this process is still small
// (a child's figure starts from its parent's at the spawn).
double g_dxf_peak_big = -1, g_dxf_peak_small = -1, g_png_peak_big = -1;

}  // namespace

void export_measure_memory() {
    std::string data = ZEP_BENCH_DATA;
    std::string dxf = data + "/export.dxf";
    g_dxf_peak_big = run_render({"--dxf", data + "/L1000000.JWC", dxf}).peak_mb;
    g_dxf_peak_small = run_render({"--dxf", data + "/L100000.JWC", dxf}).peak_mb;
    g_png_peak_big = run_render({data + "/L1000000.JWC", data + "/export.png"}).peak_mb;
}

bool export_summary() {
    std::string data = ZEP_BENCH_DATA;
    std::string big = data + "/L1000000.JWC";
    std::string png = data + "/export.png", dxf = data + "/export.dxf";
    std::vector<double> png_s, dxf_s;
    run_render({big, dxf});   // the file into the host's cache
    for (int i = 0; i < PAIRS; ++i) {
        Run p = run_render({big, png});
        Run d = run_render({"--dxf", big, dxf});
        if (p.wall_s < 0 || d.wall_s < 0) {
            std::printf("export: zep-render failed on %s\n", big.c_str());
            return false;
        }
        png_s.push_back(p.wall_s);
        dxf_s.push_back(d.wall_s);
    }
    std::error_code ec;
    double dxf_mb = double(std::filesystem::file_size(dxf, ec)) / 1e6;
    std::filesystem::remove(dxf, ec);
    double ratio = median(dxf_s) / median(png_s);
    bool flat = g_dxf_peak_small > 0 && g_dxf_peak_big - g_dxf_peak_small < FLAT_GOAL_MB;
    std::printf("DXF of 1000000 lines: median %.0f ms against the PNG's %.0f ms (%d runs each, in turn): %.2f x "
                "[<= %.0f]: %s; %.0f MB of DXF\n",
                median(dxf_s) * 1e3, median(png_s) * 1e3, PAIRS, ratio, DXF_GOAL, verdict(ratio <= DXF_GOAL), dxf_mb);
    std::printf("DXF peak memory: %.1f MB on 1000000 lines, %.1f MB on 100000 (the PNG: %.1f MB) [flat: < %.0f MB "
                "apart]: %s\n",
                g_dxf_peak_big, g_dxf_peak_small, g_png_peak_big, FLAT_GOAL_MB, verdict(flat));

    std::string tree = data + "/catalogue";
    if (!make_catalogue_tree(tree)) {
        std::printf("catalogue: cannot write the tree under %s\n", tree.c_str());
        return false;
    }
    const int files = CATALOGUE_FOLDERS * CATALOGUE_PER_FOLDER;
    run_render({"--info", "-r", tree});   // warm
    std::vector<double> wall, cpu;
    for (int i = 0; i < CATALOGUE_RUNS; ++i) {
        Run r = run_render({"--info", "-r", tree});
        if (r.wall_s < 0) {
            std::printf("catalogue: zep-render --info -r failed on %s\n", tree.c_str());
            return false;
        }
        wall.push_back(r.wall_s);
        cpu.push_back(r.cpu_s);
    }
    double rate = files / median(wall);
    std::printf("catalogue of %d drawings of %s (--info -r, warm cache): median %.0f ms, %.0f drawings a second "
                "(%.0f ms of processor time) [>= %.0f]: %s\n",
                files, CATALOGUE_SAMPLE, median(wall) * 1e3, rate, median(cpu) * 1e3, RATE_GOAL,
                verdict(rate >= RATE_GOAL));
    return ratio <= DXF_GOAL && flat && rate >= RATE_GOAL;
}
