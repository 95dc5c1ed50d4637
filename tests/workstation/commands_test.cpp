// The workstation commands run in-process on a scripted terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxtool/dispatch.h"
#include "sdk/configuration.h"
#include "support/testing.h"

namespace {

using testing_support::Contains;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Plain text: colour is decided once, at first use, which is after this.
const bool kNoColour = (::setenv("NUBIRA_COLOR", "false", 1), true);

// The two streams are kept apart because the tests expect lists and prompts in out and the FAILED
// endings in err.
struct Outcome {
    std::string out, err;
};

// Handlers are not passed a folder; they find it through CUXTOOLFILES. GoogleTest builds a new
// fixture for each test, so each one starts with its own empty folder and whatever files it writes
// there itself.
class Workstation : public ::testing::Test {
  protected:
    // The variable is set again for each test because it would otherwise still name the folder of
    // an earlier test, or one that a test chose itself. Naming kNoColour only marks it as used;
    // its work is done when it is initialized.
    void SetUp() override {
        (void)kNoColour;
        ::setenv("CUXTOOLFILES", dir.path().c_str(), 1);
    }
    // The handler on a scripted terminal, its ending shown as the dispatch shows it.
    Outcome run(cuxtool::Handler cmd, cuxfuncs::Args args, const std::string& input = "") {
        // Each line of the input answers one prompt, in order. When the lines run out the handler
        // meets the end of input, so the default empty input suits commands that ask nothing.
        testing_support::ScriptedInput in(input);
        // The order of these locals matters: ui uses the input's descriptor and both writers, and
        // secrets uses ui. Locals are destroyed in reverse, so each outlives its user.
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        sdk::TerminalPasswords secrets(ui);
        // The workstation commands never read the host configuration.
        sdk::CorePluginContext ctx(
            std::make_unique<sdk::CoreConfig>(hostDir.path(),
                                              [](const sdk::Error& e) { FAIL() << e.text(); }),
            "cux");
        (void)cuxtool::ShowEnding(ui, cmd(sdk::CommandRun{ctx}, ui, secrets, args));
        return {out.str(), err.str()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100600
    // becomes 0600. A file that cannot be examined gives 0, so a missing file fails a comparison
    // with 0600.
    mode_t modeOf(const std::string& name) const {
        struct stat st {};
        return ::stat(dir.file(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // A file that passes the listing rules; its key does not open.
    void fakeSigkey(const std::string& file, const std::string& name) {
        // The identifier is 64 times 'c', which is why the tests look for thirty of them followed
        // by "..." in the output.
        const common::KeyFileFields f{{"name", name},
                                      {"ski", std::string(64, 'c')},
                                      {"seaSalt", std::string(64, '0')},
                                      {"enckey", std::string(514, 'e')}};
        WriteFile(dir.file(file), *common::EncodeKeyFileFields(f));
    }
    // Needed where a command checks the password, as sigkey-sel does; the fake file is enough for
    // listing and deleting.
    void realSigkey(const std::string& file, const std::string& name, const char* password) {
        WriteFile(dir.file(file),
                  *common::NewP521SigKeyFile(name, sdk::Secret::FromView(password)));
    }
    TempDir dir;
    // Only backs the CoreConfig that the command context needs; the key files live in the other
    // folder.
    TempDir hostDir;
};

TEST_F(Workstation, SigkeyAddRetriesThenWritesAnOwnerOnlyKeyFile) {
    const std::string thirtyOne(31, 'n');
    const std::string thirty(30, 'n');
    // The answers in turn: a blank name, one of 31 characters, one of 30 that is accepted, a
    // password of 5 characters, a pair that differs, and a pair that matches. Adding or removing a
    // line shifts every later answer to the wrong prompt.
    const Outcome r = run(cuxfuncs::Skeyadd, {"sigkey-add"},
                          "   \n" + thirtyOne + "\n" + thirty + "\n" +
                              "short\nSecret-1\nSecret-2\nSecret-9x\nSecret-9x\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out,
                         "You must enter an administrator name.  Administrator names can be up "
                         "to 30 characters long.\n\n"));
    EXPECT_TRUE(Contains(r.out, "Administrator names are limited to 30 characters.\n\n"));
    EXPECT_TRUE(Contains(r.out, "Passwords must be at least 8 characters long.\n"));
    // After a mismatch the first password is asked again, not just its repetition. The line break
    // straight after "> " shows that the typed password is not echoed.
    EXPECT_TRUE(Contains(r.out,
                         "Passwords did not match.  Try again.\n"
                         "Enter a password to protect the signature key:\n> \n"));
    EXPECT_TRUE(Contains(r.out,
                         "OK\nA signature key was created.\nThe available signature keys on "
                         "this workstation are:\n"));
    EXPECT_TRUE(Contains(r.out, "No KEYNUM are selected as current signature keys."));
    // The three longer passwords all begin with this text, so one search covers the rejected pair
    // and the accepted one.
    EXPECT_FALSE(Contains(r.out, "Secret-"));
    ASSERT_TRUE(exists("1.sigkey"));
    EXPECT_EQ(modeOf("1.sigkey"), 0600u);
    EXPECT_EQ(ReadFile(dir.file("SIGKEYS")), R"({"1":"1.sigkey"})");

    // A separate Python process gets the file and the accepted password, so the result does not
    // rest on the C++ reader alone.
    const auto py = testing_support::RunProcess(
        {"/usr/bin/python3", testing_support::SourcePath("tests/workstation/open_sigkey.py"),
         dir.file("1.sigkey"), "Secret-9x"});
    EXPECT_EQ(py.out, "ok\n") << py.err;
    auto fields = common::ReadKeyFileFields(dir.file("1.sigkey"));
    ASSERT_TRUE(fields.ok());
    // The stored name must be the third answer, not one of the two refused before it.
    EXPECT_EQ(fields->at("name"), thirty);
}

TEST_F(Workstation, SigkeyAddStopsAtTheEndOfInput) {
    // "password" has exactly the 8 characters required, so it is accepted and the input ends where
    // the repetition is asked. No file may be left behind at that point.
    const Outcome r = run(cuxfuncs::Skeyadd, {"sigkey-add"}, "admin\npassword\n");
    EXPECT_TRUE(Contains(r.err, "FAILED\nCould not read from input: "));
    EXPECT_FALSE(exists("1.sigkey"));
}

// File names are ordered as text, not as numbers: "10.sigkey" comes before "2.sigkey" because '1'
// sorts before '2'. KEYNUM 1, 2 and 3 therefore stand for 1.sigkey, 10.sigkey and 2.sigkey.
TEST_F(Workstation, ListingOrdersByFileNameAndWarnsAboutBadFiles) {
    fakeSigkey("1.sigkey", "one");
    fakeSigkey("2.sigkey", "two");
    fakeSigkey("10.sigkey", "ten");
    fakeSigkey("3.sigkey", std::string(31, 'x'));  // name too long
    WriteFile(dir.file("4.sigkey"), "not json");
    // SELECTED is keyed by file name, not by KEYNUM, and an entry set to false does not count.
    // Only 10.sigkey is chosen here, which the listing reports as KEYNUM 2.
    WriteFile(dir.file("SELECTED"), R"({"10.sigkey":true,"2.sigkey":false})");

    Outcome r = run(cuxfuncs::Skeylist, {"sigkeys"});
    EXPECT_EQ(ReadFile(dir.file("SIGKEYS")), R"({"1":"1.sigkey","2":"10.sigkey","3":"2.sigkey"})");
    EXPECT_TRUE(
        Contains(r.out, "3.sigkey does not have the correct format for a signature key.\n"));
    EXPECT_TRUE(
        Contains(r.out, "4.sigkey does not have the correct format for a signature key.\n"));
    EXPECT_TRUE(Contains(r.out, std::string(30, 'c') + "...   \n"));
    EXPECT_LT(r.out.find("one"), r.out.find("ten"));
    EXPECT_LT(r.out.find("ten"), r.out.find("two"));
    EXPECT_TRUE(Contains(r.out, "\nKEYNUM 2 is selected as the current signature key.\n"));

    // The entry without a file is passed over. The other two, 1.sigkey and 2.sigkey, are reported
    // under their listed numbers, 1 and 3.
    WriteFile(dir.file("SELECTED"), R"({"1.sigkey":true,"2.sigkey":true,"gone.sigkey":true})");
    r = run(cuxfuncs::Skeylist, {"sigkeys"});
    EXPECT_TRUE(Contains(r.out, "\nKEYNUM 1, 3 are selected as the current signature keys.\n"));

    // A SELECTED that does not parse is deleted; the keys and their files stay.
    WriteFile(dir.file("SELECTED"), R"({"1.sigkey":"yes"})");
    r = run(cuxfuncs::Skeylist, {"sigkeys"});
    EXPECT_TRUE(Contains(r.out, "\nNo KEYNUM are selected as current signature keys.\n"));
    EXPECT_FALSE(exists("SELECTED"));
    EXPECT_TRUE(exists("3.sigkey"));

    // Silent about bad files when another command lists.
    r = run(cuxfuncs::Skeyrm, {"sigkey-rm"}, "9\n");
    EXPECT_FALSE(Contains(r.out, "does not have the correct format"));
    // The three valid files have the numbers 1 to 3, so 9 is unknown and the command ends before
    // asking for confirmation.
    EXPECT_EQ(r.err, "FAILED\nThe specified KEYNUM was not found.\n\n");
}

// With no key files the listing stops before it touches SIGKEYS or SELECTED. The SELECTED here is
// broken JSON and would be deleted if there were a key to list, as the test above shows.
TEST_F(Workstation, NothingListedLeavesBookkeepingAlone) {
    WriteFile(dir.file("SELECTED"), "{");
    const Outcome r = run(cuxfuncs::Skeylist, {"sigkeys"});
    EXPECT_EQ(r.out,
              "No files containing a signature key were found.\n\nTo create a file containing a "
              "signature key, use the 'nubira cux sigkey-add' command.\n");
    EXPECT_FALSE(exists("SIGKEYS"));
    EXPECT_TRUE(exists("SELECTED"));
}

// The number is what stands before the first dot, so "2.old.sigkey" uses up 2 and the next is 3. A
// name without a number and a file with the other suffix do not count, so 2 stays free in the last
// row.
TEST_F(Workstation, NextFileNumberFillsTheFirstGap) {
    const struct {
        std::vector<std::string> present;
        const char* next;
    } cases[] = {
        {{}, "1"},
        {{"1.sigkey", "3.sigkey"}, "2"},
        {{"1.sigkey", "2.sigkey"}, "3"},
        {{"2.sigkey", "3.sigkey"}, "1"},
        {{"1.sigkey", "2.old.sigkey"}, "3"},
        {{"1.sigkey", "x.sigkey", "2.mkpart"}, "2"},
    };
    for (const auto& c : cases) {
        // Each row gets its own folder, or the files of earlier rows would fill the gaps. The
        // variable has to be changed before the two calls below, since neither is given a folder.
        TempDir d;
        ::setenv("CUXTOOLFILES", d.path().c_str(), 1);
        ASSERT_TRUE(common::CheckSubdir().ok());
        // The files are empty: only their names decide the next number.
        for (const auto& f : c.present) WriteFile(d.file(f), "");
        auto next = common::find_fn_sigkey();
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(*next, c.next);
    }
}

// The steps share one folder and build on each other. The duplicate step selects 2.sigkey, and the
// wrong-password step then expects that selection unchanged even though the first password was
// right. Reordering the steps changes what SELECTED should hold.
TEST_F(Workstation, SigkeySelChoosesAllOrNothing) {
    realSigkey("1.sigkey", "alice", "alice-pw");
    realSigkey("2.sigkey", "bob", "bob-pass");
    // "2 2" asks for one password and reports KEYNUM 2 once. "02 +1" is read as the numbers 2 and
    // 1, and the passwords are asked in KEYNUM order, so alice's comes first although her key was
    // typed last.
    const struct {
        const char* why;
        std::string input;
        std::string err;       // empty: success
        std::string said;      // success message
        std::string selected;  // SELECTED afterwards ("" when absent)
    } steps[] = {
        {"bad piece", "2  2 x\n", "Invalid KEYNUM.  'x' is not a valid KEYNUM.", "", ""},
        {"unknown", "3\n", "KEYNUM 3 is not a valid KEYNUM.", "", ""},
        {"nothing", "   \n", "No KEYNUM values entered.", "", ""},
        {"duplicate", "2 2\nbob-pass\n", "", "KEYNUM 2 has been made the current signature key.",
         R"({"2.sigkey":true})"},
        {"one wrong password", "1 2\nalice-pw\nbob-wrong\n", "Invalid password.", "",
         R"({"2.sigkey":true})"},
        {"both", "02 +1\nalice-pw\nbob-pass\n", "",
         "KEYNUM 1, 2 have been made the current signature keys.",
         R"({"1.sigkey":true,"2.sigkey":true})"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.why);
        const Outcome r = run(cuxfuncs::Skeysel, {"sigkey-sel"}, s.input);
        if (s.err.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(Contains(r.out, "OK\n" + s.said + "\n")) << r.out;
        } else {
            EXPECT_EQ(r.err, "FAILED\n" + s.err + "\n\n");
        }
        // A missing file reads as empty text, so the first three steps also prove that a refused
        // choice creates no SELECTED.
        EXPECT_EQ(exists("SELECTED") ? ReadFile(dir.file("SELECTED")) : "", s.selected);
    }
    EXPECT_FALSE(Contains(run(cuxfuncs::Skeysel, {"sigkey-sel"}, "1\nalice-pw\n").out, "alice-pw"));
}

TEST_F(Workstation, SigkeyRmUpdatesThenDeletesSelected) {
    fakeSigkey("1.sigkey", "one");
    fakeSigkey("2.sigkey", "two");
    WriteFile(dir.file("SELECTED"), R"({"1.sigkey":true,"2.sigkey":true})");

    // "01" is not accepted for KEYNUM 1 here, although sigkey-sel takes "02" for 2.
    Outcome r = run(cuxfuncs::Skeyrm, {"sigkey-rm"}, "01\n");
    EXPECT_EQ(r.err, "FAILED\nThe specified KEYNUM was not found.\n\n");
    // Only a lower-case "y" has been seen to delete; the capital letter cancels and leaves the
    // file in place.
    r = run(cuxfuncs::Skeyrm, {"sigkey-rm"}, "1\nY\n");
    EXPECT_TRUE(
        Contains(r.out, "NAME: one\nSUBJECT KEY IDENTIFIER: " + std::string(30, 'c') + "...\n"));
    EXPECT_TRUE(Contains(r.out, "Delete canceled by user.\n"));
    EXPECT_TRUE(exists("1.sigkey"));

    r = run(cuxfuncs::Skeyrm, {"sigkey-rm"}, "1\ny\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "OK\nThe signature key was deleted.\n"));
    EXPECT_FALSE(exists("1.sigkey"));
    // Deleting 1.sigkey renumbers the rest, so 2.sigkey becomes KEYNUM 1. Its selection survives
    // because SELECTED names files, and the listing now reports it under the new number.
    EXPECT_EQ(ReadFile(dir.file("SELECTED")), R"({"2.sigkey":true})");
    EXPECT_EQ(ReadFile(dir.file("SIGKEYS")), R"({"1":"2.sigkey"})");
    EXPECT_TRUE(Contains(r.out, "KEYNUM 1 is selected as the current signature key."));

    // The same answer as before now means 2.sigkey. Since that was the last selected key, SELECTED
    // is removed rather than left as an empty object.
    r = run(cuxfuncs::Skeyrm, {"sigkey-rm"}, "1\ny\n");
    EXPECT_FALSE(exists("SELECTED"));
    EXPECT_TRUE(Contains(r.out, "No files containing a signature key were found."));
}

TEST_F(Workstation, NumberingFilesNeverNameFilesOutsideTheFolder) {
    WriteFile(dir.file("SIGKEYS"),
              R"({"1":"/tmp/x.sigkey","2":"../x.sigkey","3":"3.sigkey","4":"SELECTED"})");
    auto map = common::ReadKeynumFile(dir.file("SIGKEYS"), common::kSigKeySuffix);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(*map, (common::KeynumMap{{"3", "3.sigkey"}}));
}

TEST_F(Workstation, MkAddValueInEitherCaseGivesTheSameVp) {
    const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper = lower;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // SHA-256 of 01 || the 32 bytes, computed independently.
    const std::string vp = "2dbfb11e9dc94e5517a4786c0eb7483dda71efcd3b5013f151676fb7a52841cb";

    // The answers are the value, a description of 31 characters that is refused, one of 30 that is
    // accepted, and the password twice.
    Outcome r = run(cuxfuncs::Mkadd, {"mk-add", "--value"},
                    upper + "\n" + std::string(31, 'd') + "\n" + std::string(30, 'd') +
                        "\nkeypart1\nkeypart1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "Key part descriptions are limited to 30 characters.\n\n"));
    EXPECT_TRUE(Contains(r.out, "OK\nA key part was created.\n"));
    EXPECT_FALSE(Contains(r.out, lower) || Contains(r.out, upper));
    // The blank line is the description. Unlike an administrator name it may be empty, and it is
    // stored as an empty string.
    r = run(cuxfuncs::Mkadd, {"mk-add", "--value"}, lower + "\n\nkeypart2\nkeypart2\n");
    EXPECT_EQ(r.err, "");

    for (const char* f : {"1.mkpart", "2.mkpart"}) {
        SCOPED_TRACE(f);
        auto fields = common::ReadKeyFileFields(dir.file(f));
        ASSERT_TRUE(fields.ok());
        // Both files must hold the same pattern although their descriptions, passwords and the
        // case of the typed digits differ: it depends on the 32 bytes alone.
        EXPECT_EQ(fields->at("vp"), vp);
        EXPECT_EQ(fields->at("enckey").size(), 120u);
        EXPECT_EQ(modeOf(f), 0600u);
    }
    EXPECT_EQ(common::ReadKeyFileFields(dir.file("2.mkpart"))->at("desc"), "");
    // The text of the file must begin with the description member, whatever its value.
    EXPECT_EQ(ReadFile(dir.file("1.mkpart")).rfind(R"({"desc":")", 0), 0u);
    // Two rows per key part: the pattern split 32 + 32.
    EXPECT_TRUE(Contains(r.out, vp.substr(0, 32) + "   \n"));
    EXPECT_TRUE(Contains(r.out, vp.substr(32) + "   \n"));
}

TEST_F(Workstation, MkAddRefusesBadValuesAndArguments) {
    const std::string ok64(64, 'a');
    // One digit too few, one too many, and 64 characters with a "g" at index 40. The last is 40 +
    // 1 + 23 characters long, so only the character itself is wrong.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), ok64.substr(0, 40) + "g" + ok64.substr(41)}) {
        const Outcome r = run(cuxfuncs::Mkadd, {"mk-add", "--value"}, bad + "\n");
        // The whole output is compared, which shows that a bad value ends the command instead of
        // being asked again as a long description is.
        EXPECT_EQ(r.out,
                  "Enter the key part value:\n> \nInvalid key part.  The key part must be "
                  "entered as 64 hexadecimal characters.\n");
    }
    // No option, both options, and an option in the wrong case. The output must start with the
    // usage message, so nothing is prompted for first.
    for (const cuxfuncs::Args& args :
         {cuxfuncs::Args{"mk-add"}, cuxfuncs::Args{"mk-add", "--random", "--value"},
          cuxfuncs::Args{"mk-add", "--Random"}}) {
        const Outcome r = run(cuxfuncs::Mkadd, args);
        EXPECT_EQ(r.out.rfind("Incorrect Usage.\n\n", 0), 0u);
    }
    // Covers all six refusals above: none of them may have left a key part file.
    EXPECT_TRUE(common::ListFilesWithSuffix(".mkpart")->empty());
}

TEST_F(Workstation, MkListAndRm) {
    // With --random no value is asked for, so the first answer is the description. These two files
    // are the ground for the steps below, hence the assertions that stop the test.
    Outcome r = run(cuxfuncs::Mkadd, {"mk-add", "--random"}, "first\nkeypart1\nkeypart1\n");
    ASSERT_EQ(r.err, "");
    r = run(cuxfuncs::Mkadd, {"mk-add", "--random"}, "second\nkeypart1\nkeypart1\n");
    ASSERT_EQ(r.err, "");
    // Makes a damaged copy of a good file by cutting its enckey to 118 characters, where the test
    // of typed values expects 120. The other members stay valid, so the length alone must get it
    // refused.
    auto f = *common::ReadKeyFileFields(dir.file("1.mkpart"));
    f["enckey"] = f["enckey"].substr(0, 118);
    WriteFile(dir.file("3.mkpart"), *common::EncodeKeyFileFields(f));

    r = run(cuxfuncs::Mklist, {"mks"});
    EXPECT_TRUE(
        Contains(r.out, "3.mkpart does not have the correct format for an QX40 master key part."));
    // The refused file gets no number, though it stays in the folder.
    EXPECT_EQ(ReadFile(dir.file("MKPARTS")), R"({"1":"1.mkpart","2":"2.mkpart"})");

    r = run(cuxfuncs::Mkrm, {"mk-rm"}, "7\n");
    EXPECT_EQ(r.err, "FAILED\nThe specified KEYNUM was not found.\n\n");
    EXPECT_TRUE(Contains(r.out, "The available QX40 master key parts on this workstation are:\n"));

    // "yes" does not count as "y", so the deletion is canceled and KEYNUM 1 still names the same
    // file in the next step.
    r = run(cuxfuncs::Mkrm, {"mk-rm"}, "1\nyes\n");
    EXPECT_TRUE(Contains(r.out, "DESCRIPTION: first\n"));
    EXPECT_TRUE(Contains(r.out, "Delete canceled by user.\n"));
    r = run(cuxfuncs::Mkrm, {"mk-rm"}, "1\ny\n");
    EXPECT_TRUE(Contains(r.out, "OK\nThe key part was deleted.\n"));
    EXPECT_FALSE(exists("1.mkpart"));
    // The remaining part moves up to KEYNUM 1 but keeps its file name, the same renumbering as for
    // signature keys.
    EXPECT_EQ(ReadFile(dir.file("MKPARTS")), R"({"1":"2.mkpart"})");
}

}  // namespace
