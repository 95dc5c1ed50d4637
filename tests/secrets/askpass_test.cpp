// CUX_ASKPASS end to end: a key ceremony whose every secret comes from a small
// password program, with no terminal at all (standard input a pipe, no
// controlling terminal) and the answers that are not secret (KEYNUMs, names)
// on standard input; a cancel from the program; programs that are refused. The
// program itself searches every process's arguments and environment for the
// passwords before it answers.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// The last test puts kSigPassword unquoted into a shell script, so it must stay free of spaces and
// shell characters.
const std::string kSigPassword = "Askpass-Sig-Pw-7Qz";
const std::string kPartPasswords[] = {"Askpass-Part-1-Hn3", "Askpass-Part-2-Wd8"};
const std::string kPartValue = "3c1d2e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d";

// The prompt continues after this line break with the key's name, so the tests compare it as a
// prefix only.
const std::string kSigPrompt = "Enter the password for the signature key identified by:\n";

// Every record ends with `end`, and text after the last one is dropped: "a\n--\nb\n--\nc" split at
// "\n--\n" gives "a" and "b". `end` must not be empty, or the search would find it at the same
// place without end.
std::vector<std::string> splitRecords(const std::string& text, const std::string& end) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size()) {
        out.push_back(text.substr(from, at - from));
    }
    return out;
}

class Askpass : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        dir = tmp.file("askpass");
        fs::create_directories(dir);
        // A password program in a folder that others can write is refused, as the last test shows,
        // so the mode is set outright and does not depend on the umask.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        program = script("askpass", answering());
        // The patterns sit in a file because grep's own arguments are among those searched, and a
        // password passed there would count as a leak. No line may be empty: an empty pattern
        // matches everything.
        std::string needles = kSigPassword + "\n" + kPartValue + "\n";
        for (const std::string& pw : kPartPasswords) needles += pw + "\n";
        WriteFile(dir + "/needles", needles);
    }

    // Written with the answers in files of its own, as a password manager's
    // store: the prompt picks the entry.
    std::string answering() const {
        // $1 is the prompt. Each run logs it first, closed by a "--" line because a prompt can
        // span several lines, then searches, then answers. With -l grep writes only the names of
        // matching files, so leaks itself holds no password; -a makes it treat the NUL-separated
        // /proc entries as text. The second grep records the parent's process number only if that
        // environment could be read, which shows that an empty leaks file means something. Prompts
        // that no pattern names, such as those for an existing signature key, get the sig entry.
        return "d='" + dir +
               "'\n"
               "printf '%s\\n--\\n' \"$1\" >> \"$d/prompts\"\n"
               "# Every process's arguments and environment, this one's and cux's included.\n"
               "grep -a -l -F -f \"$d/needles\" /proc/[0-9]*/cmdline /proc/[0-9]*/environ "
               ">> \"$d/leaks\" 2>/dev/null\n"
               "# The search could read cux's own environment.\n"
               "grep -a -q -F CUX_ASKPASS= \"/proc/$PPID/environ\" && echo \"$PPID\" >> "
               "\"$d/searched\"\n"
               "case \"$1\" in\n"
               "  'Enter a password to protect'*|'Re-enter the password to confirm:') cat "
               "\"$d/new\" ;;\n"
               "  'Enter the key part value:') cat \"$d/value\" ;;\n"
               "  'Enter the password for key file 2') cat \"$d/part2\" ;;\n"
               "  'Enter the password for key file 1') cat \"$d/part1\" ;;\n"
               "  *) cat \"$d/sig\" ;;\n"
               "esac\n";
    }

    // `name` may include a folder, as "shared/askpass" does, and that folder must already exist.
    // Mode 0700 makes the program executable and closed to others until a test loosens it.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = dir + "/" + name;
        WriteFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        return path;
    }

    // cux with CUX_ASKPASS set, in a session of its own: no controlling
    // terminal, standard input a pipe holding `input`.
    ProcessResult run(const std::vector<std::string>& args, const std::string& input,
                      const std::string& askpass) {
        testing_support::ProcessOptions o = cuxOptions(input);
        o.env["CUX_ASKPASS"] = askpass;
        std::vector<std::string> argv;
        // With --wait setsid stays until cux ends and returns its exit status even if it had to
        // fork; the tests check that status. Where setsid is not installed, cux starts directly
        // and stays in the test's own session.
        if (fs::exists("/usr/bin/setsid")) argv = {"/usr/bin/setsid", "--wait"};
        argv.push_back(testing_support::BinaryPath("cux"));
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = testing_support::RunProcess(argv, o);
        printed += r.out + r.err;
        return r;
    }
    // A step of the ceremony, which must succeed.
    void step(const std::vector<std::string>& args, const std::string& input) {
        const ProcessResult r = run(args, input, program);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
        // Standard error must be empty as well, so a warning fails the step even when the command
        // reports OK.
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_NE(r.out.find("OK"), std::string::npos) << args[0] << ": " << r.out;
    }
    // The prompts the program was given since the last call.
    std::vector<std::string> prompts() {
        // Removing the file makes each call cover only the runs since the one before, so an
        // unexpected prompt in between shows up in the next comparison. If there is no file,
        // nothing was asked.
        const std::string path = dir + "/prompts";
        if (!fs::exists(path)) return {};
        auto out = splitRecords(ReadFile(path), "\n--\n");
        fs::remove(path);
        return out;
    }
    // `entry` is one of the file names the script reads. The ceremony writes "new" again between
    // the key parts to give each part its own password.
    void answer(const std::string& entry, const std::string& value) const {
        WriteFile(dir + "/" + entry, value + "\n");
    }

    // `printed` gathers both output streams of every run() call, for the checks at the end of the
    // ceremony.
    std::string dir, program, printed;
};

TEST_F(Askpass, AKeyCeremonyTakesEverySecretFromTheProgramAndNoneTravelsInArgumentsOrEnvironment) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    // "new" answers both prompts of sigkey-add, and "sig" answers later prompts for that key, so
    // the two must hold the same password.
    answer("sig", kSigPassword);
    answer("new", kSigPassword);
    step({"sigkey-add"}, "admin one\n");
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Enter a password to protect the signature key:",
                                                   "Re-enter the password to confirm:"}));
    step({"sigkey-sel"}, "1\n");
    EXPECT_EQ(prompts(), std::vector<std::string>{"Enter the password for KEYNUM 1:"});
    ASSERT_EQ(run({"cryptounits"}, "", program).exitStatus, 0);
    step({"cryptounit-add"}, "1 2\n");
    step({"cryptounit-admin-add"}, "1\n");
    // This covers three commands since the last call: listing and adding the units must have asked
    // for nothing.
    EXPECT_EQ(prompts(), std::vector<std::string>{
                             "Enter the password for the administrator signature key file:"});

    // Out of imprint mode: a command signed by the new administrator.
    step({"cryptounit-thrhld-set"}, "1\n1\n");
    const auto signing = prompts();
    ASSERT_EQ(signing.size(), 1u);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(signing[0].rfind(kSigPrompt + "admin one (", 0), 0u) << signing[0];
    EXPECT_EQ(Attr(1, kSigThr), 1u);
    EXPECT_EQ(Attr(2, kSigThr), 1u);

    answer("value", kPartValue);
    answer("new", kPartPasswords[0]);
    step({"mk-add", "--value"}, "part one\n");
    answer("new", kPartPasswords[1]);
    step({"mk-add", "--random"}, "part two\n");
    EXPECT_EQ(prompts(),
              (std::vector<std::string>{
                  "Enter the key part value:", "Enter a password to protect the key part:",
                  "Re-enter the password to confirm:", "Enter a password to protect the key part:",
                  "Re-enter the password to confirm:"}));
    // From here on, a prompt for a new password or a part value would make cat fail, and the
    // script's non-zero status would cancel the load.
    fs::remove(dir + "/new");
    fs::remove(dir + "/value");

    // Two units, each part's password asked once.
    answer("part1", kPartPasswords[0]);
    answer("part2", kPartPasswords[1]);
    // The result is dropped on purpose, so that the count below is of this load's requests alone.
    NewRequests();
    step({"cryptounit-mk-load"}, "1 2\n");
    const auto load = prompts();
    ASSERT_EQ(load.size(), 3u);
    EXPECT_EQ(load[0].rfind(kSigPrompt, 0), 0u) << load[0];
    EXPECT_EQ(load[1], "Enter the password for key file 1");
    EXPECT_EQ(load[2], "Enter the password for key file 2");
    // Two imports in total for two units and two parts; one for each pair would be four.
    EXPECT_EQ(OfKind(NewRequests(), "command:import").size(), 2u);
    EXPECT_NE(printed.find("Full Uncommitted"), std::string::npos);

    // No secret question reached the terminal; the others did.
    EXPECT_EQ(printed.find("Enter the password"), std::string::npos);
    EXPECT_EQ(printed.find("Enter a password"), std::string::npos);
    // This question must be present, or the two checks above could pass merely because no output
    // was captured.
    EXPECT_NE(printed.find("Enter the KEYNUM values of the master key parts"), std::string::npos);
    for (const std::string& secret :
         {kSigPassword, kPartPasswords[0], kPartPasswords[1], kPartValue}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
    }
    // Searched before each of the 13 answers, and found nowhere.
    const auto searched = splitRecords(ReadFile(dir + "/searched"), "\n");
    EXPECT_EQ(searched.size(), 13u);
    // The shell's redirection creates leaks even when grep finds nothing, so only a file with
    // content is a failure.
    EXPECT_FALSE(fs::exists(dir + "/leaks") && !ReadFile(dir + "/leaks").empty())
        << "passwords in: " << ReadFile(dir + "/leaks");
}

TEST_F(Askpass, ACancelStopsTheCommandWithStatus2AndNothingIsSentAfterIt) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    ListAndSelect("1 2");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({1, 2}, {{alice, "alice"}});
    SetThresholds({1, 2}, 1, 1);
    SelectKeys({alice});
    const std::string pw = std::string(kPassword) + "\n";
    // These parts are made through cux() with the passwords on standard input, so the password
    // program plays no role until the load.
    for (const char* desc : {"part one\n", "part two\n"}) {
        const auto r = cux({"mk-add", "--random"}, desc + pw + pw);
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
    }
    answer("sig", kPassword);  // every key and part of this test shares it
    // It refuses two prompts and answers all others from sig, so the load gets past the signature
    // key and part 1 before it is cancelled.
    const std::string cancelling = script("cancelling",
                                          "case \"$1\" in\n"
                                          "  'Enter the password for key file 2') exit 1 ;;\n"
                                          "  'Enter a password to protect'*) exit 1 ;;\n"
                                          "esac\n"
                                          "cat '" +
                                              dir + "/sig'\n");
    // Status 1 is the program's own; cux itself ends with 2.
    const std::string cancelled = "The password program " + cancelling +
                                  " that CUX_ASKPASS names ended with exit status 1: the command "
                                  "is cancelled.\n";

    // The importer key of the first unit was made and part 1 opened; part 2 is
    // never asked for, and no import goes out.
    NewRequests();
    const ProcessResult load = run({"cryptounit-mk-load"}, "1 2\n", cancelling);
    EXPECT_EQ(load.exitStatus, 2);
    EXPECT_EQ(load.err, cancelled);
    EXPECT_EQ(load.out.find("OK"), std::string::npos) << load.out;
    const auto sent = NewRequests();
    // Must be an ASSERT, since sent.back() below needs at least one request.
    ASSERT_FALSE(sent.empty());
    // Two units were selected but only one importer key was made, so work on the second unit had
    // not begun.
    EXPECT_EQ(OfKind(sent, "command:gen-importer").size(), 1u);
    EXPECT_TRUE(OfKind(sent, "command:import").empty());
    // The last request is a query, so no command followed the cancel.
    EXPECT_EQ(sent.back().value("kind", ""), "query:attributes");

    // A new password: nothing is written.
    const auto before = SigKeyFiles();
    // The first prompt of sigkey-add already matches the refused prefix, so the cancel comes
    // before any password is given.
    const ProcessResult add = run({"sigkey-add"}, "bob\n", cancelling);
    EXPECT_EQ(add.exitStatus, 2);
    EXPECT_EQ(add.err, cancelled);
    EXPECT_EQ(SigKeyFiles(), before);
}

TEST_F(Askpass, AProgramThatIsRelativeMissingOrThatOthersCanChangeIsRefused) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    // This program and the one in the shared folder would give a usable password if run, so
    // wrongly accepting either would let sigkey-add write a key file and fail the check below.
    const std::string writable = script("writable", "echo " + kSigPassword + "\n");
    fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
    fs::create_directories(dir + "/shared");
    fs::permissions(dir + "/shared", fs::perms::owner_all | fs::perms::group_all,
                    fs::perm_options::replace);
    // The file itself has mode 0700, so only its folder's group write permission can be the reason
    // for the refusal.
    const std::string inShared = script("shared/askpass", "echo " + kSigPassword + "\n");
    const struct {
        const char* why;
        std::string program;
        std::string says;
    } cases[] = {
        {"relative", "askpass",
         "CUX_ASKPASS must name the password program by its absolute path, which \"askpass\" is "
         "not."},
        {"missing", dir + "/missing",
         "The password program " + dir +
             "/missing that CUX_ASKPASS names cannot be used: No such file or directory."},
        {"writable by others", writable,
         "The password program " + writable +
             " that CUX_ASKPASS names can be changed by other users.  Remove their write "
             "permission (for example with 'chmod go-w')."},
        {"in a folder its group can write", inShared,
         "The password program " + inShared + " that CUX_ASKPASS names is in the folder " + dir +
             "/shared, which other users can change.  Every folder on its path must be writable "
             "by its owner only (for example with 'chmod go-w')."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ProcessResult r = run({"sigkey-add"}, "admin\n", c.program);
        // A refused program counts as a reported failure with exit status 0, unlike a cancel,
        // which gives 2.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "FAILED\n" + c.says + "\n\n");
        EXPECT_TRUE(SigKeyFiles().empty());
    }
}

}  // namespace
