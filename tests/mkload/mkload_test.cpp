// cryptounit-mk-load as a whole process against a running cux-sim: crypto units
// with an installed administrator and a signature threshold of 1, key parts of
// known values, and the new register the simulated modules report afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/simserve.h"
#include "support/testing.h"

// Drives the load with typed answers and judges it from three sides: the text cux prints, the
// registers and thresholds the simulator holds, and the signatures counted in the request log. A
// shared world is built once by running cux's own commands in order; each test then copies its
// folders, starts a server on the copy and picks units by editing DOMAINS. Answers normally go in
// as one input, but one path holds them back until a prompt shows, so that a file can change under
// a running command. The expected pattern is worked out here from the key parts, so it does not
// rest on what cux or the simulator reports. A refused load still exits with 0, so refusals are
// read from the error output.
extern char** environ;

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::Occurrences;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SimServe;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace fs = std::filesystem;

// Both signature keys are made with this one password, so the answers fit whichever of the two the
// command asks for.
const std::string kSigKeyPassword = "Secret-9x";
// The three key parts, KEYNUM 1 to 3, and their file passwords.
const std::array<std::string, 3> kParts = {
    "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0",
    "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5123456789ABCDEF0FEDCBA9876543210",
    "ffffffffffffffffffffffffffffffff00000000000000000000000000000001"};
// Entry k - 1 belongs to KEYNUM k. The three differ, so the answers must come in the order the
// prompts do.
const std::array<std::string, 3> kPartPasswords = {"part-one-pw", "part-two-pw", "part-three-pw"};

const std::string kSigKeyPrompt = "Enter the password for the signature key identified by:\n";
const std::string kKeynumPrompt =
    "\nEnter the KEYNUM values of the master key parts you wish to load.\n"
    "2 or 3 values must be specified, separated by spaces.\n";

// Ends with the newline, so a count of this text counts whole prompts.
std::string partPasswordPrompt(int keynum) {
    return "Enter the password for key file " + std::to_string(keynum) + "\n";
}

// The pattern a module reports for a key loaded from `keynums`: the parts are
// combined by XOR and the pattern is SHA-256 over 01 || key. Computed here with
// OpenSSL alone, from the part values the test typed in.
std::string expectedPattern(const std::vector<int>& keynums) {
    // Starts as all zeros, which XOR leaves unchanged, so the first part goes in as it is. The
    // order of `keynums` does not matter: {3, 1} gives the same key as {1, 3}.
    std::array<unsigned char, 32> key{};
    for (const int k : keynums) {
        const std::string& hex = kParts[static_cast<std::size_t>(k - 1)];
        for (std::size_t i = 0; i < key.size(); ++i) {
            // Byte i is hex digits 2i and 2i + 1, in either case of letter. For byte 0 of parts 1,
            // 2 and 3: 00 ^ a5 ^ ff = 5a.
            key[i] ^= static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
    }
    // One byte more than the key: the 01 stays at index 0 and the 32 key bytes are copied in from
    // index 1.
    std::array<unsigned char, 33> input{0x01};
    std::copy(key.begin(), key.end(), input.begin() + 1);
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_sha256(), nullptr),
              1);
    std::string out;
    // Two hex digits and the terminating null. The digits come out in lower case, which matters
    // because the result is compared as a string.
    char buf[3];
    for (const unsigned char b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Runs `argv` and writes `input` to it only once its standard output shows
// `trigger`, after calling `atTrigger`: for changing a file between what a
// command lists and what it reads afterwards.
ProcessResult runInteractive(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& env,
                             const std::string& trigger, const std::function<void()>& atTrigger,
                             const std::string& input) {
    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends when the child runs its program, while the dup2
    // copies on 0, 1 and 2 stay open. Without it the child would keep the write end of its own
    // input and could never see that input end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Set after the fork, so only the child's environment changes. The execve below passes on
        // `environ`, so the command gets the test's own variables with these on top. execve does
        // not search PATH, so argv[0] has to be a path.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::unsetenv("NUBIRA_HOME");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ProcessResult r;
    // Makes sure the answers are written, and the input closed, once only, although the trigger
    // stays in the collected output from then on.
    bool triggered = false;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        // A stream that has ended is passed as -1, which poll skips and reports no events for, so
        // the loop goes on with the other one alone.
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        // The 60 seconds bound each wait for output, not the whole run. A timeout or an error
        // leaves the loop with what was collected so far.
        if (::poll(fds, 2, 60000) <= 0) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as readable: output may still be in the pipe, and the read that
            // returns 0 is what marks the stream as ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        // Searched in everything read so far, not in the last chunk, so a prompt split over two
        // reads is still found. `atTrigger` runs before the write: a command waiting for its
        // answer goes on only when the file has already been changed.
        if (!triggered && Contains(r.out, trigger)) {
            triggered = true;
            atTrigger();
            // Small enough for the pipe: the write does not wait for the reader.
            EXPECT_EQ(::write(in[1], input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            ::close(in[1]);
        }
    }
    // Without a trigger the input is still open here. Closing it lets a command that waits for an
    // answer see the end of input, so that the wait below can finish.
    if (!triggered) ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal has no exit status and shows as -1, which no expected status
    // matches.
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(triggered) << "the command never showed: " << trigger;
    return r;
}

// The cux environment for a state folder, a host configuration folder and a
// workstation folder.
std::map<std::string, std::string> cuxEnv(const std::string& home, const std::string& host,
                                          const std::string& files, const SimServe& server) {
    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"CUXTOOLFILES", files},
                                              {"NUBIRA_CONFIG_HOME", host},
                                              {"NUBIRA_COLOR", "false"}};
    // Applied last, so the server's settings win over an entry of the same name above.
    for (const auto& [k, v] : server.env()) env[k] = v;
    return env;
}

ProcessResult runCux(const std::map<std::string, std::string>& env,
                     const std::vector<std::string>& args, const std::string& input) {
    testing_support::ProcessOptions o;
    o.input = input;
    // Copied one by one because the option map holds optional values; NUBIRA_HOME is then entered
    // with no value, in step with the unsetenv in runInteractive.
    for (const auto& [k, v] : env) o.env[k] = v;
    o.env["NUBIRA_HOME"] = std::nullopt;
    std::vector<std::string> argv = {BinaryPath("cux")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, o);
}

// Selects exactly the crypto units `nums` (CRYPTO UNIT NUM) in a DOMAINS file.
void selectUnits(const std::string& domainsFile, const std::vector<int>& nums) {
    json domains = json::parse(ReadFile(domainsFile));
    for (json& d : domains) {
        const int num = d.at("domain_num").get<int>();
        // Written for each entry, false as well as true, so an earlier selection does not linger.
        // A number that is not in the file is passed over without an error.
        d["selected"] = std::find(nums.begin(), nums.end(), num) != nums.end();
    }
    WriteFile(domainsFile, domains.dump());
}

// Built once: a world of two service instances with three crypto units each,
// every unit on a module of its own; two signature keys, both selected, and
// three key parts. Units 1 and 2 have the first key's administrator and
// signature threshold 1; units 3 and 4 (one in each service instance) have
// both administrators and threshold 2; units 5 and 6 stay in imprint mode.
// Every test runs on a copy.
class Template {
  public:
    // The static is built on the first call and kept for the rest of the process. A failed build
    // is kept too, so later tests report the same log and do not try again.
    static Template& Get() {
        static Template t;
        return t;
    }
    // Set only after the last step has passed. A constructor cannot use gtest's ASSERT macros, so
    // it returns early with this still false and SetUp turns that into a failure.
    bool ok = false;
    std::string log;  // what went wrong while building it
    TempDir dir;

  private:
    struct Step {
        std::vector<int> select;  // units to select first; none: keep the selection
        std::vector<std::string> args;
        std::string input;
    };

    Template() {
        const std::string state = dir.file("state");
        // 2 instances x 3 modules x 1 unit gives the six units, numbered 1 to 6, that the tests
        // select from.
        auto init = RunProcess({BinaryPath("cux-sim"), "init", "--state", state, "--instances", "2",
                                "--modules", "3", "--units-per-module", "1"});
        if (init.exitStatus != 0) {
            log = init.out + init.err;
            return;
        }
        fs::create_directories(dir.file("files"));
        auto host = RunProcess(
            {BinaryPath("cux-sim"), "hostconfig", "--state", state, "--out", dir.file("host")});
        if (host.exitStatus != 0) {
            log = host.out + host.err;
            return;
        }
        // Local to the constructor, so this server object is gone before any test copies the state
        // folder and starts a server of its own.
        SimServe server(state);
        const auto env = cuxEnv(dir.path(), dir.file("host"), dir.file("files"), server);
        const std::string pw = kSigKeyPassword + "\n";
        // The order matters: keys are added before they are selected, and the listing comes before
        // the first step that edits DOMAINS. Units 3 and 4 get their second administrator before
        // their threshold is set to 2.
        std::vector<Step> steps = {
            {{}, {"sigkey-add"}, "admin one\n" + pw + pw},
            {{}, {"sigkey-add"}, "admin two\n" + pw + pw},
            {{}, {"sigkey-sel"}, "1 2\n" + pw + pw},
            {{}, {"cryptounits"}, ""},
            // In imprint mode: the installs are not signed.
            {{1, 2, 3, 4}, {"cryptounit-admin-add"}, "1\n" + pw},
            {{3, 4}, {"cryptounit-admin-add"}, "2\n" + pw},
            {{3, 4}, {"cryptounit-thrhld-set"}, "2\n2\n" + pw + pw},
            {{1, 2}, {"cryptounit-thrhld-set"}, "1\n1\n" + pw + pw},
        };
        for (std::size_t i = 0; i < kParts.size(); ++i) {
            const std::string ppw = kPartPasswords[i] + "\n";
            // The answers are the value, a description and the file password twice. For i = 1 that
            // is the A5... value, "part 2" and the second password two times.
            steps.push_back({{},
                             {"mk-add", "--value"},
                             kParts[i] + "\npart " + std::to_string(i + 1) + "\n" + ppw + ppw});
        }
        for (const Step& step : steps) {
            // selectUnits reads DOMAINS, so a step may name units only after the listing step has
            // run. An empty list leaves both the file and the selection alone.
            if (!step.select.empty()) selectUnits(dir.file("files/DOMAINS"), step.select);
            auto r = runCux(env, step.args, step.input);
            log += "$ cux " + step.args[0] + "\n" + r.out + r.err;
            const bool listing = step.args[0] == "cryptounits";
            // The exit status alone would not do, since a command can print FAILED and still exit
            // with 0. So the error output must be empty and, except for the listing, the output
            // must show OK. The log then ends with the step that failed.
            if (r.exitStatus != 0 || !r.err.empty() || (!listing && !Contains(r.out, "OK"))) return;
        }
        ok = true;
    }
};

class MkLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        Template& t = Template::Get();
        // A fatal failure here makes gtest skip the test body, so no test runs on a half-built
        // world.
        ASSERT_TRUE(t.ok) << t.log;
        fs::copy(t.dir.file("state"), tmp.file("state"), fs::copy_options::recursive);
        fs::copy(t.dir.file("files"), tmp.file("files"), fs::copy_options::recursive);
        fs::copy(t.dir.file("host"), tmp.file("host"), fs::copy_options::recursive);
        // The copied log holds the requests that built the template. Removing it before the server
        // starts means sentTo counts only what this test causes.
        fs::remove(tmp.file("state/requests.log"));
        server = std::make_unique<SimServe>(tmp.file("state"));
        env = cuxEnv(tmp.path(), tmp.file("host"), tmp.file("files"), *server);
    }

    ProcessResult cux(const std::vector<std::string>& args, const std::string& input) {
        return runCux(env, args, input);
    }

    // Selects exactly the crypto units `nums` (CRYPTO UNIT NUM).
    void select(const std::vector<int>& nums) { selectUnits(tmp.file("files/DOMAINS"), nums); }

    // Tests name units by number, while the simulator's records and request log are searched by
    // hsm_id. This is the bridge between them, read from the test's own DOMAINS.
    std::string hsmOf(int num) {
        for (const json& d : json::parse(ReadFile(tmp.file("files/DOMAINS")))) {
            if (d.at("domain_num").get<int>() == num) return d.at("hsm_id").get<std::string>();
        }
        ADD_FAILURE() << "no crypto unit " << num;
        return "";
    }

    // The new register the simulator holds for unit `num`.
    json newRegister(int num) {
        auto r = RunProcess({BinaryPath("cux-sim"), "dump", "--state", tmp.file("state")});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const std::string hsm = hsmOf(num);
        const json dump = json::parse(r.out);
        for (const json& u : dump.at("units")) {
            if (u.at("hsm_id") == hsm) return u.at("new_register");
        }
        ADD_FAILURE() << "the simulator has no unit " << hsm;
        return {};
    }

    // The signature threshold (attribute 1) the simulator holds for unit `num`.
    int signatureThreshold(int num) {
        // Read straight from the state file in three steps: the unit gives its module as a
        // position in the `modules` array, the module's domains are searched for the one whose
        // `index` equals the unit's `domain`, and that domain's attributes are number and value
        // pairs.
        const json world = json::parse(ReadFile(tmp.file("state/world.json")));
        const std::string hsm = hsmOf(num);
        for (const json& u : world.at("units")) {
            if (u.at("hsm_id") != hsm) continue;
            const json& module = world.at("modules").at(u.at("module").get<std::size_t>());
            for (const json& d : module.at("state").at("domains")) {
                if (d.at("index") != u.at("domain")) continue;
                for (const json& a : d.at("attributes")) {
                    if (a.at(0) == 1) return a.at(1).get<int>();
                }
            }
        }
        ADD_FAILURE() << "the simulator has no threshold for unit " << num;
        return -1;
    }

    // The logged requests of one unit, by kind: how many and how many signatures.
    struct Sent {
        int requests = 0;
        std::size_t signatures = 0;
    };
    // Returns its own copy of the counts, so callers may use [] on it: a kind that was never sent
    // then reads as 0 requests and 0 signatures.
    std::map<std::string, Sent> sentTo(int num) {
        std::map<std::string, Sent> byKind;
        const std::string hsm = hsmOf(num);
        std::istringstream log(ReadFile(tmp.file("state/requests.log")));
        for (std::string line; std::getline(log, line);) {
            const json e = json::parse(line);
            // The log has one JSON object per line. The defaults let entries without these fields
            // pass through the filter without an exception; only requests on the "htp" route are
            // counted.
            if (e.value("hsm_id", "") != hsm || e.value("route", "") != "htp") continue;
            Sent& s = byKind[e.value("kind", "")];
            ++s.requests;
            // The typed zero makes value() return a std::size_t; a plain 0 would make it an int.
            s.signatures += e.value("signatures", std::size_t{0});
        }
        return byKind;
    }

    // The order is that of the prompts: KEYNUM values, signature key password, part passwords.
    // `partsAsked` is separate from `keynums` because a load that stops early asks for fewer parts
    // than were entered; answers("1 2", {1}) supplies only the first part's password.
    std::string answers(const std::string& keynums, const std::vector<int>& partsAsked,
                        bool sigKeyAsked = true) {
        std::string in = keynums + "\n";
        if (sigKeyAsked) in += kSigKeyPassword + "\n";
        for (const int k : partsAsked) in += kPartPasswords[static_cast<std::size_t>(k - 1)] + "\n";
        return in;
    }

    // Declared before `server`, so it is destroyed after it: the server object goes first and its
    // state folder last.
    TempDir tmp;
    std::unique_ptr<SimServe> server;
    std::map<std::string, std::string> env;
};

// Four signatures per unit are one on the importer request and three on the single import request,
// one for each part. Two units make eight, yet each password is asked for only once.
TEST_F(MkLoad, ThreePartsOnTwoUnitsAskEachPasswordOnceAndSignFourTimesPerUnit) {
    select({1, 2});
    auto r = cux({"cryptounit-mk-load"}, answers("1 2 3", {1, 2, 3}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "") << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "OK\nThe new master key register has been loaded in the selected "
                         "crypto units.\n"))
        << r.out;
    // Every password once, all while the first unit is loaded.
    EXPECT_EQ(Occurrences(r.out, kSigKeyPrompt), 1u) << r.out;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(k)), 1u) << k;
    EXPECT_TRUE(Contains(r.out, "NEW MASTER KEY REGISTER")) << r.out;
    EXPECT_FALSE(Contains(r.out, "CURRENT MASTER KEY REGISTER")) << r.out;

    // The same parts give the same pattern on both units, so one value serves for all the
    // comparisons below.
    const std::string vp = expectedPattern({1, 2, 3});
    for (const int unit : {1, 2}) {
        SCOPED_TRACE(unit);
        const json reg = newRegister(unit);
        EXPECT_EQ(reg.at("status"), 2);  // Full Uncommitted
        EXPECT_EQ(reg.at("vp"), vp);
        auto sent = sentTo(unit);
        EXPECT_EQ(sent["command:gen-importer"].requests, 1);
        EXPECT_EQ(sent["command:gen-importer"].signatures, 1u);
        EXPECT_EQ(sent["command:import"].requests, 1);
        EXPECT_EQ(sent["command:import"].signatures, 3u);
    }
    // Each unit's pattern whole on a line of its own, as each unit is loaded,
    // for the custodians to compare; then the display with the state and both
    // halves of the pattern, and what to compare it with.
    for (const int unit : {1, 2}) {
        EXPECT_EQ(Occurrences(r.out, "\nCrypto unit " + std::to_string(unit) +
                                         " reports the verification pattern " + vp +
                                         " for its new master key register.\n"),
                  1u)
            << r.out;
    }
    // A missing report fails here too: find then gives npos, the largest value, which is not less
    // than the position of the OK.
    EXPECT_LT(r.out.find("Crypto unit 2 reports"), r.out.find("OK\n"));
    EXPECT_EQ(Occurrences(r.out, "Full Uncommitted"), 2u) << r.out;
    // The table shows the 64 digits as two halves of 32. The spaces on both sides keep the report
    // lines out of the count, since there the first half runs straight into the second.
    EXPECT_EQ(Occurrences(r.out, " " + vp.substr(0, 32) + " "), 2u) << r.out;
    EXPECT_EQ(Occurrences(r.out, " " + vp.substr(32) + " "), 2u) << r.out;
    EXPECT_TRUE(Contains(r.out,
                         "\nBefore committing, compare each crypto unit's verification pattern "
                         "with one obtained independently, for example in a rehearsal with the "
                         "same key parts.\n"))
        << r.out;
}

TEST_F(MkLoad, TwoPartsInTheOrderEnteredLoadTheirXorOnBothUnits) {
    select({1, 2});
    // The extra spaces are deliberate: leading, repeated and trailing ones must not count as
    // values, so this answer is still two.
    auto r = cux({"cryptounit-mk-load"}, answers("  3   1 ", {3, 1}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "") << r.out;
    EXPECT_TRUE(Contains(r.out, "The new master key register has been loaded")) << r.out;
    EXPECT_EQ(Occurrences(r.out, kSigKeyPrompt), 1u);
    EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(3)), 1u);
    EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(1)), 1u);
    EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(2)), 0u);
    // The prompts follow the order entered.
    EXPECT_LT(r.out.find(partPasswordPrompt(3)), r.out.find(partPasswordPrompt(1)));
    for (const int unit : {1, 2}) {
        SCOPED_TRACE(unit);
        const json reg = newRegister(unit);
        EXPECT_EQ(reg.at("status"), 2);
        // Listed as {1, 3} although 3 was entered first: XOR gives the same key either way, and
        // only the prompts follow the order entered.
        EXPECT_EQ(reg.at("vp"), expectedPattern({1, 3}));
        EXPECT_EQ(sentTo(unit)["command:import"].signatures, 2u);
    }
}

// Units 3 and 4 need two signatures for most commands; the load's requests
// carry one each, made with one of the two selected keys.
TEST_F(MkLoad, OneSignatureKeySignsEvenWhereTheThresholdIsTwo) {
    select({3, 4});
    // Checks the starting point first. With a threshold of 1 the single signatures counted below
    // would prove nothing.
    ASSERT_EQ(signatureThreshold(3), 2);
    ASSERT_EQ(signatureThreshold(4), 2);
    auto r = cux({"cryptounit-mk-load"}, answers("2 1 3", {2, 1, 3}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "") << r.out;
    EXPECT_EQ(Occurrences(r.out, kSigKeyPrompt), 1u) << r.out;
    // Units of two service instances: one table each.
    EXPECT_EQ(Occurrences(r.out, "SERVICE INSTANCE: "), 2u) << r.out;
    for (const int unit : {3, 4}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(newRegister(unit).at("vp"), expectedPattern({1, 2, 3}));
        auto sent = sentTo(unit);
        EXPECT_EQ(sent["command:gen-importer"].signatures, 1u);
        // One signature for each of the three parts. Signing with both selected keys would give
        // six.
        EXPECT_EQ(sent["command:import"].signatures, 3u);
    }
}

// Some answers break two rules, which fixes the order of the checks: "1 2 3 1" is too long and has
// a duplicate but fails on the count, and "4 2 2" fails on the value 4 before its duplicate. In "1
// x 4" the leftmost bad value is named, and "1,2 3" is two values because only spaces separate
// them.
TEST_F(MkLoad, KeynumAnswersAreCheckedForCountThenValueThenDuplicates) {
    select({1, 2});
    const struct {
        const char* answer;
        const char* failure;
    } cases[] = {
        {"1", "An incorrect number of KEYNUM values was specified."},
        {"1 2 3 1", "An incorrect number of KEYNUM values was specified."},
        {"", "An incorrect number of KEYNUM values was specified."},
        {"0 1", "KEYNUM value 0 is not valid."},
        {"1 4", "KEYNUM value 4 is not valid."},
        {"1 x 4", "KEYNUM value x is not valid."},
        {"1,2 3", "KEYNUM value 1,2 is not valid."},
        {"4 2 2", "KEYNUM value 4 is not valid."},
        {"2 2", "Duplicate KEYNUM values found."},
        {"3 1 3", "Duplicate KEYNUM values found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto r = cux({"cryptounit-mk-load"}, std::string(c.answer) + "\n");
        ASSERT_EQ(r.exitStatus, 0);
        // Compares the whole error output, so a second message or a different ending fails as
        // well.
        EXPECT_EQ(r.err, std::string("FAILED\n") + c.failure + "\n\n") << r.out;
        EXPECT_TRUE(Contains(r.out, kKeynumPrompt)) << r.out;
        EXPECT_FALSE(Contains(r.out, "Enter the password")) << r.out;
    }
    // All the cases ran in one world, so a single look afterwards covers them together: the
    // registers still have status 0 and no importer was requested.
    for (const int unit : {1, 2}) {
        EXPECT_EQ(newRegister(unit).at("status"), 0);
        EXPECT_EQ(sentTo(unit).count("command:gen-importer"), 0u);
    }
}

// The listing checks a part file's form; the load reads the file again and must
// stop on what it finds then, before the unit is sent any part.
TEST_F(MkLoad, APartFileSpoiledAfterTheListingEndsTheLoadBeforeAnyPartIsSent) {
    select({1, 2});
    const std::string secondPart = tmp.file("files/2.mkpart");
    const std::string original = ReadFile(secondPart);
    // Starts from the untouched text on each call, so changes do not add up. No value removes the
    // field, while an empty string keeps it with nothing in it; the first two cases need that
    // difference.
    const auto withField = [&](const std::string& name, const std::optional<std::string>& value) {
        json part = json::parse(original);
        if (value) {
            part[name] = *value;
        } else {
            part.erase(name);
        }
        return part.dump();
    };
    // `secondPasswordAsked` records how far the load gets. A missing key field or broken JSON is
    // noticed before part 2's password prompt, a bad salt only after it.
    const struct {
        const char* why;
        std::string content;
        std::string failure;
        bool exact;  // the whole failure line, or only its start (the rest is the cause)
        bool secondPasswordAsked;
    } cases[] = {
        {"empty enckey", withField("enckey", ""), "Encrypted key field not found in key file 2",
         true, false},
        {"no enckey", withField("enckey", std::nullopt),
         "Encrypted key field not found in key file 2", true, false},
        {"not JSON", "{\"enckey\": ", "The file 2.mkpart cannot be used: ", false, false},
        {"salt not hexadecimal", withField("seaSalt", std::string(64, 'g')),
         "The salt of the key part file 2.mkpart is not valid: ", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Undoes the previous case, so each run starts its listing with a well-formed file and the
        // damage appears only once the KEYNUM prompt is out.
        WriteFile(secondPart, original);
        auto r = runInteractive(
            {BinaryPath("cux"), "cryptounit-mk-load"}, env, kKeynumPrompt,
            [&] { WriteFile(secondPart, c.content); },
            answers("1 2", c.secondPasswordAsked ? std::vector<int>{1, 2} : std::vector<int>{1}));
        EXPECT_EQ(r.exitStatus, 0);
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
        // It leaves room for the cause that follows in the cases that are not exact.
        EXPECT_EQ(r.err.rfind("FAILED\n" + c.failure, 0), 0u) << r.err;
        if (c.exact) {
            EXPECT_EQ(r.err, "FAILED\n" + c.failure + "\n\n");
        }
        EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(1)), 1u) << r.out;
        EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(2)), c.secondPasswordAsked ? 1u : 0u)
            << r.out;
        EXPECT_FALSE(Contains(r.out, "OK")) << r.out;
    }
    for (const int unit : {1, 2}) {
        EXPECT_EQ(newRegister(unit).at("status"), 0);
        // Counts the import requests because those carry the parts; whether an importer was
        // requested before the stop is left open.
        EXPECT_EQ(sentTo(unit).count("command:import"), 0u);
    }
}

TEST_F(MkLoad, AWrongPartPasswordEndsTheLoadWithoutAskingAgain) {
    select({1, 2});
    // The right password follows the wrong one on purpose. If the command asked again it would
    // find a good answer waiting, and both the error text and the prompt count of 1 would no
    // longer match.
    auto r = cux({"cryptounit-mk-load"}, "1 2\n" + kSigKeyPassword + "\n" + kPartPasswords[0] +
                                             "\nnot-this-one\n" + kPartPasswords[1] + "\n");
    EXPECT_EQ(r.err, "FAILED\nInvalid password.\n\n") << r.out;
    EXPECT_EQ(Occurrences(r.out, partPasswordPrompt(2)), 1u) << r.out;
    for (const int unit : {1, 2}) EXPECT_EQ(newRegister(unit).at("status"), 0);
}

TEST_F(MkLoad, ANonEmptyNewRegisterRefusesTheLoadBeforeTheKeyPartsAreListed) {
    select({1});
    auto first = cux({"cryptounit-mk-load"}, answers("1 2", {1, 2}));
    ASSERT_TRUE(Contains(first.out, "The new master key register has been loaded")) << first.err;
    // Unit 2 is not selected in the first load, but it may have requests in the log all the same.
    // The check below therefore compares counts from before and after and does not expect zero.
    const auto sentBefore = sentTo(2);

    select({1, 2});
    auto r = cux({"cryptounit-mk-load"}, "1 2\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err,
              "FAILED\nThe new master key register for one or more selected crypto units is not "
              "empty.\n\n")
        << r.out;
    EXPECT_TRUE(
        Contains(r.out,
                 "The new master key register must be empty in all selected crypto units to "
                 "perform a load operation.  To clear the new master key register, use the "
                 "'nubira cux cryptounit-mk-clrnew' command.\n"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "KEYNUM")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Enter the")) << r.out;
    // The first unit's register stopped the check: the second was not asked.
    const auto sentAfter = sentTo(2);
    // These maps are const, so [] is not available and at() throws for a missing kind. The count
    // test turns a kind that was never sent into 0.
    EXPECT_EQ(
        sentAfter.count("query:domain-info") ? sentAfter.at("query:domain-info").requests : 0,
        sentBefore.count("query:domain-info") ? sentBefore.at("query:domain-info").requests : 0);
    EXPECT_EQ(newRegister(2).at("status"), 0);
}

TEST_F(MkLoad, UnitsInImprintModeAreAnInvalidInitialState) {
    // The second pair mixes unit 1, which has a threshold of 1, with unit 5, still in imprint
    // mode: one such unit is enough to refuse the whole selection.
    for (const std::vector<int>& units : {std::vector<int>{5, 6}, std::vector<int>{1, 5}}) {
        SCOPED_TRACE(units[1]);
        select(units);
        auto r = cux({"cryptounit-mk-load"}, "1 2\n");
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "FAILED\nInvalid initial state\n\n") << r.out;
        EXPECT_TRUE(
            Contains(r.out,
                     "All selected crypto units must be out of imprint mode with the same "
                     "signature threshold value to run this command.\nRun the 'nubira cux "
                     "cryptounit-thrhlds' command to see how signature thresholds are set on "
                     "the selected crypto units.\n"))
            << r.out;
        EXPECT_FALSE(Contains(r.out, "KEYNUM")) << r.out;
        for (const int unit : units) {
            // Unit 1 could be loaded on its own, so this also shows that the refusal comes before
            // any unit is sent an importer request.
            EXPECT_EQ(sentTo(unit).count("command:gen-importer"), 0u);
        }
    }
}

}  // namespace
