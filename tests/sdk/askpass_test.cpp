// The password program (CUX_ASKPASS) as this process runs it, and the run's
// password caches, with small shell scripts in place of a password manager.
#include "sdk/askpass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/passwords.h"
#include "support/testing.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// A shell script with `body`, executable by its owner only.
std::string script(const TempDir& dir, const std::string& name, const std::string& body,
                   mode_t mode = 0700) {
    // The same name may be used again in one folder: the tables below rewrite "askpass" for each
    // row and so always run the current body.
    const std::string path = dir.file(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // The mode is set explicitly because chmod, unlike the creation of a file, is not reduced by
    // the umask. A mode such as 0757 thus arrives with its write bit for others.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Copies the secret into an ordinary string so that it can be compared and printed; the test
// passwords are worth no protection.
std::string text(const sdk::Secret& s) {
    return std::string(s.view());
}

// The program at `path`, opened and checked, then run.
sdk::Result<sdk::Secret> ask(const std::string& path, const std::string& prompt) {
    auto program = sdk::CheckAskpassProgram(path);
    if (!program) return program.error();
    return sdk::RunAskpass(*program, prompt);
}

TEST(RunAskpass, TheFirstLineOfTheProgramIsTheAnswer) {
    TempDir dir;
    const std::string prompt =
        "Enter the password for the signature key identified by:\n"
        "admin one (0123456789abcdef0123456789abcd...)\n";
    const std::string longest(sdk::kMaxAskpassAnswer, 'a');
    const struct {
        const char* why;
        std::string body;
        std::string answer;
    } cases[] = {
        {"only the first line", "printf 'first line\\nsecond line\\n'", "first line"},
        {"blanks are part of the answer", "printf '  pass word \\n'", "  pass word "},
        {"a carriage return before the line feed goes", "printf 'pw\\r\\n'", "pw"},
        {"no line feed at the end", "printf 'pw'", "pw"},
        {"no output is an empty answer", "exit 0", ""},
        {"the prompt is the one argument, without its final line break",
         "printf '%s|%s\\n' \"$#\" \"$(printf '%s' \"$1\" | tr '\\n' '/')\"",
         "1|Enter the password for the signature key identified by:/"
         "admin one (0123456789abcdef0123456789abcd...)"},
        {"its input is empty, not ours", "if read x; then echo \"read $x\"; else echo eof; fi",
         "eof"},
        {"the longest answer",
         "head -c " + std::to_string(longest.size()) + " /dev/zero | tr '\\0' a", longest},
    };
    // Our standard input holds an answer the program must not take.
    testing_support::ScriptedInput ours("not for the program\n");
    const int savedIn = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(ours.fd(), STDIN_FILENO), STDIN_FILENO);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = ask(script(dir, "askpass", c.body), prompt);
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(text(*answer), c.answer);
    }
    ASSERT_EQ(::dup2(savedIn, STDIN_FILENO), STDIN_FILENO);
    ::close(savedIn);
}

TEST(RunAskpass, AnotherStatusIsACancelAndALongLineAFailure) {
    TempDir dir;
    const struct {
        const char* why;
        std::string body;
        sdk::ErrorKind kind;
        std::string says;
    } cases[] = {
        {"exit status 1, even after an answer", "echo pw; exit 1", sdk::ErrorKind::Stop,
         "ended with exit status 1: the command is cancelled."},
        {"ended by a signal", "kill -TERM $$", sdk::ErrorKind::Stop,
         "was ended by signal 15: the command is cancelled."},
        {"one byte too long",
         "head -c " + std::to_string(sdk::kMaxAskpassAnswer + 1) + " /dev/zero | tr '\\0' a",
         sdk::ErrorKind::Other, "answered with a line longer than 4096 bytes."},
        {"a long line that never ends", "while :; do printf aaaaaaaaaaaaaaaa; done",
         sdk::ErrorKind::Other, "answered with a line longer than 4096 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string program = script(dir, "askpass", c.body);
        auto answer = ask(program, "Enter the password for key file 1\n");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), c.kind);
        EXPECT_EQ(answer.error().text(),
                  "The password program " + program + " that CUX_ASKPASS names " + c.says);
    }
}

// A kill request while the program is asked ends the question, not this
// process: the program is ended, and the answer is an error of kind
// Interrupted, which the dispatch turns into exit status 2.
TEST(RunAskpass, AKillRequestWhileItIsAskedEndsTheQuestionAsInterrupted) {
    TempDir dir;
    const std::string program =
        script(dir, "askpass", "echo $$ > '" + dir.file("pid") + "'\nexec sleep 30");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto answer = ask(program, "Enter the password for key file 1\n");
        const bool interrupted = !answer && answer.error().kind() == sdk::ErrorKind::Interrupted;
        ::_exit(interrupted ? 2 : 1);
    }
    // Sent once the program runs, so that the question is open.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("pid")); ++i) ::usleep(10000);
    ::usleep(50000);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const pid_t programPid = std::stoi(testing_support::ReadFile(dir.file("pid")));
    EXPECT_NE(::kill(programPid, 0), 0) << "the program still runs";
}

// Besides its three, a script keeps only the descriptor its interpreter reads
// it through, which leads to the script itself.
TEST(RunAskpass, TheProgramGetsNoDescriptorOfOursButItsThree) {
    TempDir dir;
    const int kept = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // no O_CLOEXEC
    ASSERT_GE(kept, 0);
    const std::string body =
        "if [ -e /proc/$$/fd/" + std::to_string(kept) + " ]; then echo open; else echo closed; fi";
    auto answer = ask(script(dir, "askpass", body), "prompt\n");
    ::close(kept);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(text(*answer), "closed");
}

// The program is opened once and checked as opened; what runs is that file,
// whatever its name leads to by the time it starts. Another file renamed over
// it between the check and the start (as a user who could write its folder
// could) does not run, and neither does a link put in its place.
TEST(RunAskpass, TheFileThatWasCheckedIsTheOneThatRuns) {
    TempDir dir;
    const std::string program = script(dir, "askpass", "echo checked");
    const std::string other = script(dir, "other", "echo swapped");
    const std::string elsewhere = script(dir, "elsewhere", "echo linked");
    auto checked = sdk::CheckAskpassProgram(program);
    ASSERT_TRUE(checked) << checked.error().text();
    ASSERT_EQ(::rename(other.c_str(), program.c_str()), 0);
    auto answer = sdk::RunAskpass(*checked, "prompt\n");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(text(*answer), "checked");

    // The same with a link, and with the checked file gone altogether.
    auto again = sdk::CheckAskpassProgram(program);  // now the "swapped" script
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(::unlink(program.c_str()), 0);
    std::filesystem::create_symlink(elsewhere, program);
    answer = sdk::RunAskpass(*again, "prompt\n");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(text(*answer), "swapped");

    // And a program that is not a script: a copy of printf, run as checked.
    const std::string binary = dir.file("binary");
    std::filesystem::copy_file("/usr/bin/printf", binary);
    ASSERT_EQ(::chmod(binary.c_str(), 0700), 0);
    auto printf = sdk::CheckAskpassProgram(binary);
    ASSERT_TRUE(printf) << printf.error().text();
    ASSERT_EQ(::rename(elsewhere.c_str(), binary.c_str()), 0);
    answer = sdk::RunAskpass(*printf, "from the binary\n");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(text(*answer), "from the binary");
}

TEST(CheckAskpassProgram, OnlyAnAbsolutePathToAProgramNoOneElseCanChange) {
    TempDir dir;
    const std::string good = script(dir, "good", "echo pw");
    const std::string others = script(dir, "others", "echo pw", 0757);
    const std::string group = script(dir, "group", "echo pw", 0770);
    const std::string plain = script(dir, "plain", "echo pw", 0600);
    const std::string toGood = dir.file("link-to-good");
    const std::string toOthers = dir.file("link-to-others");
    std::filesystem::create_symlink(good, toGood);
    std::filesystem::create_symlink(others, toOthers);
    const std::string named = " that CUX_ASKPASS names";
    const struct {
        const char* why;
        std::string program;
        std::string result;  // the path that runs, or the error
        bool ok;
    } cases[] = {
        {"a program of ours", good, good, true},
        {"a link to it runs the program itself", toGood, good, true},
        {"relative", "askpass",
         "CUX_ASKPASS must name the password program by its absolute path, "
         "which \"askpass\" is not.",
         false},
        {"no name", "",
         "CUX_ASKPASS must name the password program by its absolute path, which "
         "\"\" is not.",
         false},
        {"missing", dir.file("missing"),
         "The password program " + dir.file("missing") + named +
             " cannot be used: No such file or directory.",
         false},
        {"a folder", dir.path(),
         "The password program " + dir.path() + named + " is not a regular file.", false},
        {"writable by others", others,
         "The password program " + others + named +
             " can be changed by other users.  Remove their write permission (for example with "
             "'chmod go-w').",
         false},
        {"writable by its group", group,
         "The password program " + group + named +
             " can be changed by other users.  Remove their write permission (for example with "
             "'chmod go-w').",
         false},
        {"a link to a program others can change", toOthers,
         "The password program " + toOthers + named + " (" + others +
             ") can be changed by other users.  Remove their write permission (for example with "
             "'chmod go-w').",
         false},
        {"not executable", plain, "The password program " + plain + named + " is not executable.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto checked = sdk::CheckAskpassProgram(c.program);
        ASSERT_EQ(checked.ok(), c.ok) << (checked ? checked->path : checked.error().text());
        EXPECT_EQ(checked ? checked->path : checked.error().text(), c.result);
    }
    // Another user's program, where this test may give one away.
    if (::geteuid() == 0) {
        const std::string theirs = script(dir, "theirs", "echo pw", 0755);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        auto checked = sdk::CheckAskpassProgram(theirs);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), "The password program " + theirs + named +
                                              " belongs to another user.  It must belong to you "
                                              "(or to root).");
    }
}

// Whoever can write a folder on the program's way can put another program in
// its place: every folder, from the root down, must be the user's or root's and
// writable by its owner only; a sticky folder (as /tmp) only around a file of
// the user's own. The path checked is the resolved one.
TEST(CheckAskpassProgram, EveryFolderOnItsWayIsOnlyTheUsersToChange) {
    TempDir dir;
    const auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string shared = folder("shared", 0770);
    const std::string open = folder("open", 0757);
    const std::string below = folder("open/below", 0700);
    const std::string sticky = folder("sticky", 01777);
    const std::string good = folder("good", 0700);
    const std::string inShared = script(dir, "shared/askpass", "echo pw");
    const std::string inBelow = script(dir, "open/below/askpass", "echo pw");
    const std::string inSticky = script(dir, "sticky/askpass", "echo pw");
    const std::string inGood = script(dir, "good/askpass", "echo pw");
    const std::string link = shared + "/link";
    std::filesystem::create_symlink(inGood, link);
    const std::string named = " that CUX_ASKPASS names";
    const std::string changeable =
        ", which other users can change.  Every folder on its path must be writable by its owner "
        "only (for example with 'chmod go-w').";
    const struct {
        const char* why;
        std::string program;
        std::string result;  // the path that runs, or the error
    } cases[] = {
        {"folders of the user's only", inGood, inGood},
        {"a folder its group can write", inShared,
         "The password program " + inShared + named + " is in the folder " + shared + changeable},
        {"a folder higher up that others can write", inBelow,
         "The password program " + inBelow + named + " is in the folder " + open + changeable},
        {"a sticky folder, around a file of the user's", inSticky, inSticky},
        {"a link in a folder others can write leads to the file that is checked", link, inGood},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto checked = sdk::CheckAskpassProgram(c.program);
        EXPECT_EQ(checked ? checked->path : checked.error().text(), c.result);
    }
    if (::geteuid() == 0) {
        const std::string theirs = folder("theirs", 0755);
        const std::string program = script(dir, "theirs/askpass", "echo pw");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        auto checked = sdk::CheckAskpassProgram(program);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(),
                  "The password program " + program + named + " is in the folder " + theirs +
                      ", which belongs to another user.  Every folder on its path must belong to "
                      "you (or to root).");
    }
}

// Answers from a list, counting the questions.
class ListedAnswers : public sdk::PasswordSource {
  public:
    explicit ListedAnswers(std::vector<std::string> answers) : m_answers(std::move(answers)) {}
    // The prompt is recorded before the answer is looked up, so the size of the list is the number
    // of this question: the third takes m_answers[2]. Failed questions are recorded too.
    sdk::Result<sdk::Secret> Ask(const std::string& prompt) override {
        prompts.push_back(prompt);
        if (prompts.size() > m_answers.size()) return sdk::Error("no answer left");
        return sdk::Secret::FromView(m_answers[prompts.size() - 1]);
    }
    unsigned NewPasswordRounds() const override { return 0; }
    std::vector<std::string> prompts;

  private:
    std::vector<std::string> m_answers;
};

TEST(PasswordSource, KeepsEachPasswordForTheRunUntilItIsForgotten) {
    // Answers are used up in the order of the questions actually asked. A call served from the
    // kept passwords takes none, so one question too many or too few would shift all later
    // answers.
    ListedAnswers source({"sig-one", "sig-two", "", "part-one", "sig-one-again"});
    auto first = source.SignatureKeyPassword("1.sigkey", "signature key 1\n");
    ASSERT_TRUE(first);
    auto second = source.SignatureKeyPassword("2.sigkey", "signature key 2\n");
    ASSERT_TRUE(second);
    auto again = source.SignatureKeyPassword("1.sigkey", "signature key 1\n");
    ASSERT_TRUE(again);
    // The outer star opens the Result, the inner one the password it refers to. The first answer
    // comes back although "sig-two" was handed out in between, and the password held in second is
    // still readable after the further call.
    EXPECT_EQ(text(**again), "sig-one");
    EXPECT_EQ(text(**second), "sig-two");

    // An empty key part password counts as none: the next use asks again.
    auto emptyPart = source.KeyPartPassword(1, "key file 1\n");
    ASSERT_TRUE(emptyPart);
    EXPECT_TRUE((*emptyPart)->empty());
    auto part = source.KeyPartPassword(1, "key file 1\n");
    ASSERT_TRUE(part);
    EXPECT_EQ(text(**part), "part-one");
    // The non-empty password is kept now, so this third use asks nothing; the list of prompts
    // below has "key file 1" just twice.
    ASSERT_TRUE(source.KeyPartPassword(1, "key file 1\n"));

    // After this the next request for the same file asks again and gets the fifth answer instead
    // of the kept "sig-one".
    source.ForgetSignatureKeyPassword("1.sigkey");
    auto asked = source.SignatureKeyPassword("1.sigkey", "signature key 1\n");
    ASSERT_TRUE(asked);
    EXPECT_EQ(text(**asked), "sig-one-again");
    EXPECT_EQ(source.prompts,
              (std::vector<std::string>{"signature key 1\n", "signature key 2\n", "key file 1\n",
                                        "key file 1\n", "signature key 1\n"}));
    // A failure to ask keeps nothing.
    EXPECT_FALSE(source.SignatureKeyPassword("3.sigkey", "signature key 3\n"));
    // Asked twice because a failure that was kept as an empty password would make the second call
    // succeed.
    EXPECT_FALSE(source.SignatureKeyPassword("3.sigkey", "signature key 3\n"));
}

}  // namespace
