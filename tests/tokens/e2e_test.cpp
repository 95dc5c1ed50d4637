// Keys held on a SoftHSM token, end to end against cux-sim: registered with
// sigkey-add --pkcs11 (an existing P-521 key, an RSA-2048 key, one made with
// --generate), installed as administrators, signing the threshold change
// beside a key file, the master key load and its commit; the crypto units
// accept every signature, the journal records the token key's URI and
// cux-journal verify checks its signatures. Every secret comes from a password
// program that searches every process's arguments and environment for the PIN
// and the password before it answers. Then the refusals, as a table.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/simunits.h"
#include "support/softhsm.h"

namespace {

using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The password program searches every process on the computer, and the other
// tests here hand their PINs to the token tools as arguments: this process's
// PIN is its own.
const std::string kPin = "Token-Pin-73q-" + std::to_string(getpid());
const std::string kFilePassword = "File-Pw-5Zt9";
const std::string kLabel = "Admin card";
// Only the start of the prompt: pinPrompts() adds the serial number and the closing "):". The
// password program in SetUp recognises a PIN prompt by its first words, so a change of wording
// must be made there as well.
const std::string kPinPrompt = "Enter the PIN of the token \"Admin card\" (serial ";

// A missing file reads as empty text, which the parser refuses with an exception, so the test
// fails rather than comparing empty values.
json keyFile(const std::string& path) {
    return json::parse(ReadFile(path));
}

// Runs cux against simulated units with a token and a password program of its own. Commands sent
// through `run` share one journal and add their output to `printed`, so the checks at the end of a
// ceremony cover its whole course.
class TokenCeremony : public testing_support::SimUnits {
  protected:
    void SetUp() override {
        // A fatal assertion: without the tools there is no token to initialise, and the
        // constructor has already said which one is missing.
        ASSERT_TRUE(hsm.ready);
        serial = hsm.InitToken(kLabel, kPin);
        dir = tmp.file("askpass");
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        // One secret per line, as grep -f expects. Handing grep a file keeps the secrets out of
        // its own arguments, where the search would find them and report itself.
        WriteFile(dir + "/needles", kPin + "\n" + kFilePassword + "\n");
        WriteFile(dir + "/pin", kPin + "\n");
        WriteFile(dir + "/pw", kFilePassword + "\n");
        program = dir + "/askpass";
        // The program gets the prompt as its first argument. It appends the prompt and a "--" line
        // to `prompts`, writes the names of the /proc files that hold a secret to `leaks`, adds a
        // line to `searched`, and only then prints the answer. The secrets come from files through
        // cat, so they never stand in an argument here either. A prompt that does not start like a
        // PIN prompt gets the file password.
        WriteFile(program,
                  "#!/bin/sh\nd='" + dir +
                      "'\n"
                      "printf '%s\\n--\\n' \"$1\" >> \"$d/prompts\"\n"
                      "grep -a -l -F -f \"$d/needles\" /proc/[0-9]*/cmdline /proc/[0-9]*/environ "
                      ">> \"$d/leaks\" 2>/dev/null\n"
                      "echo x >> \"$d/searched\"\n"
                      "case \"$1\" in\n"
                      "  'Enter the PIN of the token'*) cat \"$d/pin\" ;;\n"
                      "  *) cat \"$d/pw\" ;;\n"
                      "esac\n");
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& input) {
        testing_support::ProcessOptions o = cuxOptions(input);
        o.env["CUX_ASKPASS"] = program;
        o.env["CUX_JOURNAL"] = tmp.file("ceremony.journal");
        // Applied after the base options, so the test's own token configuration and module win
        // over whatever stood there.
        for (const auto& [k, v] : hsm.env()) o.env[k] = v;
        auto r = cuxWith(args, o);
        printed += r.out + r.err;
        return r;
    }
    // The exit status alone proves little: a command that is refused also exits with 0 and writes
    // FAILED to its error output, as the refusal table below shows. Hence the demand for an empty
    // error output and an "OK".
    void step(const std::vector<std::string>& args, const std::string& input) {
        const ProcessResult r = run(args, input);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_NE(r.out.find("OK"), std::string::npos) << args[0] << ": " << r.out;
    }
    // The prompts the password program was given since the last call.
    std::vector<std::string> prompts() {
        const std::string path = dir + "/prompts";
        std::vector<std::string> out;
        if (!fs::exists(path)) return out;
        const std::string text = ReadFile(path);
        // The separator is four characters long. For "A\n--\nB\n--\n" the first match is at 1,
        // giving "A", and the search resumes at 5; the next is at 6, giving "B". A prompt may
        // therefore span several lines.
        for (std::size_t from = 0, at; (at = text.find("\n--\n", from)) != std::string::npos;
             from = at + 4) {
            out.push_back(text.substr(from, at - from));
        }
        // Removing the file is what makes the next call start afresh. A run without prompts leaves
        // no file, which reads as an empty list.
        fs::remove(path);
        return out;
    }
    // Counts the prompts that match this token's PIN prompt exactly, serial number included. It
    // takes the other prompts out of the record too, so prompts() afterwards finds nothing from
    // the same run.
    std::size_t pinPrompts() {
        std::size_t n = 0;
        for (const std::string& p : prompts()) n += p == kPinPrompt + serial + "):" ? 1 : 0;
        return n;
    }

    testing_support::SoftHsm hsm{tmp};
    std::string serial, dir, program, printed;
};

// The steps build on each other: the key files are numbered in the order of registration, and
// later inputs such as "2 3" choose keys by these numbers. Adding or moving a sigkey-add shifts
// them all.
TEST_F(TokenCeremony, TokenKeysRegisterInstallAndSignAndTheUnitsAcceptEverySignature) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    // These two pairs exist before cux runs, with ids 01 and 02; id 03 is left free for the key
    // that --generate makes.
    hsm.KeyPair(kLabel, kPin, "EC:secp521r1", "alice-ec", "01");
    hsm.KeyPair(kLabel, kPin, "rsa:2048", "bob-rsa", "02");

    // 1: made on the token; 2: its RSA key, named by id; 3: a key file;
    // 4: its P-521 key, named by label.
    step({"sigkey-add", "--pkcs11", "pkcs11:token=Admin%20card;object=carol;id=%03", "--generate"},
         "carol\n");
    EXPECT_EQ(pinPrompts(), 1u);
    step({"sigkey-add", "--pkcs11=pkcs11:token=Admin%20card;id=%02"}, "bob\n");
    step({"sigkey-add"}, "dave\n");
    step({"sigkey-add", "--pkcs11", "pkcs11:token=Admin%20card;object=alice-ec"}, "alice\n");
    // Throws away the prompts of the last three registrations so that they do not count in the
    // next check.
    prompts();

    // The expected URI carries the attributes the request named, plus the serial number and the
    // type: bob was named by id and so has no object, alice by label and so has no id, carol by
    // both.
    const struct {
        const char* file;
        const char* keyType;
        const char* idHex;
        std::string uri;
    } onToken[] = {
        {"1.sigkey", "p521ec", "03",
         "pkcs11:serial=" + serial + ";token=Admin%20card;id=%03;object=carol;type=private"},
        {"2.sigkey", "rsa2048", "02",
         "pkcs11:serial=" + serial + ";token=Admin%20card;id=%02;type=private"},
        {"4.sigkey", "p521ec", "01",
         "pkcs11:serial=" + serial + ";token=Admin%20card;object=alice-ec;type=private"},
    };
    for (const auto& k : onToken) {
        SCOPED_TRACE(k.file);
        const std::string path = files() + "/" + k.file;
        const json f = keyFile(path);
        // Three fields are compared below; the exact size makes an additional field, such as
        // stored key material, fail the test.
        EXPECT_EQ(f.size(), 4u) << f.dump();
        EXPECT_EQ(f.value("keyType", ""), k.keyType);
        EXPECT_EQ(f.value("pkcs11", ""), k.uri);
        // The expected identifier is computed here from the public key that pkcs11-tool reads from
        // the token, so it does not depend on what cux calculated.
        EXPECT_EQ(f.value("ski", ""),
                  testing_support::ExpectedSki(hsm.PublicKeyDer(kLabel, k.idHex)));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The contrast to the three above: dave's key lives in the file itself, in a field the token
    // entries do not have.
    EXPECT_TRUE(keyFile(files() + "/3.sigkey").contains("enckey"));
    // The generated private key only signs and never leaves the token.
    const std::regex generated(
        "Private Key Object; EC\\n +label: +carol\\n +ID: +03\\n +Usage: +sign\\n +Access: +"
        "sensitive, always sensitive, never extractable, local");
    EXPECT_TRUE(std::regex_search(hsm.Objects(kLabel, kPin), generated))
        << hsm.Objects(kLabel, kPin);

    const ProcessResult listed = run({"sigkeys"}, "");
    // The list shows the first 30 characters of the identifier, and a token key also shows its
    // token's label.
    const auto lines = ShownLines(listed.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "1 | carol (token Admin card) | " +
                            keyFile(files() + "/1.sigkey").value("ski", "").substr(0, 30) + "..."),
              lines.end())
        << listed.out;

    ASSERT_EQ(run({"cryptounits"}, "").exitStatus, 0);
    step({"cryptounit-add"}, "1 2\n");
    // Imprint mode: the certificates are self-signed on the token, one PIN per run.
    for (const char* keynum : {"1\n", "2\n", "3\n"}) step({"cryptounit-admin-add"}, keynum);
    // Three runs, but two PINs: keys 1 and 2 are on the token, while key 3 is a file and asks for
    // its password instead.
    EXPECT_EQ(pinPrompts(), 2u);
    EXPECT_EQ(World().units.size(), 2u);

    // Thresholds 2, signed by the RSA key on the token and the key file.
    step({"sigkey-sel"}, "2 3\n");
    // Of the two selected keys one is on the token, so one PIN is asked for.
    EXPECT_EQ(pinPrompts(), 1u);
    NewRequests();
    step({"cryptounit-thrhld-set"}, "2\n2\n");
    // The PIN is asked for again although the selection has just asked for it: it is not carried
    // over from one run to the next.
    EXPECT_EQ(pinPrompts(), 1u);
    EXPECT_EQ(Attr(1, kSigThr), 2u);
    EXPECT_EQ(Attr(2, kSigThr), 2u);

    // The load signed by the generated key alone, the commit by it and the key file.
    step({"sigkey-sel"}, "1 3\n");
    // Drops the prompts of the selection; the call after the two mk-add runs does the same for
    // theirs, so that the next list belongs to the load alone.
    prompts();
    step({"mk-add", "--random"}, "part one\n");
    step({"mk-add", "--random"}, "part two\n");
    prompts();
    step({"cryptounit-mk-load"}, "1 2\n");
    const auto load = prompts();
    // The order counts as well as the number: the PIN must be the first of the three prompts.
    ASSERT_EQ(load.size(), 3u);
    EXPECT_EQ(load[0], kPinPrompt + serial + "):");
    step({"cryptounit-mk-commit"}, "");
    // The commit has two signers, but the second is the key file, so there is still a single PIN
    // prompt.
    EXPECT_EQ(pinPrompts(), 1u);
    for (const json& entry : Domains()) {
        // The state is read anew for each domain rather than taken from a copy made before the
        // commit.
        sim::World w = World();
        EXPECT_EQ(UnitState(w, entry).newRegister.status, 3u) << entry.dump();
    }

    // The journal: the token keys' lines carry their URI, every signature
    // verifies, and no PIN is anywhere in it.
    const std::string journal = ReadFile(tmp.file("ceremony.journal"));
    EXPECT_EQ(journal.find(kPin), std::string::npos);
    std::size_t tokenKeyLines = 0;
    std::istringstream in(journal);
    // The journal holds one JSON object per line. The lines describing a signer's key name its key
    // file, which is read again here, so the files must still be in place at this point.
    for (std::string line; std::getline(in, line);) {
        const json j = json::parse(line);
        if (j.value("type", "") != "key" || j.value("of", "") != "signer") continue;
        const json f = keyFile(files() + "/" + j.value("file", ""));
        // Checked in both directions: a token key's line must carry the URI, and the line of a key
        // kept in a file must not.
        EXPECT_EQ(j.contains("pkcs11"), f.contains("pkcs11")) << line;
        if (!f.contains("pkcs11")) continue;
        ++tokenKeyLines;
        EXPECT_EQ(j.value("pkcs11", ""), f.value("pkcs11", ""));
        EXPECT_EQ(j.value("ski", ""), f.value("ski", ""));
    }
    // Without a minimum the loop would also pass on a journal that has no token key lines at all.
    EXPECT_GE(tokenKeyLines, 2u);
    const ProcessResult verified = testing_support::RunProcess(
        {testing_support::BinaryPath("cux-journal"), "verify", tmp.file("ceremony.journal")});
    EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
    const ProcessResult shown = testing_support::RunProcess(
        {testing_support::BinaryPath("cux-journal"), "show", tmp.file("ceremony.journal")});
    // Carol is key 1, which was selected for the load; the name in the journal is the one typed at
    // registration.
    EXPECT_NE(shown.out.find("sent command:gen-importer, signed by carol (SKI"), std::string::npos)
        << shown.out;

    // No secret on screen, in any process's arguments or environment.
    EXPECT_EQ(printed.find(kPin), std::string::npos);
    EXPECT_EQ(printed.find(kFilePassword), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/searched") && ReadFile(dir + "/searched").empty());
    // The shell creates the file through its redirection even when grep finds nothing, so an empty
    // file is the good result and any name in it is a process that showed a secret.
    EXPECT_FALSE(fs::exists(dir + "/leaks") && !ReadFile(dir + "/leaks").empty())
        << "secrets in: " << ReadFile(dir + "/leaks");
}

// The refusals need no crypto service: they end before anything is sent, and
// change no file.
class TokenRefusals : public ::testing::Test {
  protected:
    // Makes one token with one P-521 pair, alice-ec with id 01, and a private folder for the key
    // files. No units are started.
    void SetUp() override {
        ASSERT_TRUE(hsm.ready);
        fs::create_directories(files());
        fs::permissions(files(), fs::perms::owner_all, fs::perm_options::replace);
        serial = hsm.InitToken(kLabel, kPin);
        hsm.KeyPair(kLabel, kPin, "EC:secp521r1", "alice-ec", "01");
    }
    std::string files() const { return tmp.file("files"); }

    ProcessResult cux(const std::vector<std::string>& args, const std::string& input,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
        testing_support::ProcessOptions o;
        o.input = input;
        // A variable set to nullopt is removed from the child, so a value from the surrounding
        // shell cannot change the result. Without CUX_ASKPASS the PINs in these tests come from
        // the input text, after the other answers.
        o.env = {{"HOME", tmp.path()},
                 {"CUXTOOLFILES", files()},
                 {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"},
                 {"CUX_ASKPASS", std::nullopt}};
        for (const auto& [k, v] : hsm.env()) o.env[k] = v;
        // Applied last, so that a case can replace or remove the module path that the token's own
        // environment has just set.
        for (const auto& [k, v] : env) o.env[k] = v;
        std::vector<std::string> argv = {testing_support::BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing_support::RunProcess(argv, o);
    }
    // Registers the key `object` of token `label` (PIN kPin) as a new key file.
    void Register(const std::string& label, const std::string& object) {
        // A space is not allowed in a URI: "Admin card" becomes "Admin%20card". Other reserved
        // characters are not encoded, so labels passed here must do without them.
        std::string uri = "pkcs11:token=" + std::regex_replace(label, std::regex(" "), "%20") +
                          ";object=" + object;
        // The input answers two questions in order: the key's name, for which the object label
        // serves, and the PIN.
        const ProcessResult r = cux({"sigkey-add", "--pkcs11", uri}, object + "\n" + kPin + "\n");
        // A fatal assertion in a helper ends the helper only; the calling test goes on.
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(files())) out.push_back(e.path().filename());
        // A directory is listed in no particular order, so the names are sorted to make two lists
        // comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A copy of the SoftHSM module, as a user might put one.
    std::string ModuleCopy(const std::string& name, fs::perms perms) {
        const std::string path = tmp.file(name);
        // Copying onto an existing file throws, so a name can be used once within a test.
        fs::copy_file(testing_support::kSoftHsmModule, path);
        fs::permissions(path, perms, fs::perm_options::replace);
        return path;
    }

    testing_support::TempDir tmp;
    testing_support::SoftHsm hsm{tmp};
    std::string serial;
};

// First builds the broken situations, then runs one command against each. The order of the three
// registrations matters: key 1 belongs to the deleted token, key 2 to the replaced one, key 3 to
// the token that is present, and the inputs in the table refer to these numbers.
TEST_F(TokenRefusals, EachEndsTheCommandWithASentenceAndChangesNothing) {
    hsm.KeyPair(kLabel, kPin, "EC:secp384r1", "p384", "11");
    hsm.KeyPair(kLabel, kPin, "rsa:1024", "rsa1024", "12");
    // Two pairs share a label and differ in their id, so a URI with the label alone matches two
    // private keys.
    hsm.KeyPair(kLabel, kPin, "EC:secp521r1", "twice", "13");
    hsm.KeyPair(kLabel, kPin, "EC:secp521r1", "twice", "14");
    const std::string gone = "Gone card";
    const std::string goneSerial = hsm.InitToken(gone, kPin);
    hsm.KeyPair(gone, kPin, "EC:secp521r1", "g", "01");
    // The key must be registered while its token exists; deleting the token afterwards leaves a
    // key file that points to nothing. Its serial number was kept above because the message must
    // name it.
    Register(gone, "g");
    hsm.DeleteToken(gone);
    const std::string twin = "Twin card";
    const std::string twinSerial = hsm.InitToken(twin, kPin);
    hsm.KeyPair(twin, kPin, "EC:secp521r1", "t", "01");
    Register(twin, "t");
    hsm.DeleteToken(twin);
    // The new token has the label, the PIN, the key label and the key id of the deleted one. What
    // tells it apart is its serial number, and that its key pair is a new one.
    const std::string lookalike = hsm.InitToken(twin, kPin);
    hsm.KeyPair(twin, kPin, "EC:secp521r1", "t", "01");
    Register(kLabel, "alice-ec");  // 3.sigkey
    // Taken after the last registration: this is the list that must be unchanged after each
    // refusal.
    const auto sigkeys = Files();

    // The shim plays a token whose PIN is locked; the copies are modules that
    // others could change or that belong to someone else.
    const std::string shim = tmp.file("shim.so");
    fs::copy_file(testing_support::BinaryPath("cux_test_p11shim.so"), shim);
    // The copy takes over the permissions of the built file, which may let the group write. They
    // are narrowed so that the case reaches the locked PIN instead of being refused for the
    // module's permissions.
    fs::permissions(shim, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const std::string groupWritable = ModuleCopy(
        "gw.so", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    const std::string others =
        ModuleCopy("others.so", fs::perms::owner_read | fs::perms::owner_write);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root. For other users the matching case has an empty
    // expected text and is skipped.
    if (root) {
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }

    // The way messages name the token, shared by the expected texts below.
    const std::string on = "the token \"Admin card\" (serial " + serial + ")";
    const std::string add = "sigkey-add";
    // One row is one command: its arguments, the typed answers, changes to the environment and the
    // message. In "3\nnot-the-pin\n" the first line chooses key file 3 and the second answers the
    // PIN prompt. Rows with empty input must be refused before an answer is needed.
    const struct {
        const char* why;
        std::vector<std::string> args;
        std::string input;
        std::map<std::string, std::optional<std::string>> env;
        std::string says;
    } cases[] = {
        {"wrong PIN",
         {"sigkey-sel"},
         "3\nnot-the-pin\n",
         {},
         "The PIN is not correct for " + on + "."},
        {"locked PIN",
         {"sigkey-sel"},
         "3\n" + kPin + "\n",
         {{"CUX_PKCS11_MODULE", shim},
          {"CUX_TEST_P11SHIM_TARGET", testing_support::kSoftHsmModule},
          {"CUX_TEST_P11SHIM_LOCKED", "1"}},
         "The PIN of " + on + " is locked: the token's security officer must unblock it."},
        {"token absent",
         {"sigkey-sel"},
         "1\n",
         {},
         "The token \"Gone card\" (serial " + goneSerial + ") is not present."},
        {"a look-alike token",
         {"sigkey-sel"},
         "2\n",
         {},
         "The token \"Twin card\" (serial " + twinSerial +
             ") is not present: the token \"Twin card\" that is present has the serial number " +
             lookalike + ", so it is another token, and it is not used."},
        {"no key matches",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=nobody"},
         "x\n" + kPin + "\n",
         {},
         "No private key on " + on + " has the label \"nobody\"."},
        {"two keys match",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=twice"},
         "x\n" + kPin + "\n",
         {},
         "2 private keys on " + on +
             " have the label \"twice\": the key's URI must name one of them, for example by its "
             "id."},
        {"a P-384 key",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=p384"},
         "x\n" + kPin + "\n",
         {},
         "The key with the label \"p384\" on " + on +
             " is an elliptic-curve key on another curve than P-521, which crypto units do not "
             "take."},
        {"an RSA-1024 key",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=rsa1024"},
         "x\n" + kPin + "\n",
         {},
         "The key with the label \"rsa1024\" on " + on +
             " is an RSA key of 1024 bits with exponent 010001 (hexadecimal); crypto units take "
             "RSA keys of 2048 bits with exponent 65537."},
        {"--generate where a key matches",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=alice-ec", "--generate"},
         "x\n" + kPin + "\n",
         {},
         "A key with the label \"alice-ec\" is on " + on +
             " already; --generate makes a key only where none matches the URI."},
        {"a PIN in the URI",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=a?pin-value=1234"},
         "",
         {},
         "The PKCS #11 URI cannot be used: it carries the PIN (pin-value). Leave the PIN out: cux "
         "asks for it when the token needs it."},
        {"no module",
         {add, "--pkcs11", "pkcs11:token=Admin%20card;object=alice-ec"},
         "",
         {{"CUX_PKCS11_MODULE", std::nullopt}},
         "Token keys cannot be used: CUX_PKCS11_MODULE names no PKCS #11 module."},
        {"a relative module path",
         {"sigkey-sel"},
         "3\n",
         {{"CUX_PKCS11_MODULE", "libsofthsm2.so"}},
         "CUX_PKCS11_MODULE must name the PKCS #11 module by its absolute path, which "
         "\"libsofthsm2.so\" is not."},
        {"a group-writable module",
         {"sigkey-sel"},
         "3\n",
         {{"CUX_PKCS11_MODULE", groupWritable}},
         "The PKCS #11 module " + groupWritable +
             " that CUX_PKCS11_MODULE names can be changed by other users.  Remove their write "
             "permission (for example with 'chmod go-w')."},
        {"another user's module",
         {"sigkey-sel"},
         "3\n",
         {{"CUX_PKCS11_MODULE", others}},
         root ? "The PKCS #11 module " + others +
                    " that CUX_PKCS11_MODULE names belongs to another user.  It must belong to you "
                    "(or to root)."
              : ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.says.empty()) continue;  // a file of another user needs root to make
        const ProcessResult r = cux(c.args, c.input, c.env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        // Compares the whole error output, so a second message or a changed wording fails. This
        // text is what shows the refusal, since the exit status is 0.
        EXPECT_EQ(r.err, "FAILED\n" + c.says + "\n\n") << r.out;
        EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kPin), std::string::npos);
        // Compares the names in the folder with the list from before, which catches a key file
        // added or removed by a refused command.
        EXPECT_EQ(Files(), sigkeys);
    }
    // Nothing was selected, and the generated key was not made.
    EXPECT_FALSE(fs::exists(files() + "/SELECTED"));
    // The pair counts twice, once for its private and once for its public object. A second pair
    // made by the refused --generate would add to that.
    EXPECT_EQ(testing_support::Occurrences(hsm.Objects(kLabel, kPin), "label:      alice-ec"), 2u);
}

// Covers two separate promises: removing a key file does not touch the token, and a PIN written
// into a URI does not reach the journal even though the refused command is recorded there.
TEST_F(TokenRefusals, RemovingATokenKeyLeavesTheKeyOnItsTokenAndNoUriPinIsJournaled) {
    Register(kLabel, "alice-ec");
    // --generate without --pkcs11 has no token to make a key on, so it gets the usage text, and
    // the list of files stays as the registration left it.
    const ProcessResult usage = cux({"sigkey-add", "--generate"}, "");
    EXPECT_NE(usage.out.find("Incorrect Usage."), std::string::npos) << usage.out;
    EXPECT_EQ(Files(), (std::vector<std::string>{"1.sigkey", "SIGKEYS"}));

    const std::string journal = tmp.file("journal");
    const ProcessResult refused =
        cux({"sigkey-add", "--pkcs11", "pkcs11:token=Admin%20card;object=a?pin-value=SeCrEt-77"},
            "", {{"CUX_JOURNAL", journal}});
    EXPECT_NE(refused.err.find("it carries the PIN"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(journal).find("SeCrEt-77"), std::string::npos) << ReadFile(journal);
    // The journal keeps the path of the URI and replaces what follows the question mark, so a
    // reader can still see which key was asked for.
    EXPECT_NE(ReadFile(journal).find("object=a?(left out)"), std::string::npos);

    // The first line chooses the key and the second confirms the deletion.
    const ProcessResult removed = cux({"sigkey-rm"}, "1\ny\n");
    EXPECT_NE(removed.out.find("TOKEN: the token \"Admin card\" (serial " + serial + ")\n"),
              std::string::npos)
        << removed.out;
    EXPECT_NE(removed.out.find("The signature key file was deleted.  The key itself stays on its "
                               "token, the token \"Admin card\" (serial " +
                               serial + ")."),
              std::string::npos)
        << removed.out;
    // The key file is gone while the list file SIGKEYS stays behind.
    EXPECT_EQ(Files(), std::vector<std::string>{"SIGKEYS"});
    // Asks the token itself, through pkcs11-tool, instead of relying on what cux printed.
    EXPECT_NE(hsm.Objects(kLabel, kPin).find("label:      alice-ec"), std::string::npos);
}

}  // namespace
