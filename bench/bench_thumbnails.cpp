// The thumbnailer's speed goal: 1000 drawings of the bundled samples' sizes
// (copies of them in turn, figure files among them) made into 128-pixel
// thumbnails, one zep-render process a file as a file manager runs it
// (goal: under 20 ms a file), and the same files through the batch form
// -o DIR in one process.
#include <sys/wait.h>
#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int THUMB_FILES = 1000;
constexpr double THUMB_GOAL_MS = 20.0;
constexpr double THUMB_PER_TRUE_GOAL = 8.0;   // a thumbnail's process against starting /bin/true
constexpr const char* SAMPLE_FILES[] = {"HOUSE.JWC", "PART.JWC", "SITE.JWC", "PARTS/FLANGE.JWC",
                                        "TOILET.JWK", "PARTS/HEXBOLT.JWK", "ARCHIVE/HOUSE_V1.BAK"};

const std::string THUMB_DIR = std::string(ZEP_BENCH_DATA) + "/THUMBS";
const std::string THUMB_OUT = std::string(ZEP_BENCH_DATA) + "/THUMBS_OUT";

bool prepare_thumbnail_files(std::vector<std::string>* files, uintmax_t* bytes) {
    std::error_code ec;
    fs::create_directories(THUMB_DIR, ec);
    fs::create_directories(THUMB_OUT, ec);
    *bytes = 0;
    for (int i = 0; i < THUMB_FILES; ++i) {
        fs::path sample = fs::path(ZEP_SAMPLES_DIR) / SAMPLE_FILES[i % std::size(SAMPLE_FILES)];
        char name[32];
        std::snprintf(name, sizeof name, "/T%04d", i);
        std::string path = THUMB_DIR + name + sample.extension().string();
        if (!fs::exists(path) && !fs::copy_file(sample, path, ec)) return false;
        *bytes += fs::file_size(path, ec);
        files->push_back(path);
    }
    return true;
}

// Runs a program with the words given to its end; false when it failed.
bool run_program(const char* program, const std::vector<std::string>& words) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_render(const std::vector<std::string>& words) { return run_program(ZEP_RENDER_PATH, words); }

double since_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

// Prints the thumbnail lines; true when the goal is met.
bool thumbnails_summary() {
    std::vector<std::string> files;
    uintmax_t bytes = 0;
    if (!prepare_thumbnail_files(&files, &bytes)) {
        std::printf("thumbnails: (not run: cannot write the drawings under %s)\n", THUMB_DIR.c_str());
        return false;
    }
    run_render({"-s", "128", files[0], THUMB_OUT + "/warm.png"});   // the kanji cache is made once

    auto t0 = std::chrono::steady_clock::now();
    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (!run_render({"-s", "128", files[i], THUMB_OUT + "/" + fs::path(files[i]).stem().string() + ".png"}))
            ++failed;
    double per_process = since_ms(t0) / double(files.size());

    std::vector<std::string> batch = {"-s", "128", "-o", THUMB_OUT};
    batch.insert(batch.end(), files.begin(), files.end());
    t0 = std::chrono::steady_clock::now();
    bool batch_ok = run_render(batch);
    double per_batch = since_ms(t0) / double(files.size());

    // What starting any process costs on this machine now, for comparison.
    constexpr int BASELINE_RUNS = 200;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < BASELINE_RUNS; ++i) run_program("/bin/true", {});
    double per_true = since_ms(t0) / BASELINE_RUNS;

    const double per_true_ratio = per_true > 0 ? per_process / per_true : 0;
    bool met = failed == 0 && batch_ok && per_process < THUMB_GOAL_MS && per_true_ratio <= THUMB_PER_TRUE_GOAL;
    std::printf("thumbnails, %d drawings of %.1f KB on average, -s 128: %.2f ms a file as one zep-render a file "
                "[< %.0f ms], %.2f x starting /bin/true (%.2f ms) [<= %.0f x]: %s; batch form -o DIR: %.2f ms a file%s%s\n",
                THUMB_FILES, double(bytes) / files.size() / 1024.0, per_process, THUMB_GOAL_MS, per_true_ratio,
                per_true, THUMB_PER_TRUE_GOAL, verdict(met), per_batch, failed ? " (some runs failed)" : "",
                batch_ok ? "" : " (the batch run failed)");
    return met;
}
