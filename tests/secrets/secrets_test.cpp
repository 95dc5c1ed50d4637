// Secrets stay out of files and output: every key-handling command run with
// known passwords and key part values, then every file written (workstation
// folder, host configuration, the simulator's state except its own keys, the
// home folder) and everything printed searched for them. And a crash at a
// password prompt writes no core file, even where core files are allowed.
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ReadFile;
using testing_support::ReadUntil;
using testing_support::TempDir;
using testing_support::WaitForEchoOff;
namespace fs = std::filesystem;

const std::string kSigKeyPassword = "Sig-Pw-q7Zk2";
const std::string kSecondSigKeyPassword = "Sig-Pw-second-W4n";
const std::array<std::string, 3> kPartPasswords = {"Part-Pw-one-H8c", "Part-Pw-two-J3v",
                                                   "Part-Pw-rnd-T6m"};
// Typed in lower case and in upper case; the third part is drawn at random.
const std::string kPartOne = "c0ffee0badc0de1133557799bbddff02468ace13579bdf0e1d2c3b4a59687706";
const std::string kPartTwo = "5EC2E7A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F6A7B8C9D0E1F2A3";

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string hexOf(const std::string& raw) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string rawOf(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}
std::string base64Of(const std::string& raw, bool urlSafe) {
    const char* table = urlSafe
                            ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                            : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(raw[i]) << 16 |
                           static_cast<unsigned char>(raw[i + 1]) << 8 |
                           static_cast<unsigned char>(raw[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    // The whole groups only: enough to find the value inside a longer text.
    return out;
}

class SecretsStayOut : public testing_support::SimUnits {
  protected:
    // Runs a command and keeps what it printed.
    testing_support::ProcessResult Run(const std::vector<std::string>& args,
                                       const std::string& input) {
        auto r = cux(args, input);
        printed += r.out + r.err;
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("FAILED"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_NE(r.out.find("OK"), std::string::npos) << args[0] << ": " << r.out << r.err;
        return r;
    }
    std::string printed;
};

TEST_F(SecretsStayOut, NoPasswordOrKeyPartInAnyFileOrOutput) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    const std::string sig = kSigKeyPassword + "\n";
    const std::string sig2 = kSecondSigKeyPassword + "\n";
    const auto part = [](int i) { return kPartPasswords[static_cast<std::size_t>(i)] + "\n"; };

    Run({"sigkey-add"}, "admin one\n" + sig + sig);
    Run({"sigkey-add"}, "admin two\n" + sig2 + sig2);
    Run({"sigkey-sel"}, "1\n" + sig);
    printed += cux({"cryptounits"}).out;
    Run({"cryptounit-add"}, "1 2\n");
    // In imprint mode: the install is not signed, the key's password builds the certificate.
    Run({"cryptounit-admin-add"}, "1\n" + sig);
    Run({"cryptounit-thrhld-set"}, "1\n1\n" + sig);
    // A second administrator, signed by the first.
    Run({"cryptounit-admin-add"}, "2\n" + sig2 + sig);
    Run({"mk-add", "--value"}, kPartOne + "\npart one\n" + part(0) + part(0));
    Run({"mk-add", "--value"}, kPartTwo + "\npart two\n" + part(1) + part(1));
    Run({"mk-add", "--random"}, "part three\n" + part(2) + part(2));
    printed += cux({"mks"}).out;
    Run({"cryptounit-mk-load"}, "1 2 3\n" + sig + part(0) + part(1) + part(2));
    ASSERT_FALSE(HasFailure()) << printed;

    // The random part's value, opened as the load command opens it.
    std::string randomPart;
    for (const auto& e : fs::directory_iterator(files())) {
        if (e.path().extension() != ".mkpart") continue;
        auto fields = common::ParseKeyFileFields(ReadFile(e.path().string()));
        ASSERT_TRUE(fields) << fields.error().text();
        if (common::FieldOrEmpty(*fields, "desc") != "part three") continue;
        auto opened = common::OpenMkPart(e.path().filename().string(), *fields,
                                         sdk::Secret::FromView(kPartPasswords[2]));
        ASSERT_TRUE(opened) << opened.error().text();
        randomPart.assign(reinterpret_cast<const char*>(opened->data()), opened->size());
    }
    ASSERT_EQ(randomPart.size(), 32u);

    std::vector<std::pair<std::string, std::string>> needles;  // (what, bytes)
    for (const std::string& pw : {kSigKeyPassword, kSecondSigKeyPassword, kPartPasswords[0],
                                  kPartPasswords[1], kPartPasswords[2]}) {
        needles.push_back({"password " + pw, pw});
    }
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"part one", rawOf(kPartOne)}, {"part two", rawOf(kPartTwo)}, {"random part", randomPart}};
    for (const auto& [what, raw] : parts) {
        needles.push_back({what + " raw", raw});
        needles.push_back({what + " hex", hexOf(raw)});
        needles.push_back({what + " HEX", upper(hexOf(raw))});
        needles.push_back({what + " base64", base64Of(raw, false)});
        needles.push_back({what + " base64url", base64Of(raw, true)});
    }

    // Every file under the test's folder: the workstation folder, the host
    // configuration, the home folder and the simulator's state. The simulated
    // modules' own key material (the registers the load filled) is theirs to hold.
    std::size_t searched = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
        if (!e.is_regular_file()) continue;
        const std::string content = ReadFile(e.path().string());
        ++searched;
        for (const auto& [what, bytes] : needles) {
            EXPECT_EQ(content.find(bytes), std::string::npos) << what << " in " << e.path();
        }
    }
    EXPECT_GT(searched, 10u);
    for (const auto& [what, bytes] : needles) {
        EXPECT_EQ(printed.find(bytes), std::string::npos) << what << " in the output";
    }
}

std::vector<std::string> coreFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().filename().string().rfind("core", 0) == 0) out.push_back(e.path().string());
    }
    return out;
}

// In a forked child: core files as large as the hard limit allows.
void allowCores() {
    rlimit lim{};
    ::getrlimit(RLIMIT_CORE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_CORE, &lim);
}

TEST(CrashAtAPasswordPrompt, WritesNoCoreFile) {
    TempDir control;
    // First, that this machine writes core files at all for a process that
    // allows them; otherwise the check below would prove nothing.
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        allowCores();
        if (::chdir(control.path().c_str()) != 0) ::_exit(127);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(sleeper, SIGSEGV);
    int status = 0;
    ::waitpid(sleeper, &status, 0);
    if (!WCOREDUMP(status) || coreFiles(control.path()).empty()) {
        GTEST_SKIP() << "this machine writes no core file for a crashing process (core_pattern "
                     << ReadFile("/proc/sys/kernel/core_pattern") << "), so nothing to check";
    }

    TempDir home, files;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        allowCores();
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("CUXTOOLFILES", files.path().c_str(), 1);
        ::setenv("NUBIRA_COLOR", "false", 1);
        ::unsetenv("NUBIRA_CONFIG_HOME");
        ::unsetenv("NUBIRA_HOME");
        // Under AddressSanitizer: let the crash take its own course, with no
        // core limit of the sanitizer's own (which would hide what cux does).
        ::setenv("ASAN_OPTIONS", "handle_segv=0:disable_coredump=0:detect_leaks=0", 1);
        if (::chdir(files.path().c_str()) != 0) ::_exit(127);
        const std::string bin = BinaryPath("cux");
        ::execl(bin.c_str(), bin.c_str(), "mk-add", "--value", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    // Hidden answers are typed once echo is off: turning it off drops what was typed before.
    const auto answer = [&](const std::string& prompt, const std::string& typed, bool hidden) {
        ASSERT_TRUE(ReadUntil(master, seen, prompt)) << seen;
        if (hidden) {
            ASSERT_TRUE(WaitForEchoOff(master));
        }
        ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    };
    answer("key part value:\r\n> ", kPartOne + "\r", true);
    answer("description for the key part:\r\n> ", "crash test\r", false);
    answer("protect the key part:\r\n> ", kPartPasswords[0] + "\r", true);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ReadUntil(master, seen, "confirm:\r\n> ")) << seen;
    ASSERT_TRUE(WaitForEchoOff(master));
    ::kill(pid, SIGSEGV);
    ::waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(WCOREDUMP(status));
    for (const std::string& dir : {files.path(), home.path()}) {
        const auto cores = coreFiles(dir);
        EXPECT_TRUE(cores.empty()) << cores.front();
    }
}

}  // namespace
