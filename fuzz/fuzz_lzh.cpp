// Fuzz target: any bytes as an LHA archive on a mapped drive. The members are
// listed, each folder inside is listed as the browser lists it, every member
// is decompressed within a small limit (the bytes it gives must be as many as
// its header says), opened as the preview opens it and copied to the private
// folder, and nothing may appear outside that folder but the archive itself.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser/archive_folder.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/lzh_archive.h"

namespace {

constexpr uint32_t FUZZ_LIMIT = 1u << 20;
constexpr int FOLDERS_MAX = 64;    // folders walked an input
constexpr int MEMBERS_MAX = 64;    // members opened and copied an input
constexpr char ARCHIVE_DOS[] = "F:\\FUZZ.LZH";

std::string g_drive, g_run;

void set_up_once() {
    if (!g_drive.empty()) return;
    char tmpl[] = "/tmp/zepfuzzlzhXXXXXX";
    if (!mkdtemp(tmpl)) abort();
    g_drive = std::string(tmpl) + "/f";
    g_run = std::string(tmpl) + "/run";
    mkdir(g_drive.c_str(), 0700);
    mkdir(g_run.c_str(), 0700);
    setenv("ZEP_DRIVES", ("F=" + g_drive).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", g_run.c_str(), 1);
    dos_init();
}

// Every name in the drive's folder but the archive is a write outside.
void check_nothing_outside() {
    DIR* d = opendir(g_drive.c_str());
    if (!d) abort();
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (std::strcmp(e->d_name, "FUZZ.LZH") != 0) abort();
    }
    closedir(d);
}

void walk(const std::string& folder, int* folders, int* members) {
    if (++*folders > FOLDERS_MAX) return;
    std::vector<char> path(folder.begin(), folder.end());
    path.resize(DOS_PATH_MAX + 16, 0);
    std::vector<DosFind> found;
    bool damaged = false;
    if (archive_folder_find(path.data(), &found, &damaged) != 0) return;
    for (const DosFind& f : found) {
        if (f.name[0] == '.' || std::strlen(f.name) > 12) continue;
        std::string inner = folder + f.name;
        if (inner.size() >= size_t(DOS_PATH_MAX)) continue;
        if (f.attr & DOS_ATTR_DIR) {
            walk(inner + "\\", folders, members);
            continue;
        }
        if (++*members > MEMBERS_MAX) continue;
        int why = 0;
        int h = archive_open(inner.c_str(), FUZZ_LIMIT, nullptr, &why);
        if (h >= 0) {
            char block[4096];
            uint32_t total = 0;
            for (int n; (n = dos_read(h, block, sizeof block)) > 0;) total += uint32_t(n);
            if (total != f.size) abort();
            dos_close(h);
        }
        std::string copy;
        if (archive_copy_out(inner.c_str(), &copy) == LZH_OK &&
            copy.compare(0, g_run.size() + 5, g_run + "/zep/") != 0)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up_once();
    LzhList list;
    lzh_list_memory(data, size, &list);
    std::vector<uint8_t> out;
    for (const LzhMember& m : list.members) {
        if (m.name.find('/') != std::string::npos || m.folder.find('/') != std::string::npos) abort();
        if (lzh_extract_memory(data, size, m, FUZZ_LIMIT, &out) == LZH_OK && out.size() != m.size) abort();
        if (out.size() > FUZZ_LIMIT) abort();
    }

    std::string host = g_drive + "/FUZZ.LZH";
    FILE* fp = std::fopen(host.c_str(), "wb");
    if (!fp) abort();
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
    int folders = 0, members = 0;
    walk(std::string(ARCHIVE_DOS) + "\\", &folders, &members);
    lzh_private_remove(nullptr);
    check_nothing_outside();
    return 0;
}
