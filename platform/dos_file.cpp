// DOS-style file services over the host file system (see dos_file.h).
#include "platform/dos_file.h"

void dos_init() {}
int dos_findfirst(const char*, unsigned, DosFind* ff) { if (ff) ff->search = -1; return DOS_ENOFILE; }
int dos_findnext(DosFind*) { return DOS_ENOMORE; }
char* dos_fullpath(char*, const char*, int) { return nullptr; }
int dos_getdrive() { return 3; }
int dos_getcwd(char* out, int size) { if (out && size > 3) { out[0] = 'C'; out[1] = ':'; out[2] = '\\'; out[3] = 0; } return 0; }
int dos_open(const char*, int) { return -DOS_ENOFILE; }
int dos_read(int, void*, unsigned) { return -DOS_EBADF; }
long dos_seek(int, long, int) { return -1; }
int dos_close(int) { return -DOS_EBADF; }
bool dos_host_path(const char*, std::string*) { return false; }
int dos_open_host_ci(const char*, const char*) { return -DOS_ENOFILE; }
