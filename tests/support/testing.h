// Helpers shared by the tests: temporary folders, scripted input, and running
// the built programs as whole processes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// A pipe whose read end serves as a terminal's input: holds `text`, then end of input.
class ScriptedInput {
  public:
    explicit ScriptedInput(const std::string& text);
    ~ScriptedInput();
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;
    int fd() const { return m_readFd; }

  private:
    int m_readFd = -1;
};

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;                                      // fed to standard input, then closed
    std::map<std::string, std::optional<std::string>> env;  // set (or unset, with nullopt)
    std::string cwd;                                        // empty: inherit
};

// Starts `argv[0]` (a path) with the arguments, without a shell; waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program whose input is held back until `waitFor` shows on its standard
// output: `firstInput` is typed first; once `waitFor` shows (within 60 s),
// `between` runs while the program goes on; then `restInput` is typed and
// the program runs to its end. `env` is set over this process's environment.
struct StagedRun {
    std::string out, err;
    bool sawPrompt = false;  // `waitFor` showed, and `between` ran
    int exitStatus = -1;     // -1 when it did not exit normally
};
StagedRun RunStaged(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& firstInput,
                    const std::string& waitFor, const std::function<void()>& between,
                    const std::string& restInput);

// Paths of the built programs and of the source tree.
std::string BinaryPath(const std::string& name);  // e.g. "cux", "cux-sim"
std::string SourcePath(const std::string& relative);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The console side of a pseudo-terminal: reads from `fd` into `seen` until
// `want` shows up; false after 30 s or when the other side is gone.
bool ReadUntil(int fd, std::string& seen, const std::string& want);
// Waits up to 3 s for the program on the terminal to turn echo off (before a
// password is typed, or the console itself would show it).
bool WaitForEchoOff(int fd);

// Whether, and how many times (overlaps counted), `piece` stands in `text`.
bool Contains(const std::string& text, const std::string& piece);
std::size_t Occurrences(const std::string& text, const std::string& piece);

}  // namespace testing_support
