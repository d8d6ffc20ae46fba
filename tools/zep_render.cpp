// zep-render: draws drawings and figure files headlessly, exactly as the
// preview draws them at the fit view, and writes them as PNG pictures of the
// drawing area (or with -S of the whole composed screen), as thumbnails of at
// most SIZE pixels (-s SIZE), or as PDF or SVG vectors at the paper's real size.
//
//   zep-render [options] FILE OUT
//   zep-render [options] -o DIR FILE...
//
// Exit codes: 0 drawn, 1 the file cannot be opened, a refused option or an
// output that cannot be written, 2 not a jw_cad file. The batch form ends with
// 1 when any file failed; each failure is named on standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "display/font_cache.h"
#include "display/mouse.h"
#include "fileops/critical_error.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/out_file.h"
#include "platform/pc98.h"
#include "platform/png_write.h"
#include "platform/sjis.h"
#include "viewer/preview.h"
#include "viewer/vector_export.h"
#include "viewer/viewer_screen.h"

namespace fs = std::filesystem;

namespace {

constexpr int AREA_X = 121, AREA_Y = 17, AREA_WIDTH = 518, AREA_HEIGHT = 366;
constexpr int THUMB_MIN = 1, THUMB_MAX = 4096;
constexpr char DRIVE_LETTER = 'Z';

// Colour numbers as the screen shows them: 0-7 from their three bits, 8 the
// yellow of the pointer plane, 9-15 black.
constexpr uint32_t COLOUR_RGB[16] = {
    0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    0xFFFF00, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
};

constexpr char REFUSED_OPTION[] = u8"無効なｵﾌﾟｼｮﾝです> ";
constexpr char USAGE[] =
    "usage: zep-render [-Cnnnnnn] [-Ln] [-E0] [-S | -s SIZE | --pdf | --svg]\n"
    "                  [--print] [--fit] [--widths W1,W2,W3,W4,W5,W6] FILE OUT\n"
    "       zep-render [options] -o DIR FILE...\n";

enum Output { OUT_AREA, OUT_SCREEN, OUT_THUMB, OUT_PDF, OUT_SVG };
constexpr const char* OUTPUT_SUFFIX[] = {".png", ".png", ".png", ".pdf", ".svg"};

struct Settings {
    Output output = OUT_AREA;
    int thumb_size = 0;
    VectorOptions vector;
    const char* out_dir = nullptr;
    std::vector<const char*> zep_options;   // -C, -L, -E: as the program takes them
    std::vector<const char*> names;
};

uint8_t dot_map_buffer[DOT_MAP_SIZE];

std::string to_sjis(const std::string& utf8) {
    std::string out;
    utf8_to_sjis(utf8, &out);
    return out;
}

std::string upper(std::string s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (sjis_is_lead(uint8_t(s[i]))) ++i;
        else if (s[i] >= 'a' && s[i] <= 'z') s[i] = char(s[i] - 'a' + 'A');
    }
    return s;
}

// ---------------------------------------------------------------------------
// From a host file to its DOS path.
//
// The drive is the longest leading part of the folder that the drive map can
// hold (a ';' separates the map's items); the folders below it, if any, are
// reached through their DOS names as the listing gives them.

std::string g_drive_root;                        // host folder mapped as the drive
std::string g_listed_folder;                     // host folder of g_listed
std::map<std::string, std::string> g_listed;     // host path -> DOS name in g_listed_folder

void map_drive(const std::string& root) {
    if (root == g_drive_root) return;
    std::string map = std::string(1, DRIVE_LETTER) + "=" + root;
    setenv("ZEP_DRIVES", map.c_str(), 1);
    dos_init();
    g_drive_root = root;
    g_listed_folder.clear();
    g_listed.clear();
}

// The DOS names of the entries of DOS folder `dos_dir` (ending in '\'), by host path.
void list_folder(const std::string& dos_dir, const std::string& host_dir) {
    if (host_dir == g_listed_folder) return;
    g_listed.clear();
    g_listed_folder = host_dir;
    DosFind ff;
    unsigned attrib = DOS_ATTR_RDONLY | DOS_ATTR_ARCH | DOS_ATTR_DIR | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM;
    for (int r = dos_findfirst((dos_dir + "*.*").c_str(), attrib, &ff); r == 0; r = dos_findnext(&ff)) {
        if (ff.name[0] == '.') continue;
        std::string host;
        if (dos_host_path((dos_dir + ff.name).c_str(), &host)) g_listed.emplace(host, ff.name);
    }
}

// The DOS name of host path `host` inside DOS folder `dos_dir`; empty when not listed.
std::string dos_name_in(const std::string& dos_dir, const fs::path& host_dir, const fs::path& host) {
    // A name that fits 8.3 is its own DOS name in upper case: one resolve
    // instead of a listing of the whole folder (a thumbnailer runs once a file).
    std::string direct = upper(to_sjis(host.filename().string())), resolved;
    if (direct.size() <= 12 && dos_host_path((dos_dir + direct).c_str(), &resolved) && resolved == host.string())
        return direct;
    list_folder(dos_dir, host_dir.string());
    auto it = g_listed.find(host.string());
    if (it != g_listed.end()) return it->second;
    std::error_code ec;
    for (const auto& [path, name] : g_listed)
        if (fs::path(path).filename() == host.filename() && fs::equivalent(path, host, ec)) return name;
    return std::string();
}

// The DOS path of host file `file`; empty when its folder cannot be reached.
std::string dos_path_of(const fs::path& file) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec);
    if (ec) return std::string();
    fs::path root = "/";
    std::vector<fs::path> below;
    bool cut = false;
    for (const fs::path& part : folder.relative_path()) {
        if (part.empty()) continue;
        if (!cut && part.string().find(';') == std::string::npos)
            root /= part;
        else {
            cut = true;
            below.push_back(part);
        }
    }
    map_drive(root.string());
    std::string dos = std::string(1, DRIVE_LETTER) + ":\\";
    fs::path host = root;
    for (const fs::path& part : below) {
        std::string name = dos_name_in(dos, host, host / part);
        if (name.empty()) return std::string();
        dos += name + "\\";
        host /= part;
    }
    std::string name = dos_name_in(dos, host, host / file.filename());
    // Not listed (a name given without its suffix): the name as given, which
    // the preview's suffixes and the case-blind open find from there.
    if (name.empty()) name = upper(to_sjis(file.filename().string()));
    return dos + name;
}

// ---------------------------------------------------------------------------
// Pictures

// The area's pixels, the four planes read a byte (eight pixels) at a time.
void area_pixels(std::vector<uint32_t>* pixels) {
    pixels->resize(size_t(AREA_WIDTH) * AREA_HEIGHT);
    int page = g_pc98.visual_page;
    for (int y = 0; y < AREA_HEIGHT; ++y) {
        uint32_t* out = &(*pixels)[size_t(y) * AREA_WIDTH];
        int row = (AREA_Y + y) * GFX_ROW_BYTES;
        for (int x = 0; x < AREA_WIDTH;) {
            int sx = AREA_X + x, byte = row + sx / 8;
            uint8_t p0 = g_pc98.gvram[page][0][byte], p1 = g_pc98.gvram[page][1][byte];
            uint8_t p2 = g_pc98.gvram[page][2][byte], p3 = g_pc98.gvram[page][3][byte];
            for (int bit = 7 - (sx & 7); bit >= 0 && x < AREA_WIDTH; --bit, ++x) {
                int c = ((p0 >> bit) & 1) | ((p1 >> bit) & 1) << 1 | ((p2 >> bit) & 1) << 2 | ((p3 >> bit) & 1) << 3;
                out[x] = COLOUR_RGB[c];
            }
        }
    }
}

// The area made smaller so that its longer side is at most `size` pixels, in
// its own aspect. Each pixel of the result takes the brightest of the pixels
// it covers, channel by channel, so one-pixel lines stay visible in their pen
// colour instead of fading into the black.
void thumbnail_pixels(const std::vector<uint32_t>& area, int size, std::vector<uint32_t>* out, int* w,
                      int* h) {
    if (size >= AREA_WIDTH) {
        *out = area;
        *w = AREA_WIDTH;
        *h = AREA_HEIGHT;
        return;
    }
    *w = size;
    *h = std::max(1, (size * AREA_HEIGHT + AREA_WIDTH / 2) / AREA_WIDTH);
    out->assign(size_t(*w) * size_t(*h), 0);
    for (int ty = 0; ty < *h; ++ty) {
        int y0 = ty * AREA_HEIGHT / *h, y1 = std::max(y0 + 1, (ty + 1) * AREA_HEIGHT / *h);
        for (int tx = 0; tx < *w; ++tx) {
            int x0 = tx * AREA_WIDTH / *w, x1 = std::max(x0 + 1, (tx + 1) * AREA_WIDTH / *w);
            uint32_t r = 0, g = 0, b = 0;
            for (int y = y0; y < y1; ++y) {
                const uint32_t* row = &area[size_t(y) * AREA_WIDTH];
                for (int x = x0; x < x1; ++x) {
                    uint32_t p = row[x];
                    r = std::max(r, p & 0xFF0000);
                    g = std::max(g, p & 0x00FF00);
                    b = std::max(b, p & 0x0000FF);
                }
            }
            (*out)[size_t(ty) * *w + tx] = r | g | b;
        }
    }
}

bool write_png(const char* out, const uint32_t* pixels, int w, int h) {
    OutFile f;
    if (!out_file_open(&f, out)) return false;
    if (!png_write_rgb(f.temp.c_str(), pixels, w, h)) {
        out_file_discard(&f);
        return false;
    }
    return out_file_commit(&f);
}

bool write_out_file(void* ctx, const uint8_t* bytes, unsigned count) {
    return out_file_write(static_cast<OutFile*>(ctx), bytes, count);
}

bool write_output(const Settings& s, const char* out) {
    std::vector<uint32_t> pixels;
    switch (s.output) {
    case OUT_SCREEN:
        pixels.resize(size_t(GFX_WIDTH) * GFX_HEIGHT);
        host_compose(pixels.data());
        return write_png(out, pixels.data(), GFX_WIDTH, GFX_HEIGHT);
    case OUT_AREA:
        area_pixels(&pixels);
        return write_png(out, pixels.data(), AREA_WIDTH, AREA_HEIGHT);
    case OUT_THUMB: {
        std::vector<uint32_t> small;
        int w = 0, h = 0;
        area_pixels(&pixels);
        thumbnail_pixels(pixels, s.thumb_size, &small, &w, &h);
        return write_png(out, small.data(), w, h);
    }
    case OUT_PDF:
    case OUT_SVG: {
        OutFile f;
        if (!out_file_open(&f, out)) return false;
        VectorOptions v = s.vector;
        v.format = s.output == OUT_PDF ? VECTOR_PDF : VECTOR_SVG;
        if (vector_export(v, write_out_file, &f) != 0) {
            out_file_discard(&f);
            return false;
        }
        return out_file_commit(&f);
    }
    }
    return false;
}

// Draws one file and writes its output; the exit code of that file.
int render_one(const Settings& s, const char* in, const char* out) {
    std::string dos_path = dos_path_of(fs::path(in));
    target_path[0] = 0;
    if (dos_path.size() < size_t(PATH_SIZE)) std::memcpy(target_path, dos_path.c_str(), dos_path.size() + 1);
    uint16_t result = preview_drawing(0);
    mouse_cursor_off();   // the pointer is no part of the picture
    if (result == 2) {
        std::fprintf(stderr, "zep-render: %s: not a jw_cad drawing\n", in);
        return 2;
    }
    if (result != 0) {
        std::fprintf(stderr, "zep-render: %s: cannot open\n", in);
        return 1;
    }
    if (!write_output(s, out)) {
        std::fprintf(stderr, "zep-render: %s: cannot write %s\n", in, out);
        return 1;
    }
    return 0;
}

// The batch form: each file into DIR under its own name with the output's
// suffix. Two files of one name (PLAN.JWC and PLAN.BAK) would write one
// output; the later one is refused and named instead.
int render_batch(const Settings& s) {
    bool terminal = out_stdout_is_terminal();
    std::set<std::string> taken;
    int failed = 0, n = int(s.names.size());
    for (int i = 0; i < n; ++i) {
        const char* in = s.names[size_t(i)];
        std::string out = (fs::path(s.out_dir) / fs::path(in).stem()).string() + OUTPUT_SUFFIX[s.output];
        if (terminal) {
            std::printf("[%d/%d] %s -> %s\n", i + 1, n, in, out.c_str());
            std::fflush(stdout);
        }
        if (!taken.insert(out).second) {
            std::fprintf(stderr, "zep-render: %s: %s is written by an earlier file\n", in, out.c_str());
            ++failed;
            continue;
        }
        if (render_one(s, in, out.c_str()) != 0) ++failed;
    }
    if (failed) std::fprintf(stderr, "zep-render: %d of %d files failed\n", failed, n);
    return failed ? 1 : 0;
}

bool parse_size(const char* text, int* size) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < THUMB_MIN || v > THUMB_MAX) return false;
    *size = int(v);
    return true;
}

bool parse_widths(const char* text, double* widths) {
    const char* p = text;
    for (int i = 0; i < VECTOR_PENS; ++i) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p || !(v >= 0.0 && v <= 100.0)) return false;
        widths[i] = v;
        p = end;
        if (i + 1 < VECTOR_PENS) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == 0;
}

void refuse(const char* word) {
    dos_console_write(to_sjis(std::string(REFUSED_OPTION) + word).c_str());
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reads the command line; false (after saying why) when it cannot be used.
bool parse_command_line(int argc, char** argv, Settings* s) {
    bool chosen = false;
    auto choose = [&](Output o) {
        if (chosen && s->output != o) return false;
        s->output = o;
        chosen = true;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a[0] != '-' || a[1] == 0) {
            s->names.push_back(a);
        } else if (std::strcmp(a, "-S") == 0) {
            if (!choose(OUT_SCREEN)) return false;
        } else if (std::strcmp(a, "-s") == 0) {
            if (!next || !parse_size(next, &s->thumb_size) || !choose(OUT_THUMB)) return false;
            ++i;
        } else if (std::strcmp(a, "--pdf") == 0) {
            if (!choose(OUT_PDF)) return false;
        } else if (std::strcmp(a, "--svg") == 0) {
            if (!choose(OUT_SVG)) return false;
        } else if (std::strcmp(a, "--print") == 0) {
            s->vector.print = true;
        } else if (std::strcmp(a, "--fit") == 0) {
            s->vector.fit = true;
        } else if (std::strcmp(a, "--widths") == 0) {
            if (!next || !parse_widths(next, s->vector.widths_mm)) return false;
            ++i;
        } else if (std::strcmp(a, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (std::strcmp(a, "-o") == 0) {
            if (!next) return false;
            s->out_dir = next;
            ++i;
        } else {
            char letter = char(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
            if (letter != 'C' && letter != 'L' && letter != 'E') {
                refuse(a);
                return false;
            }
            s->zep_options.push_back(a);
        }
    }
    if (s->out_dir ? s->names.empty() : s->names.size() != 2) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse_command_line(argc, argv, &s)) {
        std::fputs(USAGE, stderr);
        return 1;
    }

    setenv("ZEP_VIDEO", "headless", 1);
    setenv("ZEP_KEYS", "/dev/null", 1);
    host_init();
    map_drive("/");
    for (const char* o : s.zep_options) parse_option(o);

    dot_map = dot_map_buffer;
    font_cache_open();
    viewer_setup();
    criterr_hook_remove();   // nobody answers a drive prompt here: a missing drive simply fails

    int code = s.out_dir ? render_batch(s) : render_one(s, s.names[0], s.names[1]);
    vector_export_release();
    std::fflush(stdout);
    host_exit(code);
}
