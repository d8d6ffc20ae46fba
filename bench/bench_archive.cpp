// The archive goals:
//   - entering an archive of 1 000 drawings and drawing its first one, against
//     entering the folder that holds the same drawings unpacked (goal: at most
//     2 times its time);
//   - the preview of a member of 100 000 lines, against the preview of the same
//     drawing from its file plus the member's decompression alone (goal: at
//     most 1.5 times the two together);
//   - memory: the kept list's heap a member (goal: under 1 KB), and a preview
//     of a member adds nothing to the heap that stays (the member's bytes are
//     let go with it).
// The archives are made once with jlha (-lh5-, header level 2); without jlha
// the goals are reported as not run.
// Runs inside zep-bench after its set-up (headless, drive B: = the data folder).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "browser/directory_scan.h"
#include "browser/file_entry.h"
#include "browser/file_list.h"
#include "core/options.h"
#include "platform/dos/lzh_archive.h"
#include "viewer/preview.h"
#include "tests/support/fixture_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int MANY_MEMBERS = 1000;
constexpr int MANY_LINES = 300;
constexpr int BIG_LINES = 100000;
constexpr double OPEN_GOAL = 2.0;      // times the unpacked folder
constexpr double MEMBER_GOAL = 1.5;    // times the file's preview plus the decompression
constexpr double LIST_BYTES_GOAL = 1024;

const std::string ROOT = std::string(ZEP_BENCH_DATA) + "/ARCH";

double g_open_archive_s = 0, g_open_folder_s = 0;
double g_member_s = 0, g_file_s = 0, g_decompress_s = 0;
double g_list_bytes = 0, g_preview_heap_bytes = 0;
bool g_made = false, g_tried = false;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool jlha(const std::string& folder, const std::string& archive, const std::string& files) {
    std::string cmd = "cd '" + folder + "' && jlha a2 '" + archive + "' " + files + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(archive);
}

// MANY/Dnnnn.JWC unpacked and in MANY.LZH; BIG/BIG.JWC and BIG.LZH.
bool prepare() {
    if (g_tried) return g_made;
    g_tried = true;
    if (std::system("command -v jlha >/dev/null 2>&1") != 0) return false;
    fs::create_directories(ROOT + "/MANY");
    fs::create_directories(ROOT + "/BIG");
    if (!fs::exists(ROOT + "/MANY.LZH")) {
        std::mt19937 rng{7};
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int f = 0; f < MANY_MEMBERS; ++f) {
            FixtureDrawing d;
            d.comment1 = "many";
            for (int i = 0; i < MANY_LINES; ++i) {
                float x = 5 + u(rng) * 500, y = 5 + u(rng) * 350;
                d.lines.push_back(FixLine{x, y, x + u(rng) * 20, y + u(rng) * 20, 1, uint8_t(1 + i % 6), 0});
            }
            char name[32];
            std::snprintf(name, sizeof name, "/D%04d.JWC", f);
            fixture_write(ROOT + "/MANY" + name, fixture_drawing_bytes(d));
        }
        if (!jlha(ROOT + "/MANY", ROOT + "/MANY.LZH", "*.JWC")) return false;
    }
    if (!fs::exists(ROOT + "/BIG.LZH")) {
        std::mt19937 rng{11};
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        FixtureDrawing d;
        d.comment1 = "big";
        for (int i = 0; i < BIG_LINES; ++i) {
            float x = 5 + u(rng) * 500, y = 5 + u(rng) * 350;
            d.lines.push_back(FixLine{x, y, x + u(rng) * 20, y + u(rng) * 20, 1, uint8_t(1 + i % 6), 0});
        }
        fixture_write(ROOT + "/BIG/BIG.JWC", fixture_drawing_bytes(d));
        if (!jlha(ROOT + "/BIG", ROOT + "/BIG.LZH", "BIG.JWC")) return false;
    }
    g_made = true;
    return true;
}

// Lists the folder (or archive) from its first entry and draws its first
// drawing, as RETURN and a DOWN past "." and ".." do.
void enter_and_draw_first(const char* dos_dir) {
    std::strcpy(target_path, dos_dir);
    scan_directory(1);
    list_screen(-999, LS_REDRAW | LS_PREVIEW);
    list_screen(2, LS_REDRAW | LS_PREVIEW);
}

void BM_OpenArchiveOf1000(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("jlha is not installed");
        return;
    }
    double archive = 0, folder = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        enter_and_draw_first("B:\\ARCH\\MANY.LZH\\");
        archive += seconds_since(t0);
        auto t1 = std::chrono::steady_clock::now();
        enter_and_draw_first("B:\\ARCH\\MANY\\");
        folder += seconds_since(t1);
    }
    double n = double(state.iterations());
    g_open_archive_s = archive / n;
    g_open_folder_s = folder / n;
    state.counters["archive_ms"] = g_open_archive_s * 1e3;
    state.counters["folder_ms"] = g_open_folder_s * 1e3;
    state.counters["listed"] = entry_count;
}

void BM_MemberPreview(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("jlha is not installed");
        return;
    }
    LzhList list;
    lzh_list("B:\\ARCH\\BIG.LZH", &list);
    if (list.members.empty()) {
        state.SkipWithError("BIG.LZH cannot be read");
        return;
    }
    std::vector<uint8_t> bytes;
    double member = 0, file = 0, decompress = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::strcpy(target_path, "B:\\ARCH\\BIG.LZH\\BIG.JWC");
        preview_drawing(0);
        member += seconds_since(t0);
        auto t1 = std::chrono::steady_clock::now();
        std::strcpy(target_path, "B:\\ARCH\\BIG\\BIG.JWC");
        preview_drawing(0);
        file += seconds_since(t1);
        auto t2 = std::chrono::steady_clock::now();
        lzh_extract("B:\\ARCH\\BIG.LZH", list, list.members[0], ARCHIVE_PREVIEW_LIMIT, nullptr, &bytes);
        decompress += seconds_since(t2);
    }
    double n = double(state.iterations());
    g_member_s = member / n;
    g_file_s = file / n;
    g_decompress_s = decompress / n;
    state.counters["member_ms"] = g_member_s * 1e3;
    state.counters["file_ms"] = g_file_s * 1e3;
    state.counters["decompress_ms"] = g_decompress_s * 1e3;
}

// Bytes the heap holds, also in blocks of their own (large vectors).
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap held by the kept list of 1 000 members, and what a member's preview
// leaves on the heap.
void BM_ArchiveMemory(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("jlha is not installed");
        return;
    }
    for (auto _ : state) {
        std::strcpy(target_path, "B:\\ARCH\\BIG.LZH\\");
        scan_directory(1);   // the kept list: this archive's, of one member
        size_t before = heap_in_use();
        std::strcpy(target_path, "B:\\ARCH\\MANY.LZH\\");
        scan_directory(1);
        size_t listed = heap_in_use();
        list_screen(-999, 0);
        list_screen(2, LS_PREVIEW);
        size_t previewed = heap_in_use();
        // The table is fixed; what grew is the list of the archive (less the
        // list of BIG.LZH it replaced, one member).
        g_list_bytes = listed > before ? double(listed - before) / MANY_MEMBERS : 0;
        g_preview_heap_bytes = previewed > listed ? double(previewed - listed) : 0;
    }
    state.counters["list_bytes_a_member"] = g_list_bytes;
    state.counters["preview_heap_bytes"] = g_preview_heap_bytes;
}

BENCHMARK(BM_OpenArchiveOf1000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemberPreview)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArchiveMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const char* met(bool ok) { return ok ? "met" : "NOT met"; }

}  // namespace

bool archive_summary() {
    std::printf("\nArchives (jlha, -lh5-, header level 2)\n");
    if (!g_made) {
        std::printf("archives: (not run: jlha is not installed)\n");
        return false;
    }
    bool ok = true;
    if (g_open_archive_s > 0 && g_open_folder_s > 0) {
        double r = g_open_archive_s / g_open_folder_s;
        bool m = r <= OPEN_GOAL;
        ok = ok && m;
        std::printf("enter an archive of %d drawings and draw the first: %.2f ms, the unpacked folder %.2f ms: "
                    "%.2f x [<= %.1f x]: %s\n",
                    MANY_MEMBERS, g_open_archive_s * 1e3, g_open_folder_s * 1e3, r, OPEN_GOAL, met(m));
    } else {
        ok = false;
        std::printf("enter an archive: (not run)\n");
    }
    if (g_member_s > 0 && g_file_s > 0) {
        double r = g_member_s / (g_file_s + g_decompress_s);
        bool m = r <= MEMBER_GOAL;
        ok = ok && m;
        std::printf("preview of a member of %d lines: %.2f ms, from its file %.2f ms + decompression %.2f ms: "
                    "%.2f x [<= %.1f x]: %s\n",
                    BIG_LINES, g_member_s * 1e3, g_file_s * 1e3, g_decompress_s * 1e3, r, MEMBER_GOAL, met(m));
    } else {
        ok = false;
        std::printf("preview of a member: (not run)\n");
    }
    bool m = g_list_bytes > 0 && g_list_bytes < LIST_BYTES_GOAL && g_preview_heap_bytes == 0;
    ok = ok && m;
    std::printf("memory: the kept list %.0f bytes a member [< %.0f], left on the heap by a member's preview %.0f "
                "bytes [0]: %s\n",
                g_list_bytes, LIST_BYTES_GOAL, g_preview_heap_bytes, met(m));
    return ok;
}
