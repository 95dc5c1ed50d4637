// What a crash or a closed output must not do to a running cux: leave secrets
// in a core file, or end it before its bookkeeping files are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ReadFile;
using testing_support::ReadUntil;
using testing_support::TempDir;

struct Started {
    pid_t pid = -1;
    int in = -1;   // the child's standard input
    int out = -1;  // its standard output and error output
};

// Starts cux without the test's own signal dispositions (the process runner
// ignores SIGPIPE, which a child would inherit) and with core files allowed.
Started startCux(const std::vector<std::string>& args, const std::string& home,
                 const std::string& files, bool closedOutput) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    const std::string bin = BinaryPath("cux");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CORE, &unlimited);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("CUXTOOLFILES", files.c_str(), 1);
        ::setenv("NUBIRA_COLOR", "false", 1);
        // Under the sanitizers: let the signal take its own action, core included.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        asan += ":handle_segv=0:disable_coredump=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        if (::chdir(files.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (closedOutput) {
        ::close(out[0]);
        out[0] = -1;
    }
    return {pid, in[1], out[0]};
}

std::vector<std::string> coreFilesIn(const std::string& dir) {
    std::vector<std::string> cores;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("core")) cores.push_back(e.path());
    }
    return cores;
}

}  // namespace

// A crash at the confirmation prompt of a typed key part, with core files
// allowed: the password and the key part are in memory, and no core file may
// hold them.
TEST(ProcessSafety, ACrashAtAPromptWritesNoCoreFile) {
    TempDir home, files;
    const Started cux = startCux({"mk-add", "--value"}, home.path(), files.path(), false);
    ASSERT_GT(cux.pid, 0);
    const std::string typed = std::string(64, 'a') + "\nceremony part\nPassword-1\n";
    ASSERT_EQ(::write(cux.in, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    std::string seen;
    const bool atPrompt = ReadUntil(cux.out, seen, "Re-enter the password to confirm:");
    if (atPrompt) ::kill(cux.pid, SIGSEGV);
    ::close(cux.in);
    int status = 0;
    ASSERT_EQ(::waitpid(cux.pid, &status, 0), cux.pid);
    ::close(cux.out);
    ASSERT_TRUE(atPrompt) << seen;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_EQ(coreFilesIn(files.path()), std::vector<std::string>{});
    EXPECT_EQ(coreFilesIn(home.path()), std::vector<std::string>{});
}

// `cux mks | head -2`: the reader is gone before the listing ends. The listing
// still ends normally and writes its numbering file.
TEST(ProcessSafety, AClosedOutputStillWritesTheNumberingFile) {
    TempDir home, files;
    for (int i = 1; i <= 3; ++i) {
        const common::KeyFileFields part{{"desc", "part " + std::to_string(i)},
                                         {"vp", std::string(64, 'b')},
                                         {"enckey", std::string(120, 'e')},
                                         {"seaSalt", std::string(64, '0')}};
        testing_support::WriteFile(files.file(std::to_string(i) + ".mkpart"),
                                   *common::EncodeKeyFileFields(part));
    }
    const Started cux = startCux({"mks"}, home.path(), files.path(), true);
    ASSERT_GT(cux.pid, 0);
    ::close(cux.in);
    int status = 0;
    ASSERT_EQ(::waitpid(cux.pid, &status, 0), cux.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(files.file("MKPARTS")));
    EXPECT_EQ(ReadFile(files.file("MKPARTS")), R"({"1":"1.mkpart","2":"2.mkpart","3":"3.mkpart"})");
}
