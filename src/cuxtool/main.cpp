// Program entry: the host starts this once per request.
#include <curl/curl.h>

#include <exception>
#include <string>
#include <vector>

#include "cuxtool/cuxtool.h"
#include "sdk/terminal.h"

int main(int argc, char** argv) {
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
