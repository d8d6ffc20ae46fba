// Costs that must not grow with the folder, and the start of the programs,
// each as a ratio of whole processes timed in turn (medians of interleaved
// pairs, warm cache):
//   - a 128-pixel thumbnail of one drawing in a folder of 30 000 files against
//     the same drawing in a folder of 10 (goal: at most 1.3 times);
//   - zep headless in a folder of 100 000 entries: its peak memory against a
//     folder of 30 000 (goal: at most 1.2 times);
//   - zep headless to its first snap of HOUSE against zep-render -S of it
//     (goal: at most 1.5 times).
// Runs inside zep-bench after its set-up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double THUMB_FOLDER_GOAL = 1.3;
constexpr double MEMORY_GOAL = 1.2;
constexpr double START_GOAL = 1.5;
constexpr int PAIRS = 15;
constexpr int SMALL_FOLDER = 10, LARGE_FOLDER = 30000;
constexpr int MEMORY_SMALL = 30000, MEMORY_LARGE = 100000;

const std::string ROOT = std::string(ZEP_BENCH_DATA) + "/STARTUP";
double g_peak_small = -1, g_peak_large = -1;   // startup_measure_memory

struct Run {
    double seconds = -1;
    double peak_mb = -1;
};

// One process with the words given and the environment added; its wall time
// and peak memory (seconds < 0 when it failed).
Run run(const std::vector<std::string>& words, const std::vector<std::string>& env_add = {}) {
    // The environment with the variables given in place of any of their names.
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e) {
        std::string word = *e;
        bool replaced = false;
        for (const std::string& add : env_add)
            replaced = replaced || word.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0;
        if (!replaced) env_words.push_back(word);
    }
    for (const std::string& e : env_add) env_words.push_back(e);
    std::vector<char*> argv, envp;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env_words) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage ru;
        if (wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r.peak_mb = double(ru.ru_maxrss) / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The median ratio of a to b over pairs run in turn (a first, then b first).
double pair_ratio(const std::vector<std::string>& a, const std::vector<std::string>& b,
                  const std::vector<std::string>& env = {}) {
    run(a, env);
    run(b, env);
    std::vector<double> ratios;
    for (int i = 0; i < PAIRS; ++i) {
        Run ra, rb;
        if (i % 2 == 0) ra = run(a, env), rb = run(b, env);
        else rb = run(b, env), ra = run(a, env);
        if (ra.seconds <= 0 || rb.seconds <= 0) return -1;
        ratios.push_back(ra.seconds / rb.seconds);
    }
    return median(ratios);
}

// A folder of count files: the sample drawing as HOUSE.JWC and empty drawings.
bool make_folder(const std::string& dir, int count, bool with_house) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    int have = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++have;
    if (have >= count) return true;
    if (with_house && !fs::exists(dir + "/HOUSE.JWC")) fs::copy_file(std::string(ZEP_SAMPLES_DIR) + "/HOUSE.JWC", dir + "/HOUSE.JWC", ec);
    for (int i = 0; i < count - (with_house ? 1 : 0); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/D%06d.JWC", i);
        std::ofstream(dir + name);
    }
    return !ec;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

// The peak memory of zep headless in the two folders, taken while this
// process is small (a child's figure includes the process it was started from).
void startup_measure_memory() {
    const std::string m_small = ROOT + "/M30000", m_large = ROOT + "/M100000", snaps = ROOT + "/SNAPS";
    std::error_code ec;
    fs::create_directories(snaps, ec);
    if (!make_folder(m_small, MEMORY_SMALL, false) || !make_folder(m_large, MEMORY_LARGE, false)) return;
    const std::vector<std::string> headless = {"ZEP_VIDEO=headless", "ZEP_KEYS=/dev/null", "ZEP_SCREEN_DIR=" + snaps};
    std::vector<double> peaks_small, peaks_large;
    for (int i = 0; i < 5; ++i) {
        peaks_small.push_back(run({ZEP_PATH, m_small + "/"}, headless).peak_mb);
        peaks_large.push_back(run({ZEP_PATH, m_large + "/"}, headless).peak_mb);
    }
    g_peak_small = median(peaks_small);
    g_peak_large = median(peaks_large);
}

// Prints the lines; true when every goal is met.
bool startup_summary() {
    const std::string small = ROOT + "/F10", large = ROOT + "/F30000", snaps = ROOT + "/SNAPS";
    if (!make_folder(small, SMALL_FOLDER, true) || !make_folder(large, LARGE_FOLDER, true)) {
        std::printf("start-up: (not run: cannot write the folders under %s)\n", ROOT.c_str());
        return false;
    }
    std::error_code ec;
    fs::create_directories(snaps, ec);
    bool ok = true;

    double thumbs = pair_ratio({ZEP_RENDER_PATH, "-s", "128", large + "/HOUSE.JWC", snaps + "/large.png"},
                               {ZEP_RENDER_PATH, "-s", "128", small + "/HOUSE.JWC", snaps + "/small.png"});
    bool m = thumbs > 0 && thumbs <= THUMB_FOLDER_GOAL;
    ok = ok && m;
    std::printf("thumbnail of HOUSE in a folder of %d files against one of %d: %.2f x [<= %.1f x]: %s\n", LARGE_FOLDER,
                SMALL_FOLDER, thumbs, THUMB_FOLDER_GOAL, verdict(m));

    const std::vector<std::string> headless = {"ZEP_VIDEO=headless", "ZEP_KEYS=/dev/null", "ZEP_SCREEN_DIR=" + snaps};
    const double ps = g_peak_small, pl = g_peak_large;
    m = ps > 0 && pl > 0 && pl <= MEMORY_GOAL * ps;
    ok = ok && m;
    std::printf("zep headless peak memory: %.1f MB in a folder of %d entries, %.1f MB in one of %d: %.2f x [<= %.1f x]: %s\n",
                pl, MEMORY_LARGE, ps, MEMORY_SMALL, ps > 0 ? pl / ps : 0, MEMORY_GOAL, verdict(m));

    std::string house = std::string(ZEP_SAMPLES_DIR) + "/HOUSE.JWC";
    double start = pair_ratio({ZEP_PATH, house}, {ZEP_RENDER_PATH, "-S", house, snaps + "/screen.png"}, headless);
    m = start > 0 && start <= START_GOAL;
    ok = ok && m;
    std::printf("zep headless to its first snap of HOUSE against zep-render -S: %.2f x [<= %.1f x]: %s\n", start,
                START_GOAL, verdict(m));
    return ok;
}
