// End-to-end: handing a drawing to jw_cad through a stand-in batch file that
// records what it was given (argument words, working folder, ZEP_HOST_PATH),
// in place of the program, as a child, and through the calling script's
// environment block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"

namespace {


// Writes what it was given, one item a line, then a line to its console.
constexpr char RECORDER[] =
    "#!/bin/sh\n"
    "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
    "  printf 'cwd=%s\\n' \"$(pwd)\"; printf 'host=%s\\n' \"$ZEP_HOST_PATH\"; } > \"$REC_OUT\"\n"
    "echo 'output of the batch file'\n"
    "if [ -n \"$REC_TOUCH\" ]; then : > \"$REC_TOUCH\"; fi\n"
    "exit \"${REC_CODE:-0}\"\n";

// What the recorder wrote, taken apart by record(). ran with empty args means the batch file
// started without arguments, which differs from not having started at all.
struct Record {
    bool ran = false;
    std::vector<std::string> args;
    std::string cwd, host;
};

// Each test works in its own temporary tree, with root/c standing for drive C: and root/bin put
// first on PATH so that -G can name a batch file without a folder. Settings for the recorder
// travel through this process's environment, which the program and the batch file inherit;
// TearDown therefore has to clear them.
class Launch : public ::testing::Test {
protected:
    std::string root, shots, data, rec;
    E2eSetup setup;
    std::string saved_path;

    void SetUp() override {
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        data = root + "/c/DATA";
        rec = root + "/rec.txt";
        FixtureDrawing d;
        d.lines.push_back(FixLine{-100, -100, 100, 100});
        const std::vector<uint8_t> drawing = fixture_drawing_bytes(d);
        const std::vector<uint8_t> figure = fixture_figure_bytes(FixtureFigure());
        // Beside plain names there are ones with a blank, with multi-byte characters and with
        // shell characters ($, ' and ;), which would be altered or split if a shell ever parsed
        // them.
        for (const char* name : {"PLAN.JWC", "B.JWC", u8"my 図面.jwc", u8"図面.jwc", "A$'B.JWC", "o'k $1;x.jwc"})
            e2e_write_file(data + "/" + name, std::string(drawing.begin(), drawing.end()));
        e2e_write_file(data + "/A.JWK", std::string(figure.begin(), figure.end()));
        e2e_write_file(root + "/bin/rec.sh", RECORDER);
        chmod((root + "/bin/rec.sh").c_str(), 0755);
        // A std::string must not be built from a null pointer, so an unset PATH is kept as an
        // empty string.
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (root + "/bin:" + saved_path).c_str(), 1);
        // The path is absolute because the recorder runs in the drawing's folder, not in the
        // test's.
        setenv("REC_OUT", rec.c_str(), 1);
        setup = e2e_sample_setup(root + "/prog", root + "/c", data, shots);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        // These outlive the fixture object within the process: a REC_CODE of 7 left behind, for
        // instance, would change the exit code of the next test's batch file.
        for (const char* v : {"REC_OUT", "REC_CODE", "REC_TOUCH", "ZEP_PARENT_ENV"}) unsetenv(v);
        // A failed test leaves its tree in place, with the snaps and the recorder's file.
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }

    // Only args and script change between runs; the rest of setup stays as SetUp or the test left
    // it.
    E2eResult run(const std::vector<std::string>& args, const std::string& script) {
        // Without this, the record of an earlier run would pass for one of this run.
        unlink(rec.c_str());
        setup.args = args;
        setup.script = script;
        return e2e_run(setup);
    }
    Record record() {
        Record r;
        std::string text = e2e_read_file(rec);
        // The recorder writes at least its argc line, so no text means that it did not run.
        r.ran = !text.empty();
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl - at);
            // A last line without a newline gives npos: the substr above then takes the rest, and
            // at moves to the end of the text to stop the loop.
            at = nl == std::string::npos ? text.size() : nl + 1;
            // "argc=1" does not match here, since its fourth character is 'c' and not '='.
            if (line.rfind("arg=", 0) == 0) r.args.push_back(line.substr(4));
            if (line.rfind("cwd=", 0) == 0) r.cwd = line.substr(4);
            if (line.rfind("host=", 0) == 0) r.host = line.substr(5);
        }
        return r;
    }
    std::vector<std::string> snap(const std::string& name) { return e2e_snap_lines(shots, name); }
    // The list rows (columns 1-12 of rows 9-21) of the first screen, blanks removed.
    std::vector<std::string> listed() {
        // This is a complete run of the program: it replaces setup.args and setup.script and
        // deletes the recorder's file, so call it before the run whose record is to be checked.
        run({}, "snap list\n");
        std::vector<std::string> names, lines = snap("list");
        for (int r = 9; r <= 21 && r < int(lines.size()); ++r) {
            std::string n;
            for (char c : lines[r].substr(1)) if (c != ' ') n += c;
            names.push_back(n);
        }
        return names;
    }
    // Key lines that bring the cursor from the first entry to the one whose
    // list name (blanks removed) is name.
    std::string go_to(const std::string& name) {
        // One DOWN for each entry above the wanted one: index 3 gives three DOWN lines, index 0 an
        // empty string. Only the 13 rows of the first screen are searched; a name not found there
        // fails the test, though the caller still goes on with the keys gathered.
        std::vector<std::string> names = listed();
        std::string keys;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return keys;
            keys += "DOWN\n";
        }
        ADD_FAILURE() << name << " is not listed";
        return keys;
    }
};

TEST_F(Launch, OverlayHandsTheFileUnderTheCursor) {
    // The DOS names (aliases) of the host names that do not fit 8.3.
    std::string alias, quoted;
    // The aliases are looked up by their first letters, so the test does not depend on how the
    // rest of the short name is made.
    for (const std::string& n : listed()) {
        if (n.rfind("MY", 0) == 0) alias = n;
        if (n.rfind("O'K", 0) == 0) quoted = n;
    }
    ASSERT_FALSE(alias.empty());
    ASSERT_FALSE(quoted.empty());
    struct Case { std::string entry; std::vector<std::string> args; std::string host; } cases[] = {
        {"PLAN.JWC", {"-FC:\\DATA\\PLAN.JWC"}, data + "/PLAN.JWC"},
        {"A.JWK", {}, data + "/A.JWK"},                       // a figure file: no -F
        {alias, {"-FC:\\DATA\\" + alias}, data + u8"/my 図面.jwc"},
        {u8"図面.JWC", {u8"-FC:\\DATA\\図面.JWC"}, data + u8"/図面.jwc"},
        {"A$'B.JWC", {"-FC:\\DATA\\A$'B.JWC"}, data + "/A$'B.JWC"},   // no shell between
        {quoted, {"-FC:\\DATA\\" + quoted}, data + "/o'k $1;x.jwc"},
    };
    // A code other than 0 tells the batch file's exit from a normal end of the program.
    setenv("REC_CODE", "7", 1);
    for (const Case& c : cases) {
        // go_to() makes its own run while the arguments are evaluated, so it is finished before
        // this run fills in setup.
        E2eResult r = run({"-Grec.sh"}, go_to(c.entry) + "RETURN\nsnap never\n");
        EXPECT_EQ(r.exit_code, 7) << c.entry << ": " << r.err;   // the batch file's exit code
        Record got = record();
        EXPECT_TRUE(got.ran) << c.entry;
        EXPECT_EQ(got.args, c.args) << c.entry;
        EXPECT_EQ(got.cwd, data) << c.entry;
        // The host path keeps the real file name even where the argument carries the alias.
        EXPECT_EQ(got.host, c.host) << c.entry;
        EXPECT_NE(r.out.find("output of the batch file"), std::string::npos) << c.entry;
        EXPECT_TRUE(snap("never").empty()) << c.entry;   // the program was replaced
    }
}

TEST_F(Launch, JwCadCommandAndMissingBatchFiles) {
    struct Case { std::vector<std::string> args; std::string keys; int code; bool ran; } cases[] = {
        {{}, "J\n", 0, false},                                   // no -G: the program ends
        {{"-Grec.sh"}, "J\n", 0, true},                          // "-F" alone, no host path
        {{"-GC:\\NONE.BAT"}, go_to("PLAN.JWC") + "RETURN\n", 1, false},   // cannot start
        {{"-P", "-GC:\\NONE.BAT"}, "RETURN\nJ\nsnap still\n", 0, false},  // child: browsing goes on
    };
    for (const Case& c : cases) {
        E2eResult r = run(c.args, c.keys);
        EXPECT_EQ(r.exit_code, c.code) << c.keys << r.err;
        Record got = record();
        EXPECT_EQ(got.ran, c.ran) << c.keys;
        if (c.ran) {
            EXPECT_EQ(got.args, std::vector<std::string>{"-F"});
            EXPECT_EQ(got.host, "");
        }
    }
    // Only the last case takes this snap; a full screen of 25 rows shows that the program outlived
    // the failed start.
    EXPECT_EQ(snap("still").size(), 25u);
}

TEST_F(Launch, ExecutableDirectlyOtherwiseThroughTheInterpreter) {
    // The recorder without its first line, so the host cannot start it alone.
    const std::string body = std::string(RECORDER).substr(std::string(RECORDER).find('\n') + 1);
    e2e_write_file(root + "/bin/plain.bat", body);
    e2e_write_file(root + "/bin/x.bat", body);
    chmod((root + "/bin/x.bat").c_str(), 0755);
    // An interpreter that notes it was used, then runs the file with sh.
    e2e_write_file(root + "/bin/interp", "#!/bin/sh\necho \"$@\" > \"$REC_OUT.interp\"\nexec /bin/sh \"$@\"\n");
    chmod((root + "/bin/interp").c_str(), 0755);
    struct Case { const char* batch; const char* comspec; bool interp; } cases[] = {
        {"-Gx.bat", nullptr, false},       // executable but no program: through /bin/sh
        {"-Gplain.bat", nullptr, false},   // not executable: through /bin/sh
        {"-Gplain.bat", "interp", true},   // ... or through COMSPEC when it is set
    };
    for (const Case& c : cases) {
        // The else branch matters too: a COMSPEC inherited from the caller would send the first
        // two cases through another interpreter.
        if (c.comspec) setenv("COMSPEC", (root + "/bin/" + c.comspec).c_str(), 1);
        else unsetenv("COMSPEC");
        // run() deletes only the recorder's own file, so the interpreter's note has to be removed
        // here.
        unlink((rec + ".interp").c_str());
        E2eResult r = run({c.batch}, "J\n");
        unsetenv("COMSPEC");
        EXPECT_EQ(r.exit_code, 0) << c.batch << r.err;
        EXPECT_EQ(record().args, std::vector<std::string>{"-F"}) << c.batch;
        std::string used = e2e_read_file(rec + ".interp");
        EXPECT_EQ(!used.empty(), c.interp) << c.batch;
        if (c.interp) {
            // The interpreter gets the full path of the batch file found through PATH, then its
            // arguments.
            EXPECT_EQ(used, root + "/bin/plain.bat -F\n");
        }
    }
}

TEST_F(Launch, ChildComesBackToTheSameListWithoutANewScan) {
    // The entry before PLAN.JWC marked with SPACE, which moves the cursor on to PLAN.JWC.
    std::string keys = go_to("PLAN.JWC");
    // At least one "DOWN\n" (5 characters) is needed, as the next step cuts one off.
    ASSERT_GE(keys.size(), 5u);
    // SPACE also moves down, so it takes the place of one DOWN: three DOWN lines become two and a
    // SPACE, and the cursor still ends on PLAN.JWC.
    keys = keys.substr(5) + "SPACE\n";
    // The batch file adds a drawing to the folder on show, so a new scan on return would have
    // something new to list.
    setenv("REC_TOUCH", (data + "/NEW.JWC").c_str(), 1);
    // The child's code must not become the program's, which is expected to end with 0.
    setenv("REC_CODE", "3", 1);
    // Two ways to ask for a child: the -P option, or shift held down while RETURN is pressed.
    struct Case { std::vector<std::string> args; const char* shift_on; const char* shift_off; } cases[] = {
        {{"-P", "-Grec.sh"}, "", ""},
        {{"-Grec.sh"}, "shift 1\n", "shift 0\n"},
    };
    for (const Case& c : cases) {
        // A file left by the first case would be listed from the start in the second, and would
        // satisfy the stat check below even if the batch file had not run.
        unlink((data + "/NEW.JWC").c_str());
        E2eResult r = run(c.args, keys + "snap before\n" + c.shift_on + "RETURN\n" + c.shift_off + "snap after\n");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Record got = record();
        EXPECT_EQ(got.args, std::vector<std::string>{"-FC:\\DATA\\PLAN.JWC"});
        EXPECT_EQ(got.host, data + "/PLAN.JWC");
        EXPECT_NE(r.out.find("output of the batch file"), std::string::npos);
        // Same page, cursor, marks and preview; NEW.JWC is not listed until a new scan.
        EXPECT_EQ(snap("after"), snap("before"));
        // The text snaps cannot show colours or the drawn preview; the pictures can.
        EXPECT_EQ(e2e_read_file(shots + "/after.png"), e2e_read_file(shots + "/before.png"));
        EXPECT_EQ(e2e_read_file(data + "/NEW.JWC"), "");
        // An empty read does not prove that the file exists, so stat does.
        struct stat st;
        EXPECT_EQ(stat((data + "/NEW.JWC").c_str(), &st), 0) << "the batch file did not run";
    }
}

// Fills the strings up with NULs to capacity, which sets the room left for a new variable.
// Capacity must not be less than the strings' length, or resize would cut them.
std::string block(const std::string& strings, size_t capacity) {
    std::string b = strings;
    b.resize(capacity, '\0');
    return b;
}

// POSIX leaves the declaration of environ to the program.
extern "C" char** environ;

TEST_F(Launch, HandOffThroughTheEnvironmentBlock) {
    const std::string env = root + "/env";
    // What `env -0 > f; truncate -s +256 f` makes of a real environment (values may hold '=').
    setenv("ZEP_TEST_FLAGS", "-j6 --jobserver-auth=3,4", 1);
    std::string own;
    // Each string is copied with its closing NUL; the padding added by block() then supplies the
    // empty string that ends the list.
    for (char** e = environ; *e; ++e) own += std::string(*e) + '\0';
    unsetenv("ZEP_TEST_FLAGS");
    const std::string plan = go_to("PLAN.JWC");
    const std::string held = "mouse 320 200 1 1\n";
    const std::string released = "mouse 320 200 0 0\n";
    // Having held both buttons once is enough: the first case lets go before RETURN and still
    // expects 8, while one button alone gives 9 and removes VODU.
    struct Case {
        const char* what;
        std::string before;
        std::string keys;
        int code;
        // The whole file is compared, padding included, so its size must not change. In the first
        // case dropping VODU=-FOLD frees 11 bytes and the new string takes 24 with its NUL; in the
        // full case all 9 bytes are in use and nothing may be altered.
        std::string after;
        const char* message;
    } cases[] = {
        {"room: the old VODU goes at the start, the new one is added",
         block(std::string("A=1\0VODU=-FOLD\0B=2\0\0", 21), 64), held + "DOWN\n" + released + "UP\n" + plan + "RETURN\n", 8,
         block(std::string("A=1\0B=2\0VODU=-FC:\\DATA\\PLAN.JWC\0\0", 34), 64), nullptr},
        {"the calling shell's own environment", block(own, own.size() + 256), held + "J\n", 8,
         block(own + std::string("VODU=-F\0", 8), own.size() + 256), nullptr},
        {"the jw_cad command hands \"-F\"", block(std::string("A=1\0\0", 5), 32), held + "J\n", 8,
         block(std::string("A=1\0VODU=-F\0\0", 13), 32), nullptr},
        {"exactly full: the message, a key, browsing goes on", std::string("A=1\0B=2\0\0", 9),
         held + plan + released + "RETURN\nx\nsnap after\n", 0, std::string("A=1\0B=2\0\0", 9),
         u8"MS-DOSの環境領域が不足しています."},
        {"not a block", block(std::string("A\0\0", 3), 32), held + "J\nx\nsnap after\n", 0,
         block(std::string("A\0\0", 3), 32), u8"MS=DOSの環境領域が見つかりません."},
        {"buttons not both held: VODU deleted, exit 9", block(std::string("VODU=-F\0A=1\0\0", 13), 32),
         "mouse 320 200 1 0\nJ\n", 9, block(std::string("A=1\0\0", 5), 32), nullptr},
    };
    for (const Case& c : cases) {
        // The program edits this file in place, so each case writes its block afresh.
        e2e_write_file(env, c.before);
        setenv("ZEP_PARENT_ENV", env.c_str(), 1);
        E2eResult r = run({"-PREBOOT", "-Grec.sh"}, c.keys);
        EXPECT_EQ(r.exit_code, c.code) << c.what << ": " << r.err;
        EXPECT_EQ(e2e_read_file(env), c.after) << c.what;
        // The drawing is handed over in the block for the calling script to use, so the batch file
        // named by -G must stay unstarted.
        EXPECT_FALSE(record().ran) << c.what;
        if (c.message) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
            EXPECT_EQ(snap("after").size(), 25u) << c.what;
        }
    }
}

}  // namespace
