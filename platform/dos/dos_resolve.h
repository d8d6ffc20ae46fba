// What the DOS file services share inside the platform layer (nothing above
// platform/ includes this).
//
// Operations:
//   dos_resolve_leaf   a DOS path as an open host folder and the name in it
//   dos_leaf_open      open the entry it names, beneath the drive's folder
//   dos_drive_status   whether a path's drive is mapped and its folder there now
//   dos_handle_adopt   a host descriptor as a DOS handle
//   dos_handle_fd      the host descriptor of a DOS handle, and its drive
//   dos_handle_names   the host and DOS names a handle was opened by
//   dos_critical       the drive-error vector called for a failed host call
//   dos_critical_retry the same from a host error
//   dos_fault_take     the test hook's error for a host call
//   dos_pack_time      a host time in DOS's packed date and time (local time)
//   dos_folder_stamp / dos_folder_changed   keep a folder's name book up to
//                      date through a change of the writing services
//   dos_temp_leaf      a temporary name of this process for a file on its way
//   dos_sweep_folder   a folder's leftovers of processes that are gone, cleaned
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

struct DosLeaf {
    int dir_fd = -1;        // the folder holding the last component (O_PATH), caller closes
    int drive = -1;         // 0 = A:
    bool exists = false;    // the folder has an entry of that DOS name now
    std::string host_dir;   // host path of that folder
    std::string rel;        // the entry below the drive's folder (host names joined by '/')
    std::string leaf;       // host name of the entry, or the name to create (UTF-8)
    std::string dos_key;    // the DOS name (blanks removed, upper case)
    bool dot_entry = false; // the path ended in a folder's "." or ".." entry (folded away)
};

// 0, or DOS_ENOTREADY (drive unmapped or its folder missing), DOS_ENOPATH,
// DOS_EACCES (the path names a drive's root, or a new name that is no DOS name).
int dos_resolve_leaf(const char* dos_path, DosLeaf* out);
// Opens an existing entry beneath the drive's folder (a link is followed only
// while it stays inside). Descriptor, or -1 with errno.
int dos_leaf_open(const DosLeaf& leaf, int flags);

constexpr int DRIVE_UNMAPPED = -1;
constexpr int DRIVE_PRESENT = 0;
constexpr int DRIVE_MISSING = 1;
// The drive of a DOS path (current drive when it names none) and its state; a
// missing folder that has appeared since is taken into use.
int dos_drive_status(const char* dos_path, int* drive);

int dos_handle_adopt(int fd, int mode, const std::string& host_name, const std::string& dos_key, int drive);
int dos_handle_fd(int handle);
int dos_handle_drive(int handle);   // 0 = A:
bool dos_handle_names(int handle, std::string* host_name, std::string* dos_key);

// Critical-error codes handed to the vector.
constexpr int CRIT_WRITE_PROTECT = 0x00;
constexpr int CRIT_NOT_READY = 0x02;
constexpr int CRIT_GENERAL = 0x0C;
// Calls the vector for drive (0 = A:); true when the answer is Retry.
bool dos_critical(int drive, bool write, int code);
// After a host call failed with host_errno: true when it is an error DOS
// raises as critical and the vector answers Retry.
bool dos_critical_retry(int drive, bool write, int host_errno);
// The error the fault hook injects into the next host call of kind op, 0 none.
int dos_fault_take(unsigned op);

void dos_pack_time(int64_t host_sec, uint16_t* date, uint16_t* time_out);

// A folder's times just before a writing service changes it (an entry made,
// removed or renamed); after the change, dos_folder_changed takes the new
// entry (host name, "" when none was added) into the folder's name book and
// the new times as known, when the times before were those the book knew:
// then nothing but this change happened since, and the next look-up of a name
// the book lacks need not read the whole folder again. A stamp of another
// moment, or a folder changed by someone else too, leaves the book to be read
// again as before.
struct DosFolderStamp {
    bool known = false;
    timespec mtime{}, ctime{};
};
DosFolderStamp dos_folder_stamp(int dir_fd);
void dos_folder_changed(int dir_fd, const DosFolderStamp& before, const std::string& added);
// ".zep-tmp-HOST-PID-START-SEQ" followed by ext (empty, or "." and an extension):
// the name of a file this process writes before it is renamed into place
// (the sweep removes it once the process is gone).
std::string dos_temp_leaf(const std::string& ext);
// At a run's first write into a folder, and after another process changed it:
// the copies of processes that are gone removed, their held entries put back
// under their names.
void dos_sweep_folder(int dir_fd);
