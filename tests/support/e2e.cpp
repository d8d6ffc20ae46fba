// Headless runs of build/zep for end-to-end tests.
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Runs the built program in a child process and gathers what it leaves behind. e2e_start lays out
// the folders, a copy of the program, its config and key script, then forks; the child sets the
// ZEP_ variables, sends its output to files in screen_dir and executes the copy. e2e_run builds on
// that by polling for the end and reading the files back, so both must agree on the names
// stdout.txt and stderr.txt.
void make_dirs(const std::string& path) {
    std::string part;
    std::stringstream ss(path);
    std::string item;
    if (!path.empty() && path[0] == '/') part = "";
    while (std::getline(ss, item, '/')) {
        if (item.empty()) continue;
        part += "/" + item;
        mkdir(part.c_str(), 0755);
    }
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    // A stream copy does not carry the mode over; without the execute bits set here execv would
    // fail in the child.
    return chmod(to.c_str(), 0755) == 0;
}

}  // namespace

std::string e2e_temp_dir() {
    char tmpl[] = "/tmp/zep_e2e_XXXXXX";
    char* d = mkdtemp(tmpl);
    // mkdtemp fills in the X characters in place, hence the writable array; an empty string
    // reports failure.
    return d ? std::string(d) : std::string();
}

void e2e_write_file(const std::string& path, const std::string& bytes) {
    make_dirs(parent_of(path));
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string e2e_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool e2e_remove_dir(const std::string& dir) {
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing. A folder that does not
    // exist is no error and gives true.
    std::filesystem::remove_all(dir, ec);
    return !ec;
}

bool e2e_have_program(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Folder paths have to be absolute: make_dirs builds from the root, and the child has already
// moved to cwd when it opens the output files and executes the copy.
pid_t e2e_start(const E2eSetup& s, std::string* err) {
    make_dirs(s.program_dir);
    make_dirs(s.screen_dir);
    make_dirs(s.cwd);
    const std::string program = s.program_dir + "/zep";
    if (!copy_file(s.zep, program)) {
        *err = "cannot copy " + s.zep;
        return -1;
    }
    // A reused program_dir may still hold a ZEP.CFG from an earlier run, so a run without config
    // deletes it.
    if (s.with_config) e2e_write_file(s.program_dir + "/ZEP.CFG", s.config);
    else unlink((s.program_dir + "/ZEP.CFG").c_str());
    const std::string script = s.screen_dir + "/keys.txt";
    e2e_write_file(script, s.script);
    const std::string out_path = s.screen_dir + "/stdout.txt";
    const std::string err_path = s.screen_dir + "/stderr.txt";

    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit so that exit handlers and stdio buffers inherited from
        // the parent do not run or flush twice. Code 120 means chdir failed, 122 the change of
        // user, 121 execv.
        if (chdir(s.cwd.c_str()) != 0) _exit(120);
        setenv("ZEP_VIDEO", "headless", 1);
        setenv("ZEP_KEYS", (s.keys_path.empty() ? script : s.keys_path).c_str(), 1);
        setenv("ZEP_SCREEN_DIR", (s.snap_dir.empty() ? s.screen_dir : s.snap_dir).c_str(), 1);
        setenv("ZEP_DRIVES", (s.drives.empty() ? "C=" + s.drive_c : s.drives).c_str(), 1);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        if (s.run_as_uid >= 0) {
            // Groups and gid go first: once setuid has given up root, the process may no longer
            // change them.
            if (setgroups(0, nullptr) != 0 || setgid(gid_t(s.run_as_gid)) != 0 || setuid(uid_t(s.run_as_uid)) != 0)
                _exit(122);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : s.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(121);
    }
    return pid;
}

E2eResult e2e_run(const E2eSetup& s) {
    E2eResult result{-1, "", ""};
    pid_t pid = e2e_start(s, &result.err);
    if (pid < 0) return result;
    const std::string out_path = s.screen_dir + "/stdout.txt";
    const std::string err_path = s.screen_dir + "/stderr.txt";
    int status = 0;
    bool ended = false;
    // Polls every 10 ms, so 60 seconds means 6000 tries. Only the nominal sleeps are counted, and
    // the real limit can be somewhat longer.
    for (int waited_ms = 0; waited_ms < s.timeout_seconds * 1000; waited_ms += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        // Reaps the killed child, so it has stopped writing before its output files are read;
        // exit_code stays -1.
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    result.out = e2e_read_file(out_path);
    result.err = e2e_read_file(err_path);
    return result;
}

std::vector<std::string> e2e_snap_lines(const std::string& screen_dir, const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(screen_dir + "/" + name + ".txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

E2eSetup e2e_sample_setup(const std::string& program_dir, const std::string& drive_c, const std::string& cwd,
                          const std::string& screen_dir) {
    E2eSetup s;
    s.zep = ZEP_BINARY_DIR "/zep";
    s.program_dir = program_dir;
    s.with_config = true;
    s.config = e2e_read_file(ZEP_SOURCE_DIR "/samples/ZEP.CFG");
    s.drive_c = drive_c;
    s.cwd = cwd;
    s.screen_dir = screen_dir;
    return s;
}
