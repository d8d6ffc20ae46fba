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

// The program runs in the file's host folder with the words, the archive's host
// path and the file's plain host name, its output on the console. A file the
// archiver keeps under NAME + backup_suffix is removed after it added the file;
// a file of that name that was there before comes through unchanged.
// Returns 0 when the file was added, 1 otherwise (archiver missing included).
int host_run_archiver(const ArchiverCall& call, const char* archive_dos, const char* file_dos);
