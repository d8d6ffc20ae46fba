// zep-render: draws one drawing or figure file headlessly, exactly as the
// preview draws it at the fit view, and writes the drawing area (or with -S
// the whole composed screen) as a PNG file.
//
//   zep-render [-Cnnnnnn] [-Ln] [-E0] [-S] FILE OUT.png
//
// Exit codes: 0 drawn, 1 the file cannot be opened (or a refused option),
// 2 not a jw_cad file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/startup.h"
#include "display/font_cache.h"
#include "display/mouse.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/pc98.h"
#include "platform/png_write.h"
#include "platform/sjis.h"
#include "viewer/preview.h"
#include "viewer/viewer_screen.h"

namespace {

constexpr int AREA_X = 121, AREA_Y = 17, AREA_WIDTH = 518, AREA_HEIGHT = 366;

// Colour numbers as the screen shows them: 0-7 from their three bits, 8 the
// yellow of the pointer plane, 9-15 black.
constexpr uint32_t COLOUR_RGB[16] = {
    0x000000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    0xFFFF00, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000, 0x000000,
};

constexpr char REFUSED_OPTION[] = u8"無効なｵﾌﾟｼｮﾝです> ";
constexpr char USAGE[] = "usage: zep-render [-Cnnnnnn] [-Ln] [-E0] [-S] FILE OUT.png\n";

uint8_t dot_map_buffer[DOT_MAP_SIZE];

int colour_at(int page, int x, int y) {
    int byte = y * GFX_ROW_BYTES + x / 8, bit = 7 - (x & 7), c = 0;
    for (int plane = 0; plane < 4; ++plane) c |= ((g_pc98.gvram[page][plane][byte] >> bit) & 1) << plane;
    return c;
}

std::string to_sjis(const std::string& utf8) {
    std::string out;
    utf8_to_sjis(utf8, &out);
    return out;
}

bool drive_in_use(const std::string& drives, char letter) {
    for (size_t i = 0; i + 1 < drives.size(); ++i)
        if ((i == 0 || drives[i - 1] == ';') && (drives[i] & ~0x20) == letter && drives[i + 1] == '=') return true;
    return false;
}

// Maps the folder of the file as a spare drive; returns its letter, 0 when no
// letter is free.
char map_folder(const std::string& folder) {
    const char* given = std::getenv("ZEP_DRIVES");
    std::string drives = given && *given ? given : "C=/";
    for (char letter = 'Z'; letter >= 'D'; --letter) {
        if (drive_in_use(drives, letter)) continue;
        drives += std::string(";") + letter + "=" + folder;
        setenv("ZEP_DRIVES", drives.c_str(), 1);
        return letter;
    }
    return 0;
}

// The DOS name of host file `name` in drive `letter`'s root: the listed entry
// whose host path is that file, else the name as given in upper case (the
// preview's suffixes and the case-blind open find it from there).
std::string dos_name_of(char letter, const std::filesystem::path& file) {
    std::string root = std::string(1, letter) + ":\\";
    DosFind ff;
    std::error_code ec;
    for (int r = dos_findfirst((root + "*.*").c_str(), DOS_ATTR_RDONLY | DOS_ATTR_ARCH, &ff); r == 0;
         r = dos_findnext(&ff)) {
        std::string host;
        if (dos_host_path((root + ff.name).c_str(), &host) && std::filesystem::equivalent(host, file, ec))
            return root + ff.name;
    }
    std::string name = to_sjis(file.filename().string());
    for (char& ch : name)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return root + name;
}

bool write_area_png(const char* out) {
    std::vector<uint32_t> pixels(size_t(AREA_WIDTH) * AREA_HEIGHT);
    int page = g_pc98.visual_page;
    for (int y = 0; y < AREA_HEIGHT; ++y)
        for (int x = 0; x < AREA_WIDTH; ++x)
            pixels[size_t(y) * AREA_WIDTH + x] = COLOUR_RGB[colour_at(page, AREA_X + x, AREA_Y + y)];
    return png_write_rgb(out, pixels.data(), AREA_WIDTH, AREA_HEIGHT);
}

bool write_screen_png(const char* out) {
    std::vector<uint32_t> pixels(size_t(GFX_WIDTH) * GFX_HEIGHT);
    host_compose(pixels.data());
    return png_write_rgb(out, pixels.data(), GFX_WIDTH, GFX_HEIGHT);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> options;
    std::vector<const char*> names;
    bool whole_screen = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') {
            names.push_back(a);
        } else if (std::strcmp(a, "-S") == 0 || std::strcmp(a, "-s") == 0) {
            whole_screen = true;
        } else {
            options.push_back(a);
        }
    }

    setenv("ZEP_VIDEO", "headless", 1);
    setenv("ZEP_KEYS", "/dev/null", 1);

    // Options first, as the program's start takes them: the ones this tool
    // knows go through parse_option, any other is refused with its message.
    for (const char* o : options) {
        char letter = char(o[1] >= 'a' && o[1] <= 'z' ? o[1] - 'a' + 'A' : o[1]);
        if (letter != 'C' && letter != 'L' && letter != 'E') {
            dos_console_write(to_sjis(std::string(REFUSED_OPTION) + o).c_str());
            std::fflush(stdout);
            return 1;
        }
    }
    if (names.size() != 2) {
        std::fputs(USAGE, stderr);
        return 1;
    }

    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(names[0], ec);
    std::filesystem::path folder = std::filesystem::weakly_canonical(file.parent_path(), ec);
    char letter = ec ? 0 : map_folder(folder.string());

    host_init();
    dos_init();
    for (const char* o : options) parse_option(o);

    dot_map = dot_map_buffer;
    font_cache_open();
    viewer_setup();

    target_path[0] = 0;
    if (letter) {
        std::string dos_path = dos_name_of(letter, folder / file.filename());
        std::strncpy(target_path, dos_path.c_str(), PATH_SIZE - 1);
        target_path[PATH_SIZE - 1] = 0;
    }
    uint16_t result = preview_drawing(0);
    mouse_cursor_off();   // the pointer is no part of the picture

    int code = result == 0 ? 0 : result == 2 ? 2 : 1;
    if (code == 0) {
        bool ok = whole_screen ? write_screen_png(names[1]) : write_area_png(names[1]);
        if (!ok) {
            std::fprintf(stderr, "zep-render: cannot write %s\n", names[1]);
            code = 1;
        }
    }
    std::fflush(stdout);
    host_exit(code);
}
