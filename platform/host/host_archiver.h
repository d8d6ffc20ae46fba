// The host's LZH archiver, run once per file to add it to an archive.
//
// Operations:
//   host_find_archiver  the program named by ZEP_LHA, else lha or jlha from the
//                       first folder of PATH that holds one, with the file it is
//                       after symbolic links
//   host_run_archiver   run it on one file of a DOS folder and wait for it
#pragma once
#include <string>
#include <vector>

struct ArchiverCall {
    std::string program;              // host path
    std::vector<std::string> words;   // the add command and its switches
    const char* backup_suffix = nullptr;   // the archiver keeps NAME + this of an archive it adds to
    bool exit_code_trusted = true;    // false: exit 0 counts only when the archive changed
};

bool host_find_archiver(std::string* program, std::string* real_path);

// The program runs in the file's host folder with the words, the host path of
// a copy of the archive in the archive's folder (".zep-tmp-…" with the
// archive's extension; a new file when there is no archive yet) and the file's
// plain host name, its output on the console. Only when it succeeded does the
// copy take the archive's place, in one rename; otherwise it goes and the
// archive stays as it was. The backup the archiver keeps of the copy (its name
// + backup_suffix) is removed; the user's NAME.bak is never touched. The
// archive name must name nothing yet or a writable LZH archive (by its
// header); anything else is refused untouched. ESC while it runs, or this
// process ending, ends the archiver (host_run_child_words).
// Returns 0 when the file was added, 1 otherwise (archiver missing included).
int host_run_archiver(const ArchiverCall& call, const char* archive_dos, const char* file_dos);
