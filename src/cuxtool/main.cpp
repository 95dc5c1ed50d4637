// Program entry: the host starts this once per request.
#include <curl/curl.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "cuxtool/cuxtool.h"
#include "sdk/terminal.h"

namespace {

// Passwords and key parts sit in this process's memory during a key ceremony:
// a crash must not write them into a core file (in the working folder, which is
// the workstation folder), and no other process of the user may read them.
void keepMemoryPrivate() {
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace

int main(int argc, char** argv) {
    keepMemoryPrivate();
    // A closed output (`cux mks | head -2`) makes writes fail instead of ending
    // the process before the bookkeeping files are written.
    std::signal(SIGPIPE, SIG_IGN);
    // Once per process, before anything can make a request.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    cuxtool::CuxtoolPlugin plugin;
    try {
        sdk::StartWithArgs(plugin, args);
    } catch (const std::exception& e) {
        // Handlers turn exceptions into errors; one that still gets here is a
        // fault nothing handled.
        sdk::Stop(std::string("unexpected error: ") + e.what());
    }
    return 0;
}
