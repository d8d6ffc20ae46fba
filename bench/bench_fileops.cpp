// The file operations' speed goals:
//   - backing up 200 drawings of 1 MB each to another folder, against `cp -p`
//     of the same files in the same run (goal: at most 1.3 times its time);
//   - backing up 2 000 and 10 000 drawings of 8 KB each (at most 2.5 and 3
//     times `cp -p`): the cost of a file must not grow with the folder;
//   - moving 200 drawings to a trash folder on the same file system (goal:
//     under 2 ms a file: it is a rename).
// Runs inside zep-bench after its set-up (headless, drive B: = the data folder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "fileops/file_operations.h"
#include "platform/pc98/pc98.h"

namespace fs = std::filesystem;

namespace {

constexpr int FILE_COUNT = 200;
constexpr size_t FILE_BYTES = 1 << 20;
constexpr uint16_t ESC_WORD = 0x001B;

constexpr double BACKUP_GOAL = 1.3;        // times cp -p
constexpr size_t SMALL_BYTES = 8 << 10;
constexpr int SMALL_COUNTS[] = {2000, 10000};
constexpr double SMALL_GOALS[] = {2.5, 3.0};  // times cp -p, by count
constexpr double TRASH_GOAL_MS = 2.0;      // a file

// The host's path to the folder that the DOS paths below call B:\FOPS; each pair, such as ROOT +
// "/BAK" and B:\FOPS\BAK\, must name the same place.
const std::string ROOT = std::string(ZEP_BENCH_DATA) + "/FOPS";

// The last figures, for the summary.
double g_backup_zep_s = 0, g_backup_cp_s = 0, g_trash_file_ms = 0;
double g_small_zep_s[std::size(SMALL_COUNTS)] = {}, g_small_cp_s[std::size(SMALL_COUNTS)] = {};

void make_files(const std::string& dir, int count = FILE_COUNT, size_t size = FILE_BYTES) {
    fs::create_directories(dir);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 13);
    for (int f = 0; f < count; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, count > 1000 ? "/F%05d.JWC" : "/F%03d.JWC", f);
        std::string path = dir + name;
        if (fs::exists(path) && fs::file_size(path) == size) continue;
        std::ofstream(path, std::ios::binary) << bytes;
    }
}

// Deletes dir with everything in it, so it must only be given folders whose contents can be
// rebuilt.
void fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Lists the folder and marks every file, as HOMECLR does.
void list_all(const char* dos_dir) {
    std::strcpy(target_path, dos_dir);
    scan_directory(1);
    list_top = list_cursor = 0;
    marked_count = 0;
    // The list ends at the first entry with an empty name. Entries with attribute bit 0x10, the
    // DOS directory bit, stay unmarked, and marked_count rises with each flag set so that the two
    // agree.
    for (int p = 0; entry_at(p).name[0]; ++p)
        if (!(entry_at(p).attr & 0x10)) {
            entry_at(p).flags |= 1;
            ++marked_count;
        }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Backup200Files(benchmark::State& state) {
    make_files(ROOT + "/SRC");
    std::strcpy(backup_path, "B:\\FOPS\\BAK\\");
    double zep = 0, cp = 0;
    bool all_copied = true;
    int turn = 0;
    for (auto _ : state) {
        fresh(ROOT + "/BAK");
        fresh(ROOT + "/CP");
        sync();   // the last run's pages written back before either copy
        list_all("B:\\FOPS\\SRC\\");
        // zep and cp -p take turns at going first, so that neither pays
        // more of the host's writing back of the other's pages.
        std::string cmd = "cp -p '" + ROOT + "/SRC/'*.JWC '" + ROOT + "/CP/'";
        for (int k = 0; k < 2; ++k) {
            if ((k + turn) % 2 == 0) {
                pc98_key_push(ESC_WORD);   // the result message
                auto t0 = std::chrono::steady_clock::now();
                run_file_operation(FILEOP_BACKUP);
                zep += seconds_since(t0);
                all_copied = all_copied && marked_count == 0;
            } else {
                auto t1 = std::chrono::steady_clock::now();
                if (std::system(cmd.c_str()) != 0) all_copied = false;
                cp += seconds_since(t1);
            }
        }
        ++turn;
    }
    double n = double(state.iterations());
    state.counters["zep_ms"] = zep / n * 1e3;
    state.counters["cp_p_ms"] = cp / n * 1e3;
    state.counters["zep_per_cp"] = cp > 0 ? zep / cp : 0;   // goal <= 1.5
    state.counters["all_copied"] = all_copied ? 1 : 0;
    if (all_copied) {
        g_backup_zep_s = zep / n;
        g_backup_cp_s = cp / n;
    }
    std::strcpy(backup_path, "");
    fs::remove_all(ROOT + "/BAK");
    fs::remove_all(ROOT + "/CP");
}

// B of many small drawings into an empty folder, against cp -p of them.
void BM_BackupSmallFiles(benchmark::State& state) {
    const size_t k = size_t(state.range(0));
    const int count = SMALL_COUNTS[k];
    const std::string src = ROOT + "/S" + std::to_string(count);
    make_files(src, count, SMALL_BYTES);
    std::strcpy(backup_path, "B:\\FOPS\\BAK\\");
    double zep = 0, cp = 0;
    bool all_copied = true;
    int turn = 0;
    for (auto _ : state) {
        fresh(ROOT + "/BAK");
        fresh(ROOT + "/CP");
        sync();
        list_all(("B:\\FOPS\\S" + std::to_string(count) + "\\").c_str());
        all_copied = all_copied && marked_count == count;
        std::string cmd = "cp -p '" + src + "/'*.JWC '" + ROOT + "/CP/'";
        for (int k = 0; k < 2; ++k) {
            if ((k + turn) % 2 == 0) {
                pc98_key_push(ESC_WORD);
                auto t0 = std::chrono::steady_clock::now();
                run_file_operation(FILEOP_BACKUP);
                zep += seconds_since(t0);
                all_copied = all_copied && marked_count == 0;
            } else {
                auto t1 = std::chrono::steady_clock::now();
                if (std::system(cmd.c_str()) != 0) all_copied = false;
                cp += seconds_since(t1);
            }
        }
        ++turn;
    }
    double n = double(state.iterations());
    state.counters["files"] = count;
    state.counters["zep_ms"] = zep / n * 1e3;
    state.counters["cp_p_ms"] = cp / n * 1e3;
    state.counters["zep_per_cp"] = cp > 0 ? zep / cp : 0;
    state.counters["all_copied"] = all_copied ? 1 : 0;
    if (all_copied) {
        g_small_zep_s[k] = zep / n;
        g_small_cp_s[k] = cp / n;
    }
    std::strcpy(backup_path, "");
    fs::remove_all(ROOT + "/BAK");
    fs::remove_all(ROOT + "/CP");
}

void BM_TrashMove200Files(benchmark::State& state) {
    make_files(ROOT + "/SRC");
    std::strcpy(dust_path, "B:\\FOPS\\TRASH\\");
    double moved = 0;
    bool all_moved = true;
    for (auto _ : state) {
        state.PauseTiming();
        fresh(ROOT + "/TRASH");
        // Each pass takes the links out of MOVE, so they are made anew; the names in SRC stay for
        // the next pass.
        fresh(ROOT + "/MOVE");
        // Hard links: the drawings to move without writing 200 MB again.
        for (const auto& e : fs::directory_iterator(ROOT + "/SRC"))
            fs::create_hard_link(e.path(), ROOT + "/MOVE/" + e.path().filename().string());
        list_all("B:\\FOPS\\MOVE\\");
        pc98_key_push(ESC_WORD);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        run_file_operation(FILEOP_DUSTMOVE);
        moved += seconds_since(t0);
        all_moved = all_moved && marked_count == 0;
    }
    double n = double(state.iterations());
    // Seconds per pass, then per file, then milliseconds: 0.5 s over 5 passes is 0.1 s a pass, or
    // 0.5 ms for each of 200 files.
    state.counters["per_file_ms"] = moved / n / FILE_COUNT * 1e3;   // goal < 2
    state.counters["all_moved"] = all_moved ? 1 : 0;
    if (all_moved) g_trash_file_ms = moved / n / FILE_COUNT * 1e3;
    std::strcpy(dust_path, "");
    fs::remove_all(ROOT + "/TRASH");
    fs::remove_all(ROOT + "/MOVE");
}

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

BENCHMARK(BM_Backup200Files)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_BackupSmallFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_TrashMove200Files)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

bool fileops_summary() {
    std::printf("\nFile operations: %d drawings of %zu bytes\n", FILE_COUNT, FILE_BYTES);
    bool ok = true;
    if (g_backup_zep_s > 0 && g_backup_cp_s > 0) {
        double ratio = g_backup_zep_s / g_backup_cp_s;
        bool m = ratio <= BACKUP_GOAL;
        ok = ok && m;
        std::printf("backup to another folder: %.1f ms, cp -p %.1f ms: %.2f x [<= %.1f x]: %s\n", g_backup_zep_s * 1e3,
                    g_backup_cp_s * 1e3, ratio, BACKUP_GOAL, met(m));
    } else {
        std::printf("backup to another folder: (not run)\n");
        ok = false;
    }
    for (size_t k = 0; k < std::size(SMALL_COUNTS); ++k) {
        if (g_small_zep_s[k] > 0 && g_small_cp_s[k] > 0) {
            double ratio = g_small_zep_s[k] / g_small_cp_s[k];
            bool m = ratio <= SMALL_GOALS[k];
            ok = ok && m;
            std::printf("backup of %d drawings of %zu bytes: %.1f ms, cp -p %.1f ms: %.2f x [<= %.1f x]: %s\n",
                        SMALL_COUNTS[k], SMALL_BYTES, g_small_zep_s[k] * 1e3, g_small_cp_s[k] * 1e3, ratio,
                        SMALL_GOALS[k], met(m));
        } else {
            std::printf("backup of %d drawings of %zu bytes: (not run)\n", SMALL_COUNTS[k], SMALL_BYTES);
            ok = false;
        }
    }
    if (g_trash_file_ms > 0) {
        bool m = g_trash_file_ms < TRASH_GOAL_MS;
        ok = ok && m;
        std::printf("trash move on one file system: %.3f ms a file [< %.0f ms]: %s\n", g_trash_file_ms, TRASH_GOAL_MS,
                    met(m));
    } else {
        std::printf("trash move on one file system: (not run)\n");
        ok = false;
    }
    return ok;
}
