// A `cux` process killed outright (SIGKILL, which nothing can catch) at random
// moments while it rewrites the workstation files: every file is afterwards its
// old content or a whole new one, never cut short, and no file vanishes unless
// the command removes files. Half the kills fall anywhere in the run, half just
// after the process first touches the workstation folder's entries, where the
// writes are.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/simunits.h"

namespace {

using testing_support::ReadFile;
using Files = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// One command of the loop and what it may do to the folder.
struct Step {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    bool removes;  // deletes a key file
};

bool isTemporary(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

class KilledWhileWriting : public testing_support::SimUnits {
  protected:
    // The workstation files by name, temporaries of interrupted writes left out.
    Files Snapshot() const {
        Files out;
        for (const auto& e : fs::directory_iterator(files())) {
            const std::string name = e.path().filename().string();
            if (!isTemporary(name)) out[name] = ReadFile(e.path().string());
        }
        return out;
    }
    std::size_t Temporaries() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(files())) {
            if (isTemporary(e.path().filename().string())) ++n;
        }
        return n;
    }

    // Starts `cux` with this input and SIGKILLs it after `delay` (counted from
    // its first change of the folder's entries when `afterFirstWrite`) unless it
    // ended first. True when the kill ended it.
    bool RunAndKill(const Step& step, std::chrono::microseconds delay, bool afterFirstWrite) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 ||
            ::inotify_add_watch(watch, files().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
            throw std::runtime_error("inotify failed");
        }
        const std::string inputFile = tmp.file("input");
        testing_support::WriteFile(inputFile, step.input);
        std::map<std::string, std::string> env = {{"HOME", tmp.path()},
                                                  {"CUXTOOLFILES", files()},
                                                  {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                                                  {"NUBIRA_COLOR", "false"}};
        for (const auto& [k, v] : server->env()) env[k] = v;
        std::vector<std::string> argv = {testing_support::BinaryPath("cux")};
        argv.insert(argv.end(), step.args.begin(), step.args.end());

        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int in = ::open(inputFile.c_str(), O_RDONLY);
            const int null = ::open("/dev/null", O_WRONLY);
            if (in < 0 || null < 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::unsetenv("NUBIRA_HOME");
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        bool ended = false;
        if (afterFirstWrite) {
            for (;;) {
                pollfd p{watch, POLLIN, 0};
                if (::poll(&p, 1, 1) > 0) break;
                if (::waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    break;
                }
            }
        }
        ::close(watch);
        if (ended) return false;
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // How long an undisturbed run of the step takes.
    std::chrono::microseconds Duration(const Step& step) {
        const auto start = std::chrono::steady_clock::now();
        auto r = cux(step.args, step.input);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitStatus, 0) << step.name << ": " << r.err;
        EXPECT_NE(r.out.find("OK"), std::string::npos) << step.name << ": " << r.out << r.err;
        return std::chrono::duration_cast<std::chrono::microseconds>(took);
    }

    // A complete document of the kind `name` holds.
    static bool Whole(const std::string& name, const std::string& content) {
        const auto doc = json::parse(content, nullptr, false);
        if (doc.is_discarded()) return false;
        if (name == "DOMAINS" || name == "CRYPTOMODULES") return doc.is_array() && !doc.empty();
        return doc.is_object() && !doc.empty();
    }
};

TEST_F(KilledWhileWriting, EveryFileIsTheOldOrAWholeNewOne) {
    StartWorld({"--modules", "1", "--units-per-module", "2"});
    ListAndSelect("1");
    NewSigKey("first admin");
    NewSigKey("second admin");
    const std::string pw = std::string(kPassword) + "\n";
    const std::vector<Step> steps = {
        {"sigkey-sel 1", {"sigkey-sel"}, "1\n" + pw, false},
        {"sigkey-sel 2", {"sigkey-sel"}, "2\n" + pw, false},
        {"sigkey-sel 1 2", {"sigkey-sel"}, "1 2\n" + pw + pw, false},
        {"cryptounit-add", {"cryptounit-add"}, "1 2\n", false},
        {"cryptounit-rm", {"cryptounit-rm"}, "1 2\n", false},
        {"mk-add", {"mk-add", "--random"}, "a part\n" + pw + pw, false},
        {"mk-rm", {"mk-rm"}, "1\ny\n", true},
        {"sigkey-add", {"sigkey-add"}, "third admin\n" + pw + pw, false},
        {"sigkey-rm", {"sigkey-rm"}, "3\ny\n", true},
    };
    // Each step once undisturbed, in this order (which leaves the folder as it
    // was, with every file present): how long each takes.
    std::vector<std::chrono::microseconds> took;
    for (const Step& s : steps) took.push_back(Duration(s));
    ASSERT_FALSE(HasFailure());

    std::mt19937 rng(20261215);
    constexpr int kTrials = 200;
    // A slow machine runs fewer trials rather than overrun the test's time limit.
    const auto budget = std::chrono::seconds(150);
    const auto start = std::chrono::steady_clock::now();
    int trials = 0, killed = 0, changedByKilled = 0;
    for (; trials < kTrials && std::chrono::steady_clock::now() - start < budget; ++trials) {
        const int trial = trials;
        std::size_t pick = rng() % steps.size();
        // Keep the key part and signature key counts small: add when there
        // are few, remove when there are many.
        const Files before = Snapshot();
        const auto count = [&](const std::string& suffix) {
            return std::count_if(before.begin(), before.end(), [&](const auto& f) {
                return fs::path(f.first).extension() == suffix;
            });
        };
        if (steps[pick].args[0] == "mk-rm" && count(".mkpart") == 0) pick = 5;
        if (steps[pick].args[0] == "mk-add" && count(".mkpart") >= 3) pick = 6;
        if (steps[pick].args[0] == "sigkey-rm" && count(".sigkey") < 3) pick = 7;
        if (steps[pick].args[0] == "sigkey-add" && count(".sigkey") >= 3) pick = 8;
        const Step& step = steps[pick];
        // Anywhere from the start to a little past the undisturbed end, or
        // within 20 ms of the first change in the folder.
        const bool atWrite = rng() % 2 == 0;
        const long upTo = atWrite ? 20000 : took[pick].count() * 11 / 10;
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, upTo)(rng));
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + step.name + " killed " +
                     std::to_string(delay.count()) + " us after " +
                     (atWrite ? "its first write" : "its start"));
        const bool wasKilled = RunAndKill(step, delay, atWrite);
        const Files after = Snapshot();
        if (wasKilled) ++killed;
        if (wasKilled && after != before) ++changedByKilled;

        for (const auto& [name, content] : after) {
            auto old = before.find(name);
            if (old != before.end() && old->second == content) continue;
            EXPECT_TRUE(Whole(name, content))
                << name << " is neither its old content nor a whole file: [" << content << "]";
        }
        for (const auto& [name, content] : before) {
            if (after.count(name) == 0) {
                EXPECT_TRUE(step.removes && (fs::path(name).extension() == ".mkpart" ||
                                             fs::path(name).extension() == ".sigkey"))
                    << name << " vanished";
            }
        }
        if (HasFailure()) break;
    }
    std::printf(
        "%d trials: %d killed while running, %d of those after changing files; "
        "%zu temporary files left behind\n",
        trials, killed, changedByKilled, Temporaries());
    // The kills must have landed both before and after the writes, or the
    // trials proved little.
    EXPECT_GT(killed, trials / 2);
    EXPECT_GT(changedByKilled, 0);
}

}  // namespace
