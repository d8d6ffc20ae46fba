// End-to-end: file operations as a user runs them headless with a key script,
// seen in the snaps (questions, the drive prompt, result messages), on disk,
// and in the exit code; packing with a stand-in archiver that records what it
// was given and with the real one, whose archives lhasa reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixture_writer.h"

namespace {

// The numbers of the messages have a sign place in front ("%d" of text_format).

std::string drawing(const char* comment) {
    // Gives the file as a string, for writing and for comparing alike. Tests call it again with
    // the same comment to check that a file on disk is unchanged, so equal comments must give
    // equal bytes.
    FixtureDrawing d;
    d.comment1 = comment;
    d.lines.push_back(FixLine{-10, -10, 10, 10});
    std::vector<uint8_t> b = fixture_drawing_bytes(d);
    return std::string(b.begin(), b.end());
}

// Each test starts with three drawings, A, B and C, in DATA. In the list they follow "." and "..",
// so two DOWNs from the start reach A.JWC. The environment, unlike the folder, is shared by all
// tests in the process and has to be put back.
class FileOpsE2e : public ::testing::Test {
protected:
    std::string root, shots, c, data;
    E2eSetup setup;

    void SetUp() override {
        root = e2e_temp_dir();
        ASSERT_FALSE(root.empty());
        shots = root + "/shots";
        c = root + "/c";
        data = c + "/DATA";
        e2e_write_file(data + "/A.JWC", drawing("A"));
        e2e_write_file(data + "/B.JWC", drawing("B"));
        e2e_write_file(data + "/C.JWC", drawing("C"));
        setup = e2e_sample_setup(root + "/bin", c, data, shots);
    }
    void TearDown() override {
        // Done here as well as in the packing test, so the variable does not reach a later test if
        // that one stops early.
        unsetenv("ZEP_LHA");
        if (!HasFailure()) {
            ASSERT_TRUE(e2e_remove_dir(root));
        }
    }
    E2eResult run(const std::string& script) {
        setup.script = script;
        return e2e_run(setup);
    }
    // Questions, the drive prompt and results all appear on row 0. A snap that was not written
    // gives an empty string, so a search for the message fails.
    std::string message(const std::string& snap) {
        std::vector<std::string> lines = e2e_snap_lines(shots, snap);
        return lines.empty() ? std::string() : lines[0];
    }
};

// E: is mapped to a folder that is not there. At the prompt x is no answer and the question stays;
// A then ends the program with 1, since this is the start-up preview. In the backup test below the
// same answer only counts the file as failed, and the program goes on.
TEST_F(FileOpsE2e, AbortAtTheFirstPreviewOnANotReadyDriveEndsWithExitCode1) {
    setup.drives = "C=" + c + ";E=" + root + "/gone";
    setup.args = {"E:\\PLAN.JWC"};
    E2eResult r = run("snap prompt\nx\nA\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(message("prompt").find(u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"), std::string::npos)
        << message("prompt");
}

// HOMECLR marks all three files. On POSIX systems, removing a file depends on the permissions of
// its directory, so mode 0444 would not stop it: the program itself has to respect the read-only
// state.
TEST_F(FileOpsE2e, DeletingThreeWithOneReadOnlyReportsOneOfThree) {
    chmod((data + "/C.JWC").c_str(), 0444);
    E2eResult r = run("HOMECLR\nD\nsnap ask\ny\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("ask").find(u8"選択した  3個のファイルを削除しますがよろしいですか y/[n] ?"), std::string::npos)
        << message("ask");
    EXPECT_NE(message("result").find(u8" 1／ 3個 のファイルの削除に失敗しました."), std::string::npos)
        << message("result");
    EXPECT_FALSE(access((data + "/A.JWC").c_str(), F_OK) == 0);
    EXPECT_FALSE(access((data + "/B.JWC").c_str(), F_OK) == 0);
    // Comparing inside EXPECT_TRUE keeps the binary content out of the failure text.
    EXPECT_TRUE(e2e_read_file(data + "/C.JWC") == drawing("C"));
}

TEST_F(FileOpsE2e, BackupToANotReadyDriveShowsThePromptAndAbortCountsTheFile) {
    setup.drives = "C=" + c + ";E=" + root + "/gone";
    setup.args = {"-BE:\\"};
    // No file is marked, so B works on the entry under the cursor, A.JWC, and the result counts 1
    // of 1.
    E2eResult r = run("DOWN\nDOWN\nB\nsnap prompt\nA\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("prompt").find(u8"ドライブ E: の準備ができていません。(Abort/Retry) ?"), std::string::npos)
        << message("prompt");
    EXPECT_NE(message("result").find(u8" 1／ 1個のファイルのバックアップに失敗しました."), std::string::npos)
        << message("result");
}

TEST_F(FileOpsE2e, TrashOverwriteQuestionAndRenameToAnExistingName) {
    e2e_write_file(c + "/TRASH/A.JWC", "old");
    setup.args = {"-DC:\\TRASH\\"};
    std::string script = "DOWN\nDOWN\nG\nsnap ask\ny\nsnap moved\nESC\n";
    // Then B.JWC (now first) renamed to C.JWC: refused, the edit again, ESC.
    script += "R\n";
    // Twelve DELs are enough for the longest name the edit can start with: 8 characters, the dot
    // and 3 for the extension.
    for (int i = 0; i < 12; ++i) script += "DEL\n";
    script += "text C.JWC\nRETURN\nsnap refused\nx\nESC\nsnap renamed\nESC\n";
    E2eResult r = run(script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("ask").find(u8"同名ファイルが存在します。上書きしてよろしいですか y/[n] ?"), std::string::npos)
        << message("ask");
    EXPECT_NE(message("moved").find(u8" 1個 のファイルをゴミ箱へ移動しました."), std::string::npos) << message("moved");
    EXPECT_TRUE(e2e_read_file(c + "/TRASH/A.JWC") == drawing("A"));
    EXPECT_NE(message("refused").find(u8"ファイル名の変更に失敗しました！"), std::string::npos) << message("refused");
    // ESC after a refused name counts as a failed rename, unlike ESC on an untouched edit, which
    // the folder test below reports as cancelled.
    EXPECT_NE(message("renamed").find(u8" 1／ 1個 のファイルの名前の変更に失敗しました."), std::string::npos)
        << message("renamed");
    EXPECT_TRUE(e2e_read_file(data + "/B.JWC") == drawing("B"));
    EXPECT_TRUE(e2e_read_file(data + "/C.JWC") == drawing("C"));
}

TEST_F(FileOpsE2e, EscOnTheOnlyMarkedFolderCancelsItsRename) {
    // Directories are listed before files, so two DOWNs now reach SUB and not A.JWC.
    e2e_write_file(data + "/SUB/X.JWC", "x");
    E2eResult r = run("DOWN\nDOWN\nR\nsnap edit\nESC\nsnap result\nESC\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(message("edit").find(u8"ディレクトリ名変更：SUB"), std::string::npos) << message("edit");
    EXPECT_NE(message("result").find(u8"ディレクトリの名前変更を中止しました."), std::string::npos) << message("result");
    EXPECT_EQ(e2e_read_file(data + "/SUB/X.JWC"), "x");
}

// How the stand-in is found: by ZEP_LHA, or as lha or jlha on PATH.
struct FindCase {
    const char* name;
    bool by_variable;
};
const FindCase FIND_CASES[] = {{"lha", true}, {"lha", false}, {"jlha", false}};

TEST_F(FileOpsE2e, PackingRunsTheArchiverPerFileWithAnArgumentVector) {
    // The blank, ";", "$" and the quote all mean something to a shell. The name arrives in one
    // piece only if it is handed over as a single argument.
    std::string odd = data + "/a b;$'x.jwc";   // listed under an alias; its host name is passed
    e2e_write_file(odd, drawing("D"));
    const char* path = getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // PATH.
    std::string saved_path = path ? path : "/usr/bin:/bin";
    for (const FindCase& fc : FIND_CASES) {
        SCOPED_TRACE(std::string(fc.name) + (fc.by_variable ? " by ZEP_LHA" : " on PATH"));
        std::string log = root + "/argv.log";
        std::remove(log.c_str());
        std::string tools = root + "/tools-" + fc.name;
        std::string stand_in = tools + "/" + fc.name;
        // Logs the working directory and then each argument in brackets on its own line, so a
        // split argument would show up as two lines. $3 is the file being packed, after the
        // command word and the archive. Exit code 0 makes the file count as packed.
        e2e_write_file(stand_in, "#!/bin/sh\n{ printf 'cwd=%s\\n' \"$PWD\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                                     log + "'\necho packing \"$3\"\nexit 0\n");
        chmod(stand_in.c_str(), 0755);
        if (fc.by_variable)
            setenv("ZEP_LHA", stand_in.c_str(), 1);
        else
            setenv("PATH", (tools + ":" + saved_path).c_str(), 1);
        // HOMECLR marks the four files. The typed "pl an" becomes PLAN.LZH: the blank is dropped,
        // the letters are made capitals and the extension is added.
        E2eResult r = run("HOMECLR\nA\nsnap name\ntext pl an\nRETURN\nsnap result\nESC\n");
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("ZEP_LHA");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(message("name").find(u8"パックファイル名入力(*.lzh)："), std::string::npos) << message("name");
        std::string got = e2e_read_file(log);
        for (const char* name : {"A.JWC", "B.JWC", "C.JWC", "a b;$'x.jwc"}) {
            // The call runs in the folder of the files, with the archive given by its full path
            // and the file by its bare name. Searching for the block as a whole also checks the
            // order of the arguments, but not the order of the files.
            std::string call = "cwd=" + data + "\n[a1y]\n[" + data + "/PLAN.LZH]\n[" + name + "]\n";
            EXPECT_NE(got.find(call), std::string::npos) << got;
        }
        EXPECT_NE(message("result").find(u8" 4個 のファイルを追加パックしました。"), std::string::npos)
            << message("result");
        EXPECT_NE(r.out.find("packing"), std::string::npos) << "the archiver's output on the console";
    }
}

}  // namespace
