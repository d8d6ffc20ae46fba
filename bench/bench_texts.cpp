// The text renderer's and the kanji cache's speed goals:
//   - previews of a drawing of 20 000 texts (kanji, kana and ASCII strings of
//     2 to 12 characters, horizontal and vertical, of the text types whose
//     characters show as glyphs at the fit view) at the fit view and zoomed 8x
//     on the middle: texts per second, and glyph dots per second on one core
//     from the renderer's text_dot_count;
//   - whole-process times of zep-render on a small drawing: the first start,
//     which builds the kanji cache in a fresh cache folder, and the median of
//     warm starts that map it, against the median of runs on the same drawing
//     without its texts.
// Runs inside zep-bench after its set-up (headless, drive B: = the data
// folder); texts_summary() prints the lines of the summary.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/options.h"
#include "tests/support/fixture_writer.h"
#include "viewer/drawing_format.h"
#include "viewer/preview.h"
#include "viewer/render_texts.h"
#include "viewer/view_state.h"

extern char** environ;

namespace {

constexpr int BIG_TEXTS = 20000;
constexpr int SMALL_TEXTS = 40, SMALL_LINES = 400;
constexpr int ZOOM = 8;
constexpr int WARM_RUNS = 21;      // of each kind, alternated
constexpr int IN_PROCESS_RUNS = 201;
constexpr int GLYPH_TYPES[] = {5, 5, 5, 5, 6, 6, 6, 7, 7, 8, 9, 10};   // 6 to 12 pixels at the fit view
constexpr double DOTS_GOAL = 1.0e6;
constexpr double WARM_GOAL_MS = 2.0;

// Words of plans and title blocks, and the ASCII of dimensions and labels.
constexpr const char* KANJI_WORDS[] = {
    u8"居間", u8"台所", u8"寝室", u8"浴室", u8"洗面所", u8"玄関", u8"廊下", u8"和室", u8"押入",
    u8"収納", u8"階段", u8"便所", u8"食堂", u8"書斎", u8"納戸", u8"物置", u8"ホール", u8"バルコニー",
    u8"平面図", u8"立面図", u8"断面図", u8"縮尺", u8"設計", u8"工務店", u8"鉄筋コンクリート造",
    u8"木造二階建", u8"敷地境界線", u8"道路", u8"駐車場", u8"外壁", u8"屋根", u8"基礎", u8"開口部",
    u8"防火戸", u8"換気扇", u8"給湯器", u8"畳", u8"帖", u8"株式会社", u8"東京都", u8"大阪府",
};
constexpr const char* ASCII_WORDS[] = {
    "W=1820", "H2400", "1:100", "A-1", "GL+450", "FL", "3640", "910", "1820", "CH=2400", "D=600",
    "No.12", "R=300", "t=12", "@455", "2F", "1F", "PS", "UB", "WC", "EV", "S=1/50",
};

uint64_t g_fit_dots, g_zoom_dots;       // dots of one preview
double g_fit_seconds, g_zoom_seconds;   // seconds per preview

std::string data_path(const char* name) { return std::string(ZEP_BENCH_DATA) + "/" + name; }

size_t utf8_length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The first n characters of a UTF-8 string.
std::string utf8_prefix(const std::string& s, size_t n) {
    size_t i = 0, seen = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
    }
    return s.substr(0, i);
}

// A string of 2 to 12 characters: kanji words, ASCII labels or both.
std::string random_string(std::mt19937& rng) {
    std::uniform_int_distribution<int> length(2, 12), kind(0, 9);
    std::uniform_int_distribution<size_t> kanji(0, std::size(KANJI_WORDS) - 1), ascii(0, std::size(ASCII_WORDS) - 1);
    size_t want = size_t(length(rng));
    int k = kind(rng);   // 0-5 kanji, 6-7 ASCII, 8-9 mixed
    std::string s;
    while (utf8_length(s) < want) {
        bool pick_kanji = k <= 5 || (k >= 8 && utf8_length(s) == 0);
        s += pick_kanji ? KANJI_WORDS[kanji(rng)] : ASCII_WORDS[ascii(rng)];
    }
    return utf8_prefix(s, want);
}

// Texts spread over the paper; their base lines as long as their cells at the
// width of their type, vertical ones with upright characters going down.
void add_texts(FixtureDrawing& d, int count, uint32_t seed) {
    std::mt19937 rng{seed};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::uniform_int_distribution<size_t> type(0, std::size(GLYPH_TYPES) - 1);
    d.texts.reserve(d.texts.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        FixText t;
        t.text = fixture_sjis(random_string(rng).c_str());
        t.text_type = uint8_t(GLYPH_TYPES[type(rng)]);
        t.layer = uint8_t(i % 4);
        float w = d.text_width[t.text_type] * PAPER_FACTOR[d.paper_code];
        float len = float(t.text.size()) * w * 0.5f;
        bool vertical = i % 4 == 3;
        t.x1 = 5 + u(rng) * (vertical ? 500 : 440);
        t.y1 = vertical ? 80 + u(rng) * 280 : 5 + u(rng) * 355;
        if (vertical) {
            t.x2 = t.x1, t.y2 = t.y1 - len, t.text_flags = 0x20;
        } else {
            t.x2 = t.x1 + len, t.y2 = t.y1;
        }
        d.texts.push_back(t);
    }
}

void add_lines(FixtureDrawing& d, int count) {
    std::mt19937 rng{uint32_t(count)};
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < count; ++i) {
        float x = 5 + u(rng) * 500, y = 5 + u(rng) * 350;
        bool across = i % 2 == 0;
        float len = 5 + u(rng) * 60;
        d.lines.push_back(FixLine{x, y, across ? x + len : x, across ? y : y + len, 1, uint8_t(1 + i % 6), 0});
    }
}

bool write_if_changed(const std::string& path, const FixtureDrawing& d) {
    std::vector<uint8_t> bytes = fixture_drawing_bytes(d);
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) == bytes.size()) return true;
    return fixture_write(path, bytes);
}

bool prepare_big() {
    static int state = 0;   // 0 not yet, 1 written, -1 failed
    if (state == 0) {
        FixtureDrawing d;
        d.comment1 = "texts 20000";
        add_texts(d, BIG_TEXTS, 20000);
        state = write_if_changed(data_path("T20000.JWC"), d) ? 1 : -1;
    }
    return state == 1;
}

void preview_big(int keep_view) {
    std::strcpy(target_path, "B:\\T20000.JWC");
    preview_drawing(keep_view);
}

void run_previews(benchmark::State& state, uint64_t* dots, double* seconds) {
    uint64_t d0 = text_dot_count;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) preview_big(1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double n = double(state.iterations());
    if (n <= 0) return;
    *dots = uint64_t(double(text_dot_count - d0) / n);
    *seconds = s / n;
    state.counters["texts_per_s"] = BIG_TEXTS / *seconds;
    state.counters["dots_per_s"] = double(*dots) / *seconds;
    state.counters["dots"] = double(*dots);
}

void BM_TextsFit(benchmark::State& state) {
    if (!prepare_big()) {
        state.SkipWithError("cannot write the drawing of texts");
        return;
    }
    preview_big(0);
    state.counters["smallest_px"] = double(text_width_px[GLYPH_TYPES[0]]);
    run_previews(state, &g_fit_dots, &g_fit_seconds);
}

void BM_TextsZoom8(benchmark::State& state) {
    if (!prepare_big()) {
        state.SkipWithError("cannot write the drawing of texts");
        return;
    }
    preview_big(0);
    float cx = 259, cy = 183, hw = 517.0f / (2 * ZOOM), hh = 365.0f / (2 * ZOOM);
    set_view(cx - hw, cy - hh, cx + hw, cy + hh, 0);
    run_previews(state, &g_zoom_dots, &g_zoom_seconds);
}

BENCHMARK(BM_TextsFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextsZoom8)->Unit(benchmark::kMillisecond);

// The environment of this process with XDG_CACHE_HOME set to cache_home.
std::vector<std::string> environment_with(const std::string& cache_home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env.push_back(*e);
    env.push_back("XDG_CACHE_HOME=" + cache_home);
    return env;
}

// Wall time in milliseconds of one zep-render run from spawn to exit; -1 when
// it could not be started or failed.
double render_ms(const std::string& drawing, const std::vector<std::string>& env) {
    std::string out = data_path("texts.png");
    const char* argv[] = {ZEP_RENDER_PATH, drawing.c_str(), out.c_str(), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, ZEP_RENDER_PATH, nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct StartTimes {
    double cold = -1, warm = -1, plain = -1;
    bool built = false, kept = false;
};

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

const std::string SMALL_TEXTS_PATH = data_path("S_TEXTS.JWC"), SMALL_PLAIN_PATH = data_path("S_PLAIN.JWC");

// The small drawing with its texts and the same drawing without them.
bool prepare_small() {
    FixtureDrawing plain;
    plain.comment1 = "small";
    add_lines(plain, SMALL_LINES);
    FixtureDrawing texts = plain;
    add_texts(texts, SMALL_TEXTS, 40);
    return write_if_changed(SMALL_TEXTS_PATH, texts) && write_if_changed(SMALL_PLAIN_PATH, plain);
}

// Median milliseconds of a preview of a drawing in this process (the cache is
// mapped already): the renderer's share of a start.
double preview_ms(const char* dos_path) {
    std::vector<double> runs;
    for (int i = 0; i < IN_PROCESS_RUNS; ++i) {
        std::strcpy(target_path, dos_path);
        auto t0 = std::chrono::steady_clock::now();
        preview_drawing(0);
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(runs);
}

StartTimes measure_starts() {
    StartTimes r;
    const std::string& with_path = SMALL_TEXTS_PATH;
    const std::string& plain_path = SMALL_PLAIN_PATH;
    std::string templ = data_path("cache-XXXXXX");
    if (!mkdtemp(&templ[0])) return r;
    std::vector<std::string> env = environment_with(templ);
    std::filesystem::path cache_file = std::filesystem::path(templ) / "zep" / "VUDORU.fnt";

    r.cold = render_ms(with_path, env);
    std::error_code ec;
    r.built = std::filesystem::exists(cache_file, ec);
    auto built_at = std::filesystem::last_write_time(cache_file, ec);

    std::vector<double> warm, plain_runs;
    for (int i = 0; i < WARM_RUNS; ++i) {
        double a = render_ms(with_path, env), b = render_ms(plain_path, env);
        if (a >= 0) warm.push_back(a);
        if (b >= 0) plain_runs.push_back(b);
    }
    r.warm = median(warm);
    r.plain = median(plain_runs);
    r.kept = r.built && std::filesystem::last_write_time(cache_file, ec) == built_at && !ec;
    std::filesystem::remove_all(templ, ec);
    return r;
}

const char* verdict(bool ok) { return ok ? "met" : "NOT met"; }

}  // namespace

// The summary lines of the text renderer and the kanji cache; true when their
// goals are met.
bool texts_summary() {
    bool ok = true;
    std::printf("\nTexts: %d texts of 2-12 kanji/ASCII characters, horizontal and vertical, glyphs at the fit view\n",
                BIG_TEXTS);
    struct Row { const char* what; uint64_t dots; double seconds; bool goal; };
    const Row rows[] = {{"fit view", g_fit_dots, g_fit_seconds, true},
                        {"zoomed 8x on the middle", g_zoom_dots, g_zoom_seconds, false}};
    for (const Row& row : rows) {
        if (row.seconds <= 0) {
            std::printf("text preview, %s: (not run)\n", row.what);
            ok = false;
            continue;
        }
        double dots_per_s = double(row.dots) / row.seconds;
        std::printf("text preview, %s: %.3f ms, %.0f texts/s, %llu glyph dots, %.0f glyph dots/s on one core",
                    row.what, row.seconds * 1e3, BIG_TEXTS / row.seconds, (unsigned long long)row.dots,
                    dots_per_s);
        if (row.goal) {
            bool met = dots_per_s >= DOTS_GOAL;
            ok = ok && met;
            std::printf(" [>= %.0f dots/s]: %s", DOTS_GOAL, verdict(met));
        }
        std::printf("\n");
    }

    StartTimes st;
    double texts_ms = -1, plain_ms = -1;
    if (prepare_small()) {
        texts_ms = preview_ms("B:\\S_TEXTS.JWC");
        plain_ms = preview_ms("B:\\S_PLAIN.JWC");
        st = measure_starts();
    }
    std::printf("kanji cache, first start (builds it): zep-render %.2f ms on %d texts + %d lines "
                "in a fresh cache folder (a warm run without texts %.2f ms)%s\n",
                st.cold, SMALL_TEXTS, SMALL_LINES, st.plain, st.built ? "" : "; NO cache file was written");
    bool warm_ok = st.warm >= 0 && st.plain >= 0 && st.built && st.warm - st.plain < WARM_GOAL_MS;
    ok = ok && warm_ok;
    std::printf("kanji cache, warm start (maps it): zep-render median %.2f ms of %d runs, without texts %.2f ms: "
                "adds %.2f ms [< %.0f ms]: %s%s\n",
                st.warm, WARM_RUNS, st.plain, st.warm - st.plain, WARM_GOAL_MS, verdict(warm_ok),
                st.kept ? "" : " (the cache file was rewritten)");
    std::printf("  of which the preview in this process (cache mapped): %.3f ms with texts, %.3f ms without: "
                "adds %.3f ms (the rest lies outside the preview, mostly in encoding the fuller PNG)\n",
                texts_ms, plain_ms, texts_ms - plain_ms);
    return ok;
}
