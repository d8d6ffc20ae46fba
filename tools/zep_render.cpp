// zep-render: draws drawings and figure files headlessly, exactly as the
// preview draws them at the fit view, and writes them as PNG pictures of the
// drawing area (or with -S of the whole composed screen), as thumbnails of at
// most SIZE pixels (-s SIZE), as PDF or SVG vectors at the paper's real size,
// or as DXF for CAD programs; or lists drawings as a catalogue (--info).
//
//   zep-render [options] FILE OUT
//   zep-render [options] -o DIR FILE...
//   zep-render [options] ARCHIVE.LZH MEMBER OUT
//   zep-render --info [--texts] FILE...      zep-render --info [--texts] -r FOLDER...
//
// A FILE may name a member of an LHA archive as ARCHIVE.LZH/MEMBER (the
// member's folders and name as the archive stores them, '/' between them).
//
// Exit codes: 0 drawn, 1 the file cannot be opened, a refused option or an
// output that cannot be written, 2 not a jw_cad file. The batch form ends with
// 1 when any file failed; each failure is named on standard error.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "core/options.h"
#include "core/startup.h"
#include "display/font_cache.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "fileops/critical_error.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/host/host_files.h"
#include "platform/host/out_file.h"
#include "platform/pc98/pc98.h"
#include "platform/host/png_write.h"
#include "platform/dos/sjis.h"
#include "viewer/drawing_catalogue.h"
#include "viewer/dxf_export.h"
#include "viewer/preview.h"
#include "viewer/render_lines.h"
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

constexpr char PROGRAM_NAME[] = "zep-render (ZEP)";
constexpr char TRY_HELP[] = "Try 'zep-render --help' for more information.\n";
constexpr char HELP_TEXT[] =
    "Usage: zep-render [options] FILE OUT\n"
    "       zep-render [options] -o DIR FILE...\n"
    "       zep-render [options] ARCHIVE.LZH MEMBER OUT\n"
    "       zep-render --info [--texts] FILE...\n"
    "       zep-render --info [--texts] -r FOLDER...\n"
    "Draw a jw_cad drawing (.JWC, .BAK) or figure file (.JWK) as the preview of zep\n"
    "draws it, and write it to OUT ('-' for standard output), or each FILE into DIR.\n"
    "Options may stand before, between and after the files; '--' ends them.\n"
    "A FILE inside an LHA archive is written ARCHIVE.LZH/FOLDER/NAME.JWC.\n"
    "\n"
    "Output (one of them; OUT ending in .pdf, .svg or .dxf chooses that format):\n"
    "  (none)             the 518 x 366 drawing area as PNG\n"
    "  -S                 the whole 640 x 400 screen as PNG\n"
    "  -s SIZE            a thumbnail PNG, longer side at most SIZE pixels (1-4096)\n"
    "  --pdf, --svg       vectors: the paper frame on a page of its paper\n"
    "  --dxf              DXF (R2007) for CAD programs: real size in millimetres\n"
    "\n"
    "Vector output:\n"
    "  --fit              the fit view on an A4 page instead\n"
    "  --print            black on white\n"
    "  --widths W1,...,W6 pen widths in mm (default 0.13,0.18,0.25,0.35,0.5,0.7)\n"
    "\n"
    "Drawing:\n"
    "  -Cnnnnnn           colours of pens 1-6 (digits 0-7), as for zep\n"
    "  -Ln                255: every layer shown; default -L4\n"
    "  -E0                do not use the kanji pattern cache\n"
    "\n"
    "Catalogue (JSON Lines on standard output, one object a drawing or figure file):\n"
    "  --info             kind, comments, counts, scale, paper, time, size, layers\n"
    "  --texts            with every text string of the file\n"
    "  -r                 the FILEs are folders: every .JWC, .JWK and .BAK below them\n"
    "\n"
    "  -o DIR             write each FILE into DIR (made when missing)\n"
    "  --help             this text;  --version  the version\n"
    "\n"
    "Exit status: 0 drawn, 1 cannot open or write (or a bad command line), 2 not a\n"
    "jw_cad file; with -o or --info, 1 when any file failed.\n";

// The outputs: the option that chooses each (none for the default), its
// format's name and suffix. A batch output takes the suffix; an OUT ending in a
// suffix of this table without an option chooses the first row of that suffix,
// and with an option of another format is refused.
enum Output { OUT_AREA, OUT_SCREEN, OUT_THUMB, OUT_PDF, OUT_SVG, OUT_DXF };
struct OutputKind {
    Output output;
    const char* option;
    const char* format;
    const char* suffix;
};
constexpr OutputKind OUTPUT_KINDS[] = {
    {OUT_AREA, nullptr, "PNG", ".png"},
    {OUT_SCREEN, "-S", "PNG", ".png"},
    {OUT_THUMB, "-s", "PNG", ".png"},
    {OUT_PDF, "--pdf", "PDF", ".pdf"},
    {OUT_SVG, "--svg", "SVG", ".svg"},
    {OUT_DXF, "--dxf", "DXF", ".dxf"},
};

// The other options; those with a value take the next word (or, for the
// long ones, "--name=value").
enum OptionId { OPT_PRINT, OPT_FIT, OPT_WIDTHS, OPT_DIR, OPT_HELP, OPT_VERSION, OPT_INFO, OPT_TEXTS, OPT_WALK };
struct OptionRow {
    OptionId id;
    const char* word;
    bool value;
};
constexpr OptionRow OPTIONS[] = {
    {OPT_PRINT, "--print", false},  {OPT_FIT, "--fit", false},    {OPT_WIDTHS, "--widths", true},
    {OPT_DIR, "-o", true},          {OPT_HELP, "--help", false},  {OPT_VERSION, "--version", false},
    {OPT_INFO, "--info", false},    {OPT_TEXTS, "--texts", false}, {OPT_WALK, "-r", false},
};
constexpr char STDOUT_WORD[] = "-";
constexpr char DRAWING_MAGIC_PREFIX[] = "jw_cad(c)";   // drawings and figure files alike

struct Settings {
    Output output = OUT_AREA;
    const char* output_option = nullptr;   // the word that chose it
    int thumb_size = 0;
    VectorOptions vector;
    const char* out_dir = nullptr;
    std::vector<const char*> zep_options;   // -C, -L, -E: as the program takes them
    std::vector<const char*> names;
    std::string member_file;   // ARCHIVE.LZH/MEMBER of the three-word form
    bool info = false, info_texts = false, info_walk = false;   // --info, --texts, -r
};

const OutputKind& kind_of(Output o) {
    for (const OutputKind& k : OUTPUT_KINDS)
        if (k.output == o) return k;
    return OUTPUT_KINDS[0];
}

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

bool write_out_file(void* ctx, const void* bytes, size_t count) {
    return out_file_write(static_cast<OutFile*>(ctx), bytes, count);
}

bool write_vector_bytes(void* ctx, const uint8_t* bytes, unsigned count) {
    return out_file_write(static_cast<OutFile*>(ctx), bytes, count);
}

// The output's bytes into f; false when they could not all be made or written.
bool write_output(const Settings& s, OutFile* f) {
    std::vector<uint32_t> pixels;
    switch (s.output) {
    case OUT_SCREEN:
        pixels.resize(size_t(GFX_WIDTH) * GFX_HEIGHT);
        host_compose(pixels.data());
        return png_write_rgb_to(write_out_file, f, pixels.data(), GFX_WIDTH, GFX_HEIGHT);
    case OUT_AREA:
        area_pixels(&pixels);
        return png_write_rgb_to(write_out_file, f, pixels.data(), AREA_WIDTH, AREA_HEIGHT);
    case OUT_THUMB: {
        std::vector<uint32_t> small;
        int w = 0, h = 0;
        area_pixels(&pixels);
        thumbnail_pixels(pixels, s.thumb_size, &small, &w, &h);
        return png_write_rgb_to(write_out_file, f, small.data(), w, h);
    }
    case OUT_PDF:
    case OUT_SVG: {
        VectorOptions v = s.vector;
        v.format = s.output == OUT_PDF ? VECTOR_PDF : VECTOR_SVG;
        std::string host, name;
        if (dos_host_path(target_path, &host)) {
            host_file_mtime(host.c_str(), &v.modified);
            name = fs::path(host).filename().string();
            v.name = name.c_str();
        }
        return vector_export(v, write_vector_bytes, f) == 0;
    }
    case OUT_DXF: {
        DxfOptions d;
        std::copy(s.vector.widths_mm, s.vector.widths_mm + VECTOR_PENS, d.widths_mm);
        return dxf_export(d, write_vector_bytes, f) == 0;
    }
    }
    return false;
}

std::string reason(int error) { return error ? std::strerror(error) : "Input/output error"; }

// Why a drawing that the preview could not open cannot be opened, as the
// host says it.
std::string open_failure(const char* in) {
    std::error_code ec;
    fs::file_status st = fs::status(in, ec);
    if (ec) return ec.message();
    if (fs::is_directory(st)) return reason(EISDIR);
    FILE* fp = std::fopen(in, "rb");
    if (!fp) return reason(errno);
    std::fclose(fp);
    return reason(EIO);
}

std::string lower_suffix(const char* name);

// FILE as ARCHIVE.LZH/MEMBER: the host path of an LHA archive, then the path
// of a member inside it. False for every other FILE.
bool split_member(const std::string& in, std::string* archive, std::string* member) {
    std::error_code ec;
    for (size_t i = in.find('/'); i != std::string::npos; i = in.find('/', i + 1)) {
        std::string prefix = in.substr(0, i);
        if (lower_suffix(prefix.c_str()) != ".lzh" || !fs::is_regular_file(prefix, ec)) continue;
        *archive = prefix;
        *member = in.substr(i + 1);
        return true;
    }
    return false;
}

// Why a member could not be drawn, from the archive's side.
std::string member_failure(const char* dos_member) {
    int why = 0;
    int h = archive_open(dos_member, ARCHIVE_PREVIEW_LIMIT, nullptr, &why);
    if (h >= 0) dos_close(h);
    switch (why) {
    case LZH_TOO_LARGE: return "the member is larger than 64 MiB";
    case LZH_BAD_CRC: return "the member fails its CRC check";
    case LZH_BAD_METHOD: return "the member's compression method is not supported";
    case LZH_DAMAGED: return "the archive is damaged";
    case LZH_NO_ROOM: return reason(ENOMEM);
    default: return "the archive cannot be read";
    }
}

// An OUT that is itself a drawing or figure file (the input named twice, or
// the output name forgotten) is never written over.
bool is_drawing(const char* out) {
    std::error_code ec;
    if (!fs::is_regular_file(out, ec)) return false;   // a pipe is never opened for reading here
    FILE* fp = std::fopen(out, "rb");
    if (!fp) return false;
    char magic[sizeof DRAWING_MAGIC_PREFIX - 1] = {};
    bool same = std::fread(magic, 1, sizeof magic, fp) == sizeof magic &&
                std::memcmp(magic, DRAWING_MAGIC_PREFIX, sizeof magic) == 0;
    std::fclose(fp);
    return same;
}

int stop_drawing() { return 1; }

// Draws one file and writes its output; the exit code of that file.
int render_one(const Settings& s, const char* in, const char* out) {
    std::string archive, member, dos_path;
    const bool in_archive = split_member(in, &archive, &member);
    if (in_archive) {
        std::string dos_archive = dos_path_of(fs::path(archive));
        if (!archive_member_path(dos_archive.c_str(), to_sjis(member), &dos_path)) {
            std::fprintf(stderr, "zep-render: cannot open %s: no such member in %s\n", in, archive.c_str());
            return 1;
        }
    } else {
        dos_path = dos_path_of(fs::path(in));
    }
    target_path[0] = 0;
    if (dos_path.size() < size_t(PATH_SIZE)) std::memcpy(target_path, dos_path.c_str(), dos_path.size() + 1);
    // A DXF takes only what the preview recognised (the header, layers, pens),
    // not its picture: the renderers find "input" at their first test and stop.
    if (s.output == OUT_DXF) renderer_input_test = stop_drawing;
    uint16_t result = preview_drawing(0);
    renderer_input_test = input_pending;
    mouse_cursor_off();   // the pointer is no part of the picture
    if (result == 2) {
        std::fprintf(stderr, "zep-render: %s: not a jw_cad drawing\n", in);
        return 2;
    }
    if (result != 0) {
        std::fprintf(stderr, "zep-render: cannot open %s: %s\n", in,
                     in_archive ? member_failure(dos_path.c_str()).c_str() : open_failure(in).c_str());
        return 1;
    }
    bool to_stdout = std::strcmp(out, STDOUT_WORD) == 0;
    if (!to_stdout && is_drawing(out)) {
        std::fprintf(stderr, "zep-render: cannot write %s: it is a jw_cad drawing, not replaced\n", out);
        return 1;
    }
    // A thumbnail service makes the output file and reads it through its own
    // descriptor: that file is written, not replaced.
    OutFileMode mode = to_stdout ? OUT_STDOUT : s.output == OUT_THUMB ? OUT_INTO_EXISTING : OUT_REPLACE;
    OutFile f;
    bool ok = out_file_open(&f, out, mode);
    if (ok && !write_output(s, &f)) {
        if (!f.failed) f.error = EIO;
        ok = false;
        out_file_discard(&f);
    } else if (ok) {
        ok = out_file_commit(&f);
    }
    if (!ok) {
        std::fprintf(stderr, "zep-render: cannot write %s: %s\n", to_stdout ? "standard output" : out,
                     reason(f.error).c_str());
        return 1;
    }
    return 0;
}

// The batch form: each file into DIR under its own name with the output's
// suffix. Two files of one name (PLAN.JWC and PLAN.BAK) would write one
// output; the later one is refused and named instead.
int render_batch(const Settings& s) {
    std::error_code ec;
    if (!fs::is_directory(s.out_dir, ec)) {
        if (fs::exists(fs::symlink_status(s.out_dir, ec))) {
            std::fprintf(stderr, "zep-render: cannot write into %s: %s\n", s.out_dir, reason(ENOTDIR).c_str());
            return 1;
        }
        if (!fs::create_directories(s.out_dir, ec) && ec) {
            std::fprintf(stderr, "zep-render: cannot make %s: %s\n", s.out_dir, ec.message().c_str());
            return 1;
        }
    }
    bool terminal = out_stdout_is_terminal();
    std::set<std::string> taken;
    int failed = 0, n = int(s.names.size());
    for (int i = 0; i < n; ++i) {
        const char* in = s.names[size_t(i)];
        std::string out = (fs::path(s.out_dir) / fs::path(in).stem()).string() + kind_of(s.output).suffix;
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
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno || v < THUMB_MIN || v > THUMB_MAX) return false;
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

// A refused command line: the reason on standard error, then where help is.
bool bad_usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool bad_usage(const char* fmt, ...) {
    std::fputs("zep-render: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fputs(TRY_HELP, stderr);
    return false;
}

std::string lower_suffix(const char* name) {
    std::string ext = fs::path(name).extension().string();
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return ext;
}

// The output an OUT's suffix names: the first row of that suffix, or nullptr.
const OutputKind* kind_of_suffix(const char* out) {
    std::string ext = lower_suffix(out);
    for (const OutputKind& k : OUTPUT_KINDS)
        if (ext == k.suffix) return &k;
    return nullptr;
}

bool choose_output(Settings* s, Output o, const char* word) {
    if (s->output_option && s->output != o)
        return bad_usage("%s and %s choose two outputs", s->output_option, word);
    s->output = o;
    s->output_option = word;
    return true;
}

// A word that starts an option; `value` its value when it takes one (the next
// word, or what follows "=" in a long option), `used_next` when it took the next word.
bool parse_option_word(Settings* s, const char* a, const char* next, bool* used_next) {
    *used_next = false;
    for (const OutputKind& k : OUTPUT_KINDS) {
        if (!k.option || std::strcmp(a, k.option) != 0) continue;
        if (k.output == OUT_THUMB) {
            if (!next) return bad_usage("%s needs a SIZE", a);
            *used_next = true;
            if (!parse_size(next, &s->thumb_size))
                return bad_usage("%s %s: the size is a number of pixels from 1 to 4096", a, next);
        }
        return choose_output(s, k.output, a);
    }
    for (const OptionRow& o : OPTIONS) {
        size_t len = std::strlen(o.word);
        const char* value = nullptr;
        if (std::strcmp(a, o.word) == 0) {
            if (o.value) {
                if (!next) return bad_usage("%s needs a value", a);
                value = next;
                *used_next = true;
            }
        } else if (o.value && o.word[1] == '-' && std::strncmp(a, o.word, len) == 0 && a[len] == '=') {
            value = a + len + 1;
        } else {
            continue;
        }
        switch (o.id) {
        case OPT_PRINT: s->vector.print = true; return true;
        case OPT_FIT: s->vector.fit = true; return true;
        case OPT_WIDTHS:
            if (!parse_widths(value, s->vector.widths_mm))
                return bad_usage("%s %s: six pen widths in mm from 0 to 100, separated by commas", o.word, value);
            return true;
        case OPT_DIR:
            if (!*value) return bad_usage("%s needs a folder", a);
            s->out_dir = value;
            return true;
        case OPT_HELP:
            std::fputs(HELP_TEXT, stdout);
            std::fflush(stdout);
            std::exit(0);
        case OPT_VERSION:
            std::printf("%s %s\n", PROGRAM_NAME, ZEP_VERSION);
            std::fflush(stdout);
            std::exit(0);
        case OPT_INFO: s->info = true; return true;
        case OPT_TEXTS: s->info_texts = true; return true;
        case OPT_WALK: s->info_walk = true; return true;
        }
    }
    // -C, -L and -E of the program itself, in any case.
    char letter = char(a[1] >= 'a' && a[1] <= 'z' ? a[1] - 'a' + 'A' : a[1]);
    if (letter == 'C' || letter == 'L' || letter == 'E') {
        s->zep_options.push_back(a);
        return true;
    }
    return bad_usage("unknown option %s", a);
}

// Reads the command line; false (after saying why) when it cannot be used.
// Options and names may come in any order; after "--" every word is a name,
// and "-" alone is a name (standard output as OUT).
bool parse_command_line(int argc, char** argv, Settings* s) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options_end || a[0] != '-' || a[1] == 0) {
            s->names.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_end = true;
            continue;
        }
        bool used_next = false;
        if (!parse_option_word(s, a, i + 1 < argc ? argv[i + 1] : nullptr, &used_next)) return false;
        if (used_next) ++i;
    }
    if (s->info) {
        if (s->output_option) return bad_usage("--info and %s choose two outputs", s->output_option);
        if (s->out_dir) return bad_usage("--info writes to standard output, not into %s", s->out_dir);
        if (s->names.empty()) return bad_usage(s->info_walk ? "--info -r: no FOLDER given" : "--info: no FILE given");
        return true;
    }
    if (s->info_texts || s->info_walk) return bad_usage("%s goes with --info", s->info_texts ? "--texts" : "-r");
    if (s->out_dir) {
        if (s->names.empty()) return bad_usage("%s: no FILE to draw", "-o");
        return true;
    }
    if (s->names.empty()) return bad_usage("no FILE and OUT given");
    // ARCHIVE.LZH MEMBER OUT: the member as ARCHIVE.LZH/MEMBER.
    std::error_code ec;
    if (s->names.size() == 3 && lower_suffix(s->names[0]) == ".lzh" && fs::is_regular_file(s->names[0], ec)) {
        s->member_file = std::string(s->names[0]) + "/" + s->names[1];
        s->names = {s->member_file.c_str(), s->names[2]};
    }
    if (s->names.size() < 2) return bad_usage("no OUT given for %s", s->names[0]);
    if (s->names.size() > 2)
        return bad_usage("%s: one FILE and one OUT, or -o DIR before many files", s->names[2]);
    // The suffix of OUT chooses PDF or SVG when no option did; an option of
    // another format is refused.
    const char* out = s->names[1];
    const OutputKind* by_suffix = std::strcmp(out, STDOUT_WORD) == 0 ? nullptr : kind_of_suffix(out);
    if (by_suffix && !s->output_option) s->output = by_suffix->output;
    else if (by_suffix && std::strcmp(by_suffix->format, kind_of(s->output).format) != 0)
        return bad_usage("%s writes %s, but %s names a %s file", s->output_option, kind_of(s->output).format, out,
                         by_suffix->format);
    return true;
}

// ---------------------------------------------------------------------------
// The catalogue (--info): JSON Lines on standard output.

bool dos_name_of(const char* host_path, std::string* name) {
    std::string dos;
    if (!dos_path_of_host(host_path, &dos)) return false;
    size_t cut = dos.rfind('\\');
    *name = cut == std::string::npos ? dos : dos.substr(cut + 1);
    return !name->empty();
}

void info_line(void*, const std::string& json) { std::fwrite(json.data(), 1, json.size(), stdout); }

void info_folder_failed(void*, const std::string& folder, int error) {
    std::fflush(stdout);
    std::fprintf(stderr, "zep-render: cannot read folder %s: %s\n", folder.c_str(), host_error_text(error));
}

int catalogue(const Settings& s) {
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    CatalogueOptions options;
    options.texts = s.info_texts;
    options.dos_name = dos_name_of;
    CatalogueSink sink{info_line, info_folder_failed, nullptr};
    int failed = 0;
    std::string line;
    for (const char* name : s.names) {
        if (s.info_walk) {
            failed += catalogue_folder(name, options, sink);
        } else {
            line.clear();
            failed += catalogue_file(name, options, &line);
            info_line(nullptr, line);
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zep-render: cannot write standard output: %s\n", reason(errno).c_str());
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse_command_line(argc, argv, &s)) return 1;

    setenv("ZEP_VIDEO", "headless", 1);
    setenv("ZEP_KEYS", "/dev/null", 1);
    host_init();
    map_drive("/");
    if (s.info) host_exit(catalogue(s));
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
