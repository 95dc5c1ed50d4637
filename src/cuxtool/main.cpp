// Program entry: the host starts this once per request.
#include <curl/curl.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cux_version.h"
#include "cuxtool/cuxtool.h"
#include "cuxtool/dispatch.h"
#include "sdk/plugin.h"
#include "sdk/rest.h"
#include "sdk/text.h"

namespace {

// Passwords and key parts sit in this process's memory during a key ceremony:
// a crash must not write them into a core file (in the working folder, which is
// the workstation folder), and no other process of the user may read them.
void keepMemoryPrivate() {
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &noCore);
}

// A relative path becomes absolute against the folder the program started in;
// an empty path is left alone.
std::string absoluteFromStart(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.string();
}

// Commands enter the workstation folder. Paths the user gave relative to where
// the program started must keep meaning that folder, not a file someone planted
// in the workstation folder (a CA bundle there would be trusted).
void anchorRelativePaths() {
    for (const char* name : {"SSL_CERT_FILE", "NUBIRA_CONFIG_HOME", "CUX_JOURNAL"}) {
        const char* value = std::getenv(name);
        if (value && *value) ::setenv(name, absoluteFromStart(value).c_str(), 1);
    }
    // A list of folders separated by colons, as OpenSSL reads it.
    if (const char* value = std::getenv("SSL_CERT_DIR"); value && *value) {
        const std::vector<std::string_view> folders = sdk::SplitAt(value, ':');
        std::string anchored;
        for (std::size_t i = 0; i < folders.size(); ++i) {
            if (i > 0) anchored += ':';
            anchored += absoluteFromStart(std::string(folders[i]));
        }
        ::setenv("SSL_CERT_DIR", anchored.c_str(), 1);
    }
}

// libcurl appends the secrets of every TLS connection to the file that
// SSLKEYLOGFILE names, and with them anyone who can read that file decrypts the
// access token. No setting of ours asks for that, so the variable is dropped
// before libcurl starts (and the host's `nb` does not inherit it either).
void dropTlsKeyLog() {
    ::unsetenv("SSLKEYLOGFILE");
}

// Anyone may sign a module certificate that chains to the simulator's root
// keys, so a cux that trusts them would take a service in the middle for real
// crypto modules: such a build talks to the simulator on this computer only.
void keepSimulationBuildsLocal() {
    if (!cux_generated::kSimulationBuild) return;
    sdk::RestrictToThisComputer(
        std::string("this cux is a simulation build (") + cux_generated::kVersionText +
        "): it trusts only the simulator's published root keys, so it sends requests to this "
        "computer only (127.0.0.1, ::1 or localhost), never to a crypto service elsewhere.  "
        "Use a cux built with the crypto-module maker's root keys.");
}

}  // namespace

int main(int argc, char** argv) {
    keepMemoryPrivate();
    // A closed output (`cux mks | head -2`) makes writes fail instead of ending
    // the process before the bookkeeping files are written.
    std::signal(SIGPIPE, SIG_IGN);
    anchorRelativePaths();
    dropTlsKeyLog();
    keepSimulationBuildsLocal();
    // Once per process, before anything can make a request.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    cuxtool::CuxtoolPlugin plugin;
    try {
        sdk::StartWithArgs(plugin, args, [](const sdk::Error& e) {
            cuxtool::Stop("configuration error: " + e.text());
        });
    } catch (const std::exception& e) {
        // The dispatch catches what a command throws; one that gets here came
        // from the frame around it (the metadata, the host configuration).
        cuxtool::Stop(std::string("unexpected error: ") + e.what());
    }
    return 0;
}
