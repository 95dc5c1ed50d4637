#include "support/simserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/testing.h"

extern char** environ;

namespace testing_support {

namespace {

// Files `cux-sim serve` keeps in its state folder while it serves.
std::string portFile(const std::string& state) {
    return state + "/port";
}
std::string envFile(const std::string& state) {
    return state + "/env";
}
std::string outputFile(const std::string& state) {
    return state + "/serve.out";
}

}  // namespace

SimServe::SimServe(std::string stateDir, const std::vector<std::string>& extraArgs,
                   const std::string& command)
    : m_state(std::move(stateDir)) {
    // Files left from an earlier run must not be read as this one's.
    std::filesystem::remove(portFile(m_state));
    std::filesystem::remove(envFile(m_state));
    // `up` may have to make the state folder for its output file first.
    std::filesystem::create_directories(m_state);
    std::vector<std::string> argv = {
        BinaryPath("cux-sim"), command, "--state", m_state, "--port", "0"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outputFile(m_state).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("could not start " + argv[0]);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // It prints its ready line once it accepts connections and its files are written.
    while (output().find("cux-sim: ready on ") == std::string::npos) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("cux-sim serve ended before serving:\n" + output());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("cux-sim serve did not start within 30 s:\n" + output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::istringstream lines(ReadFile(envFile(m_state)));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (line.rfind("export ", 0) == 0 && eq != std::string::npos) {
            m_env[line.substr(7, eq - 7)] = line.substr(eq + 1);
        }
    }
    if (!m_env.contains("CUX_PRIVATE_ADDR")) {
        stop();
        throw std::runtime_error("cux-sim serve wrote no address:\n" + output());
    }
}

SimServe::~SimServe() {
    // A server that does not end cleanly (a leak or a sanitizer report at exit
    // included) fails the test that ran it.
    if (m_pid > 0 && stop() != 0) {
        ADD_FAILURE() << "cux-sim serve did not end cleanly:\n" << output();
    }
}

int SimServe::stop() {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SimServe::address() const {
    return m_env.at("CUX_PRIVATE_ADDR");
}

std::string SimServe::caFile() const {
    const auto it = m_env.find("SSL_CERT_FILE");
    return it == m_env.end() ? std::string() : it->second;
}

std::string SimServe::output() const {
    return ReadFile(outputFile(m_state));
}

}  // namespace testing_support
