// Outside programs on the host: the lookup of a program, its start in place of
// this process or as a child whose output shows on the DOS console, and the
// hand-off file of the calling script.
//
// A child runs on a pseudo-terminal of its own (a pipe when none can be had):
// what it writes is read back into the console, and in the window the keys
// typed go to it. The waits block in poll() on the terminal and on a process
// descriptor of the child; in the window a reader thread does that and wakes
// the window's event wait, which keeps repainting and refuses to close.
#include "platform/host/host_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/host/host.h"
#include "platform/host/host_front.h"
#include "platform/host/out_file.h"
#include "platform/pc98/pc98.h"
#include "platform/dos/sjis.h"

extern char** environ;

namespace {

constexpr char HOST_PATH_VARIABLE[] = "ZEP_HOST_PATH";
constexpr char PARENT_ENV_VARIABLE[] = "ZEP_PARENT_ENV";
constexpr char INTERPRETER_VARIABLE[] = "COMSPEC";
constexpr char DEFAULT_INTERPRETER[] = "/bin/sh";
constexpr size_t READ_CHUNK = 4096;
constexpr uint16_t CONSOLE_BLANK = 0x0020;
constexpr uint8_t CONSOLE_ATTR = 0xE1;   // white, visible

// Keys without a character that a terminal program understands.
struct KeySequence {
    uint8_t code;
    const char* bytes;
};
constexpr KeySequence KEY_SEQUENCES[] = {
    {0x3A, "\x1b[A"}, {0x3D, "\x1b[B"}, {0x3C, "\x1b[C"}, {0x3B, "\x1b[D"},
    {0x3E, "\x1b[H"}, {0x39, "\x1b[3~"},
};
constexpr uint8_t BS_CHAR = 0x08, TERMINAL_ERASE = 0x7F;
constexpr uint16_t STOP_KEY = 0x001B;   // ESC ends a running archiver

bool regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string host_form(const char* sjis) {
    std::string out;
    sjis_to_utf8(sjis, &out);
    return out;
}

// A name with a drive, a folder or a separator is a path; a bare one is a
// command name. A 5Ch trail byte is no separator.
bool names_folder(const char* name) {
    for (const char* p = name; *p; ++p) {
        if (sjis_is_lead(uint8_t(*p)) && p[1]) ++p;
        else if (*p == ':' || *p == '\\' || *p == '/') return true;
    }
    return false;
}

bool find_bare(const char* name, std::string* host_path) {
    // The current folder first, by its DOS name and then by the exact host name.
    char cwd[DOS_PATH_MAX];
    if (dos_getcwd(cwd, sizeof cwd) == 0) {
        std::string dos = cwd;
        if (!dos.empty() && dos.back() != '\\') dos += '\\';
        dos += name;
        std::string h;
        if (dos.size() < size_t(DOS_PATH_MAX) && dos_host_path(dos.c_str(), &h) && regular_file(h)) {
            *host_path = h;
            return true;
        }
        std::string folder;
        if (dos_host_path(cwd, &folder)) {
            h = folder + "/" + host_form(name);
            if (regular_file(h)) {
                *host_path = h;
                return true;
            }
        }
    }
    const char* path = getenv("PATH");
    if (!path) return false;
    const std::string host_name = host_form(name);
    for (const char* p = path;;) {
        const char* end = strchr(p, ':');
        std::string folder = end ? std::string(p, size_t(end - p)) : std::string(p);
        if (folder.empty()) folder = ".";
        std::string h = folder + "/" + host_name;
        if (regular_file(h)) {
            *host_path = h;
            return true;
        }
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// The environment of the program: ours with ZEP_HOST_PATH set.
struct ProgramEnv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// True when the entry "NAME=value" sets the variable of the entry "NAME=...".
bool same_variable(const char* entry, const std::string& setting) {
    size_t eq = setting.find('=');
    return eq != std::string::npos && strncmp(entry, setting.c_str(), eq + 1) == 0;
}

// extra: "NAME=value" entries that take the place of ours of the same names.
void make_env(const std::vector<std::string>& extra, ProgramEnv* env) {
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || same_variable(*e, x);
        if (!replaced) env->strings.push_back(*e);
    }
    env->strings.insert(env->strings.end(), extra.begin(), extra.end());
    for (std::string& s : env->strings) env->pointers.push_back(&s[0]);
    env->pointers.push_back(nullptr);
}

// The argument words: the program (or the interpreter and the program) and
// the argument.
struct ProgramArgs {
    std::string interpreter, program, argument;
    bool has_argument = false;
    std::vector<std::string> more;   // further argument words (host form)
    std::string folder;              // the working folder ("" ours)
    std::vector<char*> words;
};

void make_args(ProgramArgs* a, bool through_interpreter) {
    a->words.clear();
    if (through_interpreter) {
        const char* comspec = getenv(INTERPRETER_VARIABLE);
        a->interpreter = comspec && *comspec ? comspec : DEFAULT_INTERPRETER;
        a->words.push_back(&a->interpreter[0]);
    }
    a->words.push_back(&a->program[0]);
    if (a->has_argument) a->words.push_back(&a->argument[0]);
    for (std::string& w : a->more) a->words.push_back(&w[0]);
    a->words.push_back(nullptr);
}

// What both forms of start need; what we wrote so far leaves before the program writes.
void prepare_run(const std::string& program, const char* argument, const std::string& host_target,
                 ProgramArgs* a, ProgramEnv* env) {
    a->program = program;
    a->has_argument = argument != nullptr;
    if (argument) a->argument = host_form(argument);
    make_env({std::string(HOST_PATH_VARIABLE) + "=" + host_target}, env);
    fflush(stdout);
    fflush(stderr);
}

bool directly_runnable(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// ---- The child's terminal and its output ------------------------------------

struct Child {
    pid_t pid = -1;
    int output = -1;    // terminal master or the read end of the pipe
    int pidfd = -1;     // readable once the child has ended; -1 when the host has none
    int stop = -1;      // guarded: a byte written here (or this process ending) ends the program
    bool stopped = false;
};

int open_terminal(std::string* slave_name) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    char name[PATH_MAX];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return -1;
    }
    *slave_name = name;
    // The console's size while it is DOS's: 80 columns, its rows less the key row.
    struct winsize ws{};
    ws.ws_col = TEXT_COLS;
    ws.ws_row = uint16_t((g_pc98.con_line_mode ? TEXT_ROWS : 20) - (g_pc98.con_fkey_shown ? 1 : 0));
    ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

// Starts the child; its output is read through child->output. Returns the
// spawn's error number (0 when it started).
int spawn_child(ProgramArgs* args, ProgramEnv* env, bool keys_to_child, Child* child) {
    std::string slave;
    int master = open_terminal(&slave);
    int pipe_fds[2] = {-1, -1};
    if (master < 0 && pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!args->folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, args->folder.c_str());
    if (master >= 0) {
        // Opened in its own session without O_NOCTTY, the terminal becomes the
        // child's controlling terminal (CTRL+C typed in the window reaches it).
        posix_spawn_file_actions_addopen(&actions, 1, slave.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keys_to_child) posix_spawn_file_actions_adddup2(&actions, 1, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    }
    if (master < 0 || !keys_to_child)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    bool interpreted = !directly_runnable(args->program);
    make_args(args, interpreted);
    pid_t pid = -1;
    int err = posix_spawn(&pid, args->words[0], &actions, &attr, args->words.data(), env->pointers.data());
    if (err == ENOEXEC && !interpreted) {   // executable, but no program the host knows: a script
        make_args(args, true);
        err = posix_spawn(&pid, args->words[0], &actions, &attr, args->words.data(), env->pointers.data());
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (err != 0) {
        if (master >= 0) close(master);
        if (pipe_fds[0] >= 0) close(pipe_fds[0]);
        return err;
    }
    child->pid = pid;
    child->output = master >= 0 ? master : pipe_fds[0];
#ifdef SYS_pidfd_open
    child->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
#endif
    return 0;
}

constexpr int GUARD_POLL_MS = 200;   // where the host has no process descriptors
constexpr int EXEC_FAILED = 127;

// In the guard, after fork: only calls that are safe there until it ends.
[[noreturn]] void run_guard(int stop_read, pid_t program) {
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = int(syscall(SYS_pidfd_open, program, 0));
#endif
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{stop_read, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : GUARD_POLL_MS);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && fds[0].revents) {
            // A stop, or the end of the process that started us: the program's
            // whole group ends with it.
            kill(-program, SIGKILL);
            kill(program, SIGKILL);
            while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(128 + SIGKILL);
        }
        pid_t w = waitpid(program, &status, pidfd >= 0 ? 0 : WNOHANG);
        if (w == program) break;
        if (w < 0 && errno != EINTR) break;
    }
    kill(-program, SIGKILL);   // what it left running in its group goes too
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0);
}

// The archiver's start: a guard process (a fork of this one that never runs
// anything else) starts the program in a process group of its own and waits
// for it. When a byte comes through the stop pipe, or this process ends in any
// way (its end of the pipe closes, also after kill -9), the guard kills that
// whole group; the program also gets the death signal should the guard itself
// go. The guard's exit code is the program's.
int spawn_guarded(ProgramArgs* args, ProgramEnv* env, bool keys_to_child, Child* child) {
    std::string slave;
    int master = open_terminal(&slave);
    int pipe_fds[2] = {-1, -1}, stop_fds[2] = {-1, -1};
    if (master < 0 && pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    if (pipe2(stop_fds, O_CLOEXEC) != 0) {
        int e = errno;
        if (master >= 0) close(master);
        if (pipe_fds[0] >= 0) close(pipe_fds[0]), close(pipe_fds[1]);
        return e;
    }
    // Everything the two forks need is made before them.
    make_args(args, false);
    std::vector<char*> direct = args->words;
    make_args(args, true);
    std::vector<char*> interpreted = args->words;
    const bool run_direct = directly_runnable(args->program);
    const char* folder = args->folder.empty() ? nullptr : args->folder.c_str();
    const char* slave_name = master >= 0 ? slave.c_str() : nullptr;
    char** envp = env->pointers.data();

    pid_t guard = fork();
    if (guard < 0) {
        int e = errno;
        if (master >= 0) close(master);
        if (pipe_fds[0] >= 0) close(pipe_fds[0]), close(pipe_fds[1]);
        close(stop_fds[0]);
        close(stop_fds[1]);
        return e;
    }
    if (guard == 0) {
        close(stop_fds[1]);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const pid_t guard_pid = getpid();
        pid_t program = fork();
        if (program < 0) _exit(EXEC_FAILED);
        if (program == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != guard_pid) _exit(EXEC_FAILED);
            struct sigaction dfl = {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
            if (slave_name) {
                // Opened in its own session without O_NOCTTY, the terminal becomes
                // its controlling terminal (CTRL+C typed in the window reaches it).
                int t = open(slave_name, O_RDWR);
                if (t < 0) _exit(EXEC_FAILED);
                dup2(t, 1);
                dup2(t, 2);
                if (keys_to_child) dup2(t, 0);
                if (t > 2) close(t);
            } else {
                dup2(pipe_fds[1], 1);
                dup2(pipe_fds[1], 2);
            }
            if (!slave_name || !keys_to_child) {
                int n = open("/dev/null", O_RDONLY);
                if (n >= 0 && n != 0) dup2(n, 0), close(n);
            }
            if (folder && chdir(folder) != 0) _exit(EXEC_FAILED);
            if (run_direct) {
                execve(direct[0], direct.data(), envp);
                if (errno != ENOEXEC) _exit(EXEC_FAILED);
            }
            execve(interpreted[0], interpreted.data(), envp);
            _exit(EXEC_FAILED);
        }
        run_guard(stop_fds[0], program);
    }
    close(stop_fds[0]);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    child->pid = guard;
    child->output = master >= 0 ? master : pipe_fds[0];
    child->stop = stop_fds[1];
#ifdef SYS_pidfd_open
    child->pidfd = int(syscall(SYS_pidfd_open, guard, 0));
#endif
    return 0;
}

// The archiver ends at once (a key asked for it): its group is killed.
void stop_child(Child* child) {
    if (child->stop < 0 || child->stopped) return;
    child->stopped = true;
    char byte = 1;
    if (write(child->stop, &byte, 1) != 1) {
        // The guard has gone already: nothing is left to stop.
    }
}

// Reads the child's output, handing each piece to sink, until the child has
// ended (and what it wrote before is read) and returns its exit code. watch()
// is asked before each wait for one more descriptor to wait on (-1 none) and
// asked again when that one has something.
template <typename Sink, typename Watch>
int pump_child(Child* child, Sink sink, Watch watch) {
    char buf[READ_CHUNK];
    bool output_open = true, ended = false;
    int status = 0;
    while (output_open && !ended) {
        pollfd fds[3];
        int n = 0;
        fds[n++] = pollfd{child->output, POLLIN, 0};
        int pid_at = -1, watch_at = -1;
        if (child->pidfd >= 0) fds[pid_at = n++] = pollfd{child->pidfd, POLLIN, 0};
        int w = watch();
        if (w >= 0) fds[watch_at = n++] = pollfd{w, POLLIN, 0};
        if (poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            ssize_t got = read(child->output, buf, sizeof buf);
            if (got > 0) sink(buf, size_t(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) output_open = false;
        }
        if (pid_at >= 0 && fds[pid_at].revents) ended = true;
        if (watch_at >= 0 && fds[watch_at].revents) watch();
    }
    if (ended && output_open) {
        // What the child wrote before it ended is in the terminal already; a
        // program it left behind may keep the terminal open, so no waiting.
        pollfd fd{child->output, POLLIN, 0};
        while (poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            ssize_t got = read(child->output, buf, sizeof buf);
            if (got <= 0) break;
            sink(buf, size_t(got));
        }
    }
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(child->output);
    if (child->pidfd >= 0) close(child->pidfd);
    if (child->stop >= 0) close(child->stop);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// While DOS has the console its cursor shows where the next output goes.
void cursor_to_console() {
    if (!g_pc98.con_cursor_shown) return;
    g_pc98.cursor_offset = uint16_t(g_pc98.con_cursor_row * TEXT_COLS * 2 + g_pc98.con_cursor_col * 2);
    g_pc98.dirty++;
}

// The child's output (UTF-8 on the host) onto the DOS console (Shift-JIS). A
// character split between two reads waits for its rest.
struct ConsoleFeed {
    std::string pending;
    void write(const char* data, size_t n) {
        pending.append(data, n);
        size_t whole = pending.size();
        // Back up over an unfinished sequence at the end.
        size_t i = whole, back = 0;
        while (i > 0 && back < 3 && (uint8_t(pending[i - 1]) & 0xC0) == 0x80) --i, ++back;
        if (i > 0) {
            uint8_t lead = uint8_t(pending[i - 1]);
            size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (len > 1 && back + 1 < len) whole = i - 1;
        }
        std::string sjis;
        utf8_to_sjis(pending.substr(0, whole), &sjis);
        pending.erase(0, whole);
        dos_console_write(sjis.c_str());
        cursor_to_console();
    }
};

// Keys typed in the window, as a terminal program reads them.
struct KeyFeed {
    std::string lead;   // a Shift-JIS lead byte waiting for its trail
    void put(int fd, uint16_t word) {
        uint8_t ch = uint8_t(word & 0xFF), code = uint8_t(word >> 8);
        std::string bytes;
        if (!lead.empty()) {
            std::string pair = lead + char(ch);
            lead.clear();
            sjis_to_utf8(pair, &bytes);
        } else if (ch == 0) {
            for (const KeySequence& k : KEY_SEQUENCES)
                if (k.code == code) bytes = k.bytes;
        } else if (sjis_is_lead(ch)) {
            lead = std::string(1, char(ch));
        } else if (ch == BS_CHAR) {
            bytes = std::string(1, char(TERMINAL_ERASE));
        } else if (ch >= 0x80) {
            sjis_to_utf8(std::string(1, char(ch)), &bytes);
        } else {
            bytes = std::string(1, char(ch));
        }
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) {
            // The child no longer reads: the key is dropped.
        }
    }
};

int wait_child_headless(Child* child) {
    ConsoleFeed feed;
    // The archiver: the script's next line, when it is ESC, ends it (a live
    // script's line is waited for beside the child's end).
    bool looking = child->stop >= 0;
    return pump_child(child, [&feed](const char* d, size_t n) { feed.write(d, n); },
                      [&]() {
                          if (!looking) return -1;
                          int fd;
                          if (headless_child_key(STOP_KEY, &fd)) {
                              stop_child(child);
                              looking = false;
                          }
                          if (fd < 0) looking = false;
                          return fd;
                      });
}

// The window: a reader thread collects the output and wakes the event wait;
// this thread shows it, passes the keys on and keeps the window painted.
int wait_child_window(Child* child) {
    std::mutex lock;
    std::string collected;
    bool done = false;
    int code = 0;
    const int keys_fd = dup(child->output);   // the reader closes its own descriptor
    std::thread reader([&]() {
        int c = pump_child(
            child,
            [&](const char* d, size_t n) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    collected.append(d, n);
                }
                sdl_wake();
            },
            [] { return -1; });
        std::lock_guard<std::mutex> g(lock);
        code = c;
        done = true;
        sdl_wake();
    });
    // Keys typed before the archiver started wait for what comes after it;
    // those typed while it runs go to it, and ESC ends it.
    std::vector<uint16_t> ahead;
    uint16_t word;
    while (child->stop >= 0 && pc98_key_sense(&word)) {
        ahead.push_back(word);
        pc98_key_read();
    }
    ConsoleFeed feed;
    KeyFeed keys;
    for (;;) {
        std::string piece;
        bool finished;
        {
            std::lock_guard<std::mutex> g(lock);
            piece.swap(collected);
            finished = done;
        }
        if (!piece.empty()) feed.write(piece.data(), piece.size());
        if (finished) break;
        while (pc98_key_sense(&word)) {
            pc98_key_read();
            if (child->stop >= 0 && word == STOP_KEY) stop_child(child);
            else if (keys_fd >= 0) keys.put(keys_fd, word);
        }
        host_wait_input();
    }
    reader.join();
    if (keys_fd >= 0) close(keys_fd);
    for (uint16_t w : ahead) pc98_key_push(w);
    return code;
}

}  // namespace

bool host_find_program(const char* name, std::string* host_path) {
    if (!name || !*name) return false;
    if (!names_folder(name)) return find_bare(name, host_path);
    std::string h;
    if (dos_host_path(name, &h) && regular_file(h)) {
        *host_path = h;
        return true;
    }
    // A host path as a Linux user writes it (-G/usr/local/bin/jw.sh) also names
    // the file when no DOS path of that spelling does.
    if (name[0] == '/' && regular_file(h = host_form(name))) {
        *host_path = h;
        return true;
    }
    return false;
}

int host_run_overlay(const std::string& program, const char* argument, const std::string& host_target) {
    host_close_window();
    if (!regular_file(program)) return -1;
    ProgramEnv env;
    ProgramArgs args;
    prepare_run(program, argument, host_target, &args, &env);
    if (directly_runnable(program)) {
        make_args(&args, false);
        execve(args.words[0], args.words.data(), env.pointers.data());
        if (errno != ENOEXEC) return -1;
    }
    make_args(&args, true);
    execve(args.words[0], args.words.data(), env.pointers.data());
    return -1;
}

namespace {

// Starts the program and waits for it, its output on the console (the window
// refuses to close meanwhile). Its exit code, or -1 when it did not start.
int start_and_wait(ProgramArgs* args, ProgramEnv* env, bool guarded) {
    const bool window = host_video() == HOST_VIDEO_SDL;
    Child child;
    if ((guarded ? spawn_guarded(args, env, window, &child) : spawn_child(args, env, window, &child)) != 0) return -1;
    host_child_running = true;
    int code = window ? wait_child_window(&child) : wait_child_headless(&child);
    host_child_running = false;
    return child.stopped ? HOST_CHILD_STOPPED : code;
}

}  // namespace

int host_run_child(const std::string& program, const char* argument, const std::string& host_target) {
    if (!regular_file(program)) return -1;
    ProgramEnv env;
    ProgramArgs args;
    prepare_run(program, argument, host_target, &args, &env);
    // The child starts on a clear console, cursor at the top left.
    for (int cell = 0; cell < TEXT_COLS * TEXT_ROWS; ++cell) pc98_text_set(cell, CONSOLE_BLANK, CONSOLE_ATTR);
    g_pc98.con_cursor_col = g_pc98.con_cursor_row = 0;
    cursor_to_console();
    int code = start_and_wait(&args, &env, false);
    if (host_quit_after_child) host_quit();
    return code;
}

int host_run_child_words(const std::string& program, const std::vector<std::string>& words,
                         const std::string& host_dir, const std::vector<std::string>& extra_env) {
    if (!regular_file(program)) return -1;
    ProgramEnv env;
    ProgramArgs args;
    args.program = program;
    args.more = words;
    args.folder = host_dir;
    make_env(extra_env, &env);
    fflush(stdout);
    fflush(stderr);
    cursor_to_console();
    return start_and_wait(&args, &env, true);
}

int host_handoff_load(uint8_t* buf, int max) {
    const char* path = getenv(PARENT_ENV_VARIABLE);
    if (!path || !*path) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int size = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= max) {
        int total = 0;
        while (total < int(st.st_size)) {
            ssize_t got = read(fd, buf + total, size_t(int(st.st_size) - total));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += int(got);
        }
        if (total == int(st.st_size)) size = total;
    }
    close(fd);
    return size;
}

bool host_handoff_store(const uint8_t* buf, int size) {
    const char* path = getenv(PARENT_ENV_VARIABLE);
    if (!path || !*path) return false;
    // The file itself is replaced, also when the variable names a link to it.
    char real[PATH_MAX];
    if (!realpath(path, real)) return false;
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The file is replaced by a rename, which asks nothing of the file itself:
    // it must be one this user may write, as the kernel judges it (mode,
    // owner, groups, an immutable flag), and not marked read-only by its
    // owner's write bit (which root would pass).
    if (!(st.st_mode & S_IWUSR) || faccessat(AT_FDCWD, real, W_OK, AT_EACCESS) != 0) return false;
    OutFile f;
    if (!out_file_open(&f, real)) return false;
    if (fchown(f.fd, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the file keeps our ownership.
    }
    if (fchmod(f.fd, st.st_mode & 07777) != 0 || !out_file_write(&f, buf, size_t(size))) {
        out_file_discard(&f);
        return false;
    }
    return out_file_commit(&f);
}
