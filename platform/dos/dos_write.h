// DOS writing services over the host folders of the drive map (dos_file.h).
//
// A delete, rename or move acts only on the file it checked: the entry is first
// renamed to a held name of its own folder (".zep-held-HOST-PID-START-SEQ-NAME"),
// what stands under that name is compared with the file expected, and only
// then is it unlinked or moved on; another file goes back under its name. A
// copy is written as ".zep-tmp-HOST-PID-START-SEQ" in its destination folder and
// gets its name only when complete. The next write into a folder (the first
// of a run, or the first after another process changed the folder) removes
// the copies of processes that are gone and puts their held files back. A rename never replaces an existing file, a file without the owner's write
// bit is read-only (refused for writing, deleting and renaming, also to root),
// and the date and time set on a file is the exact host time that was read
// from one. Everything stays inside the mapped drives, as for reading.
//
// Operations:
//   dos_create_new          create a file that does not exist (DOS_EEXIST when it does)
//   dos_open_write          open an existing file for writing (dos_open with mode 1 or 2)
//   dos_write               write through a handle; a full disk gives a short count
//   dos_commit              a handle's file written through to the disk (DOS's commit-file service)
//   dos_create_temp         a copy's file, under a temporary name in the folder of its final name
//   dos_temp_place          the complete copy renamed to its final name (over an agreed older file)
//   dos_temp_discard        an incomplete copy removed
//   dos_hold                a file renamed aside in its own folder and checked there
//   dos_held_release / dos_held_restore   a held file deleted, or back under its name
//   dos_delete              delete a file (held, checked, then unlinked)
//   dos_rename              rename or move a file or folder within a drive
//   dos_rename_replace      rename a file over an existing one in one step
//   dos_copy_kernel         the next bytes of one handle's file into another's by the kernel's copy
//   dos_get_ftime / dos_set_ftime   a file's date and time through a handle
//   dos_identity            device and inode of the file an open handle or a path names
//   dos_get_attributes      a file's DOS attributes (read-only, directory, archive)
//   dos_set_critical_vector / dos_get_critical_vector   the drive-error handler
//   dos_fault_inject        make chosen host calls fail with an error (tests)
//   dos_sweep_reset         sweep every folder of leftovers again at its next write (tests)
#pragma once
#include <cstdint>

constexpr int DOS_O_WRONLY = 1;
constexpr int DOS_O_RDWR = 2;

constexpr int DOS_EDRIVE = 15;       // invalid drive
constexpr int DOS_ENOTSAME = 17;     // not same device
constexpr int DOS_EWRPROT = 19;      // write-protected (after the drive-error prompt)
constexpr int DOS_EGENERAL = 31;     // general failure
constexpr int DOS_EEXIST = 80;       // file exists

// The host file a DOS name stands for. stamped: the size and DOS date and
// time are those of the listing too, and a file changed since does not match.
struct DosIdentity {
    uint64_t dev, ino;
    bool stamped = false;
    uint32_t size = 0;
    uint16_t date = 0, time = 0;
};
// True when the file seen (dos_identity) is the one expected.
bool dos_identity_matches(const DosIdentity& seen, const DosIdentity& expect);

// A file's date and time: the DOS packed forms and the host time they came
// from. Setting uses the host time while date and time still match it.
struct DosFtime {
    uint16_t date, time;
    int64_t host_sec;
    int32_t host_nsec;
};

// like_handle: an open handle (or -1); when its DOS name is the new file's
// name, the new file takes that file's host name (a long or Japanese name
// survives a copy under its alias).
int dos_create_new(const char* path, int like_handle);             // handle or -(DOS error)
int dos_open_write(const char* path, int mode, const DosIdentity* expect);
int dos_write(int handle, const void* buf, unsigned count);        // bytes written, or -(DOS error)
// Up to count bytes from the file position of handle in to that of handle out
// by the kernel's own copy (copy_file_range), both positions moved on as a
// read and a write would: the bytes copied, or DOS_COPY_BY_BLOCKS when the
// caller's loop of dos_read and dos_write is to go on from where the
// positions stand: the file system offers no such copy, the test hook has a
// read or write fault armed, the copy met an error (the loop's own read or
// write then meets it and reports it as it always does, through the
// drive-error prompt or as a short write), or it copied nothing (the loop's
// read tells the end of the file).
constexpr int DOS_COPY_BY_BLOCKS = -1;
int dos_copy_kernel(int in, int out, unsigned count);
// 0 once every byte written through the handle is on the disk, else a DOS
// error (a write the file system could only refuse later, a failing device).
int dos_commit(int handle);
// expect: the file the caller means (or nullptr); another file under that name
// is not touched (DOS_ENOFILE).
int dos_delete(const char* path, const DosIdentity* expect);       // 0 or DOS error
int dos_rename(const char* from, const char* to, const DosIdentity* expect);   // 0 or DOS error
// A file renamed over an existing one in a single step (the older file stays
// when the rename fails); replace: the file meant to go (or nullptr). A folder,
// a read-only file or another file at `to` is refused (DOS_EACCES); with
// nothing at `to` it is dos_rename.
int dos_rename_replace(const char* from, const char* to, const DosIdentity* expect, const DosIdentity* replace);
// A new file for a copy to dest: hidden under a temporary name in dest's
// folder until dos_temp_place or dos_temp_discard (which close the handle).
// like_handle as for dos_create_new. Handle, or -(DOS error).
int dos_create_temp(const char* dest, int like_handle);
// The copy closed and renamed to its final name. replace: nullptr when nothing
// may stand there (DOS_EEXIST when something does), else the file agreed to go;
// any other file there stays and the copy goes (DOS_EEXIST). to_disk: the file
// (flushed by the caller) and the folder written through first, as a move needs
// before it deletes its source. held: non-null: the replaced file is held aside
// (token, or -1 when nothing was replaced) for dos_held_release (it goes) or
// dos_held_restore (it comes back and the copy goes). On failure the copy is
// gone and the older file stays. 0 or DOS error.
int dos_temp_place(int handle, const DosIdentity* replace, bool to_disk, int* held);
void dos_temp_discard(int handle);
// The file renamed to a held name of its own folder and checked there (a
// regular, writable file, the one expected); *token for the calls below. Until
// then it is out of the listing; after a crash the next run puts it back.
int dos_hold(const char* path, const DosIdentity* expect, int* token);   // 0 or DOS error
int dos_held_release(int token);   // deleted: 0, else DOS error (and restored)
int dos_held_restore(int token);   // back under its name (the first free NAME~N if taken since)
int dos_get_ftime(int handle, DosFtime* out);                      // 0 or DOS error
int dos_set_ftime(int handle, const DosFtime* t);                  // 0 or DOS error
bool dos_identity(int handle, DosIdentity* out);
bool dos_path_identity(const char* path, DosIdentity* out);
int dos_get_attributes(const char* path);   // DOS_ATTR_* bits, or -(DOS error)

// The drive-error handler: flags (bit 0 a write, bit 7 not a disk), drive
// (0 = A:), error code (0 write-protected, 2 not ready, 0Ch general failure).
// Returns 1 to retry the call, 0 to give it up. nullptr: calls simply fail.
typedef int (*DosCriticalVector)(uint8_t flags, uint8_t drive, uint16_t code);
void dos_set_critical_vector(DosCriticalVector v);
DosCriticalVector dos_get_critical_vector();

// Test hook: the next `count` host calls of the kinds in ops (count < 0: all)
// fail with host_errno, as a full disk, a read-only mount or a failing device
// would make them fail. ops 0 ends it.
constexpr unsigned DOS_FAULT_CREATE = 1;
constexpr unsigned DOS_FAULT_WRITE = 2;
constexpr unsigned DOS_FAULT_DELETE = 4;
constexpr unsigned DOS_FAULT_RENAME = 8;
constexpr unsigned DOS_FAULT_OPEN_WRITE = 16;
constexpr unsigned DOS_FAULT_SET_TIME = 32;
constexpr unsigned DOS_FAULT_READ = 64;
constexpr unsigned DOS_FAULT_COMMIT = 128;
constexpr unsigned DOS_FAULT_CLOSE = 256;
void dos_fault_inject(unsigned ops, int host_errno, int count);
// Forgets which folders were swept of leftovers this run (tests; a new drive map).
void dos_sweep_reset();
// The same after `skip` calls of those kinds went through (to fail a later step).
void dos_fault_inject_after(unsigned ops, int host_errno, int skip, int count);
