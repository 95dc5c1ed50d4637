// cux-sim: a local crypto service with emulated crypto modules, for running
// and testing cux without a cloud account. Everything it makes is simulation
// material: its keys and roots are public and must never be trusted elsewhere.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cux_version.h"
#include "lib/faults.h"
#include "lib/hostconfig.h"
#include "lib/injection.h"
#include "lib/server.h"
#include "lib/sourceroots.h"
#include "lib/topology.h"
#include "lib/world.h"
#include "sdk/files.h"

namespace {

// commandHelp() cuts this text up by its layout: a line starting with two spaces and the program's
// name opens a command, other indented lines continue what came before, and a line without
// indentation starts a paragraph of its own. Keep that shape when editing, or a command's help
// loses lines or gains those of its neighbour.
constexpr const char* kUsage =
    "usage:\n"
    "  cux-sim init --state DIR [--instances N] [--modules N] [--units-per-module N]\n"
    "               [--format 1|2] [--chain-length N] [--email ADDRESS] [--roots FILE]\n"
    "               [--force]\n"
    "  cux-sim init --state DIR --topology FILE [--roots FILE] [--force]\n"
    "  cux-sim serve --state DIR [--port N] [--http] [--latency MS]\n"
    "  cux-sim up --state DIR [--config FOLDER] [--port N] [--http] [--latency MS]\n"
    "             [init options] [--force]\n"
    "  cux-sim hostconfig --state DIR --out FOLDER\n"
    "  cux-sim fault --state DIR --kind KIND [--hsm ID] [--route any|instances|hsms|htp]\n"
    "               [--once] [--status N] [--body TEXT] [--error-type T] [--return N]\n"
    "               [--reason N] [--serial S] [--chain-fault F] [--index K]\n"
    "               [--request KIND]   (only HTP requests of KIND, e.g. command:import)\n"
    "               [--replay KIND]    (replay faults: the recorded answer of KIND)\n"
    "               [--parts P,P...]   (carrier-parts: the key parts passed on, from 1)\n"
    "               [--current-status 0|1] [--current-vp HEX] [--new-status 0|2|3]\n"
    "               [--new-vp HEX]     (domain-info: the registers the answer reports)\n"
    "               [--stale]          (replay-earlier: older than the unit's counter)\n"
    "               [--instance ID]    (alias-unit: where --hsm is listed again)\n"
    "  cux-sim fault --state DIR --list | --clear [--hsm ID]\n"
    "  cux-sim dump --state DIR\n"
    "fault kinds: http-status drop-connection empty-body empty-response short-status\n"
    "  service-error serial-mismatch cprb-codes module-codes bad-module-signature chain\n"
    "  replay-other-unit replay-earlier carry-then-drop replay-command short-refusal\n"
    "  alias-unit carrier-parts domain-info careless-import\n"
    "chain faults: bad-signature unknown-root self-signed rsa-key curve-size\n"
    "--latency MS delays every answer by MS milliseconds, as a far-away service would.\n";

// What each command is for, shown by `cux-sim help COMMAND` and `COMMAND --help`
// below the command's own lines of kUsage, which stays the one list of options.
// `notes` names the paragraphs at the end of kUsage that belong to the command
// too, by their first words.
struct CommandHelp {
    const char* what;
    // Matched against the start of an unindented line of kUsage, so rewording the first words of
    // such a paragraph there means changing the note here too.
    std::vector<std::string> notes;
};

// Keyed by the same names as commandOptions(). main() looks a topic up in that table first, and a
// command that had no entry here would still get its usage lines, just without the explaining
// text.
const std::map<std::string, CommandHelp> kHelp = {
    {"init",
     {"Makes a new simulated world in DIR (DIR/world.json): a resource group with\n"
      "its service instances, crypto modules with OA certificate chains signed by\n"
      "the simulation roots, their crypto units, and a signed-in user. Without\n"
      "options: 1 instance, 2 crypto modules per instance, 1 crypto unit per\n"
      "module, OA certificate format 2, chains of 3 certificates, the user\n"
      "admin@sim.example. --topology FILE describes the world in JSON instead.\n"
      "--roots FILE signs with other root keys than the simulation roots installed\n"
      "with cux-sim. A world already in DIR is kept unless --force replaces it.\n",
      {}}},
    {"serve",
     {"Serves the world in DIR on 127.0.0.1 until SIGINT or SIGTERM: over HTTPS\n"
      "with a new test CA in DIR/ca.pem, or over plain HTTP with --http. --port N\n"
      "takes that port (default: any free one). It prints the lines a shell needs\n"
      "to point cux at it, also written to DIR/env for `source`, then\n"
      "\"cux-sim: ready on ADDRESS\". On a state that up has set up, they are the\n"
      "lines up prints: its host configuration is written again for the world and\n"
      "the workstation folder made if it is missing, as up does. Every request is\n"
      "one JSON line in DIR/requests.log, and every change is written back to\n"
      "DIR/world.json. Requests to different crypto modules are answered side by\n"
      "side, those to one module one after the other; while a fault is set, one\n"
      "request at a time.\n",
      {"--latency"}}},
    {"up",
     {"A rehearsal in one command: makes a world in DIR unless there is one (with\n"
      "the init options), writes a host configuration signed in to it into FOLDER\n"
      "(--config, default DIR/host), makes the workstation folder DIR/workstation\n"
      "(owner only) if it is missing, and serves the world as serve does. A world\n"
      "already in DIR is served as it is: an init option it was not made with is\n"
      "refused, naming what differs, and --force replaces it with a new world made\n"
      "from the init options (the workstation folder then forgets the old world's\n"
      "crypto units, DOMAINS and CRYPTOMODULES; its key files stay).\n"
      "The lines it prints, and DIR/env, set everything a shell needs to run cux\n"
      "against it: CUX_PRIVATE_ADDR, SSL_CERT_FILE, NUBIRA_CONFIG_HOME,\n"
      "CUXTOOLFILES, and CUX_BIN when a cux program sits next to cux-sim.\n"
      "Then, for example: . DIR/env; nubira cux cryptounits\n"
      "(in the source tree, tools/nubira stands in for the host).\n",
      {"--latency"}}},
    {"hostconfig",
     {"Writes FOLDER/config.json, a host configuration signed in to the world in\n"
      "DIR and targeting its first resource group (FOLDER is created, owner only).\n"
      "cux reads it with NUBIRA_CONFIG_HOME=FOLDER.\n",
      {}}},
    {"fault",
     {"Sets a fault in the world in DIR: through the control interface of the\n"
      "server that serves DIR, or in DIR/world.json when none does. A fault acts\n"
      "on every request until it is cleared; --once drops it after the first\n"
      "request it changes. --hsm ID limits it to one crypto unit, --route to one\n"
      "kind of REST request, --request to one kind of HTP request as\n"
      "DIR/requests.log names it (for example command:import). --list prints the\n"
      "faults that are set; --clear removes them (with --hsm, that unit's only).\n",
      {"fault kinds:", "chain faults:"}}},
    {"dump",
     {"Prints the world in DIR as JSON: the user, the resource groups and their\n"
      "instances, and every crypto unit with its location, serial number,\n"
      "administrators, transaction counter and master key registers, and the\n"
      "faults that are set.\n",
      {}}},
};

// The command's lines of kUsage ("  cux-sim NAME …" and the indented lines
// below it), its paragraph of kHelp, and its notes from the end of kUsage.
std::string commandHelp(const std::string& cmd) {
    const auto help = kHelp.find(cmd);
    std::istringstream usage(kUsage);
    std::string lines = "usage:\n", notes;
    bool inCommand = false, inNote = false;
    for (std::string line; std::getline(usage, line);) {
        if (line.rfind("  cux-sim ", 0) == 0) {
            // Decided afresh at each line that opens a command, which is how both forms of init
            // and both of fault are collected. The space after the name keeps a command from
            // matching a longer name that begins the same way.
            inCommand = line.rfind("  cux-sim " + cmd + " ", 0) == 0;
            inNote = false;
        } else if (line.rfind("  ", 0) != 0) {  // a paragraph of its own
            inCommand = false;
            // Indented lines below change neither flag, so a matching paragraph brings its
            // continuation lines along: "fault kinds:" is followed by the three lines of further
            // kinds, until "chain faults:" is judged on its own.
            inNote = help != kHelp.end() &&
                     std::any_of(help->second.notes.begin(), help->second.notes.end(),
                                 [&](const std::string& n) { return line.rfind(n, 0) == 0; });
        }
        if (inCommand) {
            lines += line + "\n";
        } else if (inNote) {
            notes += line + "\n";
        }
    }
    if (help != kHelp.end()) lines += std::string("\n") + help->second.what;
    // The notes are gathered apart and put last, because the explaining text has to stand between
    // them and the usage lines although both come from one pass over kUsage.
    return notes.empty() ? lines : lines + "\n" + notes;
}

// Looks at the raw arguments after the command, before parseArgs() has seen them, so help is shown
// even when other options on the line are unknown or lack a value.
bool asksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    }
    return false;
}

// Flags without a value; every other option takes one.
const std::vector<std::string> kSwitches = {"--http",  "--once",  "--list",
                                            "--clear", "--force", "--stale"};

// These are also options of `up`, which applies them when it makes a world and compares them when
// it keeps one. A new option that shapes the world needs a check in differingInitOptions() as
// well, or `up` would pass over it silently on an existing world.
const std::vector<std::string> kInitOptions = {
    "--state", "--instances", "--modules", "--units-per-module", "--format", "--chain-length",
    "--email", "--roots",     "--force",   "--topology"};
const std::vector<std::string> kServeOptions = {"--state", "--port", "--http", "--latency"};

// The options each command takes; any other is refused.
std::map<std::string, std::vector<std::string>> commandOptions() {
    // --state stands in both lists and so appears twice here. That does no harm, since parseArgs()
    // just searches the list for a name.
    std::vector<std::string> up = kInitOptions;
    up.insert(up.end(), kServeOptions.begin(), kServeOptions.end());
    up.push_back("--config");
    return {
        {"init", kInitOptions},
        {"serve", kServeOptions},
        {"up", up},
        {"hostconfig", {"--state", "--out"}},
        {"fault", {"--state",  "--kind",           "--hsm",        "--route",      "--once",
                   "--status", "--body",           "--error-type", "--return",     "--reason",
                   "--serial", "--chain-fault",    "--index",      "--request",    "--replay",
                   "--parts",  "--current-status", "--current-vp", "--new-status", "--new-vp",
                   "--stale",  "--instance",       "--list",       "--clear"}},
        {"dump", {"--state"}},
    };
}

// The options of one command line, keyed by their names with the dashes. A switch is stored for
// its presence alone, so ask has() about it; get() returns the default when an option is absent,
// which by itself does not tell whether it was given.
struct Args {
    std::map<std::string, std::string> values;
    bool has(const std::string& k) const { return values.contains(k); }
    std::string get(const std::string& k, const std::string& def = "") const {
        const auto it = values.find(k);
        return it == values.end() ? def : it->second;
    }
};

// Walks the arguments after the command and stops at the first one it cannot place. An option
// given twice keeps its last value.
sdk::Result<Args> parseArgs(int argc, char** argv, const std::vector<std::string>& known) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        const std::string k = argv[i];
        if (k.rfind("--", 0) != 0) return sdk::Error("Unexpected argument " + k + ".");
        if (std::find(known.begin(), known.end(), k) == known.end()) {
            return sdk::Error("Unknown option " + k + " for " + argv[1] + ".");
        }
        if (std::find(kSwitches.begin(), kSwitches.end(), k) != kSwitches.end()) {
            a.values[k] = "";
        } else if (i + 1 < argc) {
            // The next argument is taken as the value whatever it looks like: in `--port --http`
            // the port becomes the text "--http", which number() refuses later, and the switch is
            // not set.
            a.values[k] = argv[++i];
        } else {
            return sdk::Error("The option " + k + " needs a value.");
        }
    }
    return a;
}

// Reads an option as a whole number from 0 to 100000, or returns `def` when it was not given.
// Callers with a narrower range check it themselves, as serve() does for the port.
sdk::Result<unsigned> number(const Args& a, const std::string& key, unsigned def) {
    if (!a.has(key)) return def;
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(a.get(key), &used);
        // std::stoul stops at the first character that is no digit: for "3x" it returns 3 with
        // `used` at 1, and the length 2 gives the mistake away. For "-1" it wraps round to a huge
        // number, which the upper limit catches. Text without digits makes it throw by itself, and
        // the handler below turns these cases into one message.
        if (used != a.get(key).size() || v > 100000) throw std::out_of_range(key);
        return static_cast<unsigned>(v);
    } catch (const std::exception&) {
        return sdk::Error("The option " + key + " needs a whole number.");
    }
}

sdk::Result<std::string> stateDir(const Args& a) {
    if (!a.has("--state")) return sdk::Error("The option --state DIR is required.");
    return a.get("--state");
}

// The simulation's root keys: the copy installed with this program, or else
// the one in the source tree it was built from.
std::string defaultRoots() {
    std::error_code ec;
    // /proc/self/exe is the kernel's link to the running program, so the result depends neither on
    // the working directory nor on how the program was called.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Going up twice drops the program's name and its folder: /usr/local/bin/cux-sim gives
        // /usr/local. CUX_SIM_INSTALLED_ROOTS has to be a relative path, because appending an
        // absolute one would replace everything to its left.
        const std::filesystem::path installed =
            exe.parent_path().parent_path() / CUX_SIM_INSTALLED_ROOTS;
        if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
    }
    return sim::SourceTreeRoots();
}

// Builds a complete world in memory and saves it as the last step. A bad option, topology or roots
// file therefore ends the command before the state directory is touched, and with --force the old
// world is still there after such an error. up() runs this too, with its own arguments.
sdk::Status init(const Args& a) {
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    if (std::filesystem::exists(sim::WorldPath(*dir)) && !a.has("--force")) {
        return sdk::Error(*dir + " already holds a world; add --force to replace it.");
    }
    // Both branches end in a topology in JSON, so BuildWorld() has one kind of input. With
    // --topology the file takes the place of the size, format and email options, which are then
    // not read.
    nlohmann::json topology;
    if (a.has("--topology")) {
        auto text = sdk::ReadWholeFile(a.get("--topology"));
        if (!text) return text.error();
        try {
            topology = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return sdk::Error("The topology file is not JSON: " + std::string(e.what()));
        }
    } else {
        sim::TopologyOptions o;
        // Pairs each option with the field it fills. The field's present value is passed to
        // number() as the default, so an option left out writes back what TopologyOptions started
        // with.
        for (const auto& [key, field] :
             {std::pair{"--instances", &o.instances}, std::pair{"--modules", &o.modulesPerInstance},
              std::pair{"--units-per-module", &o.unitsPerModule},
              std::pair{"--chain-length", &o.chainLength}}) {
            auto n = number(a, key, *field);
            if (!n) return n.error();
            *field = *n;
        }
        auto format = number(a, "--format", 2);
        if (!format) return format.error();
        o.format = static_cast<int>(*format);
        o.email = a.get("--email", o.email);
        topology = sim::TopologyFromOptions(o);
    }
    std::error_code ec;
    // A relative --roots is resolved against the directory this command runs in, so the path
    // handed on does not change its meaning when a later command is started elsewhere.
    const std::string roots = std::filesystem::absolute(a.get("--roots", defaultRoots()), ec);
    if (ec) return sdk::Error("Could not resolve the roots file: " + ec.message());
    auto world = sim::BuildWorld(topology, roots);
    if (!world) return world.error();
    // Reports no error for a directory that is already there, which is the usual case with
    // --force.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return sdk::Error("Could not create " + *dir + ": " + ec.message() + ".");
    if (sdk::Status st = sim::SaveWorld(*dir, *world); !st) return st;
    std::printf("cux-sim: a world of %zu crypto modules and %zu crypto units is in %s\n",
                world->modules.size(), world->units.size(), dir->c_str());
    return {};
}

// Reads the world from disk instead of taking one from the caller, so the sign-in it writes
// belongs to the world as last saved. In up() it therefore has to run after init().
sdk::Status hostconfig(const std::string& dir, const std::string& out) {
    auto world = sim::LoadWorld(dir);
    if (!world) return world.error();
    return sim::WriteHostConfig(*world, out);
}

// Serves the world until a stop signal or a failure, and returns once the waiter thread has ended
// as well. `exports` are variables that the caller wants set beside the service's own;
// serveCommand() passes none for a state that `up` has not set up.
sdk::Status serve(const Args& a, std::vector<std::pair<std::string, std::string>> exports) {
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    auto port = number(a, "--port", 0);
    if (!port) return port.error();
    // number() lets values up to 100000 through, so 70000 gets this far and is refused here. The
    // default 0 means a free port is picked.
    if (*port > 65535) return sdk::Error("The option --port needs a port number.");
    auto latency = number(a, "--latency", 0);
    if (!latency) return latency.error();
    // Blocked in every thread the server starts; one thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the signal mask of the thread that starts it, so this has to come
    // before Server::Open() and before the waiter. A thread left with the signals unblocked could
    // receive one, and the default action would end the process without Stop().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    auto server = sim::Server::Open({*dir, static_cast<int>(*port), !a.has("--http"),
                                     std::chrono::milliseconds(*latency), std::move(exports)});
    if (!server) return server.error();
    // The plain pointer stays valid for the waiter because the thread is joined below, before
    // `server` goes out of scope.
    sim::Server* s = server->get();
    std::thread waiter([s, stopSignals] {
        int sig = 0;
        // Waiting for the signal in a thread, instead of installing a handler, lets Stop() take
        // locks and allocate memory, which is not allowed inside a signal handler.
        sigwait(&stopSignals, &sig);
        s->Stop();
    });
    std::printf("%scux-sim: ready on %s\n", s->exportLines().c_str(), s->address().c_str());
    // Standard output is buffered in blocks when it goes to a pipe or a file. Without the flush a
    // script that waits for the ready line would not see it while Run() blocks.
    std::fflush(stdout);
    const sdk::Status st = s->Run();
    // When Run() ends normally, the waiter has already received its signal. After a failure it is
    // still waiting, so the process signals itself; SIGTERM is blocked in this thread as well, so
    // it reaches sigwait() instead of ending the process.
    if (!st) {
        // The waiter would wait forever otherwise.
        ::kill(::getpid(), SIGTERM);
    }
    waiter.join();
    return st;
}

// The cux program of the same build or installation, when there is one.
std::optional<std::string> cuxBeside() {
    // Looks in the folder of the running program itself. Without a file there that may be executed
    // the result is empty, and surroundings() then leaves CUX_BIN out, which is not an error.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const std::filesystem::path cux = exe.parent_path() / "cux";
    if (::access(cux.c_str(), X_OK) != 0) return std::nullopt;
    return cux.string();
}

using Exports = std::vector<std::pair<std::string, std::string>>;

// Where `up` notes the host configuration folder it wrote (--config), so that
// a later `serve` of the same state sets up the same surroundings again.
std::string configRecordPath(const std::string& dir) {
    return dir + "/config-folder";
}

std::string workstationPath(const std::string& dir) {
    // Absolute, because the path is exported to shells that may work in another directory than the
    // one this command was started in.
    return std::filesystem::absolute(dir + "/workstation").string();
}

// Everything a shell needs to rehearse with cux against this world, so that
// the env file alone is enough: the sign-in (a host configuration in
// `config`), a workstation folder, and the variables that name them.
sdk::Result<Exports> surroundings(const std::string& dir, const std::string& config) {
    // First, because it also proves that the world can be loaded; nothing else is created for a
    // state without a readable world.
    if (sdk::Status st = hostconfig(dir, config); !st) return st.error();
    // cux never creates its workstation folder; a rehearsal gets one of its own.
    const std::string workstation = workstationPath(dir);
    std::error_code ec;
    // Returns false without an error when the folder exists, so the permissions are set on a newly
    // made folder and an existing one keeps its own. The check of `ec` below covers both calls.
    if (std::filesystem::create_directory(workstation, ec)) {
        std::filesystem::permissions(workstation, std::filesystem::perms::owner_all, ec);
    }
    if (ec) return sdk::Error("Could not create " + workstation + ": " + ec.message() + ".");
    Exports exports = {{"NUBIRA_CONFIG_HOME", config}, {"CUXTOOLFILES", workstation}};
    if (auto cux = cuxBeside()) exports.emplace_back("CUX_BIN", *cux);
    return exports;
}

// `serve` on a state that `up` has set up writes the env file `up` writes,
// its host configuration renewed from the world; on any other state only the
// service's own lines.
sdk::Status serveCommand(const Args& a) {
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    Exports exports;
    if (std::filesystem::exists(configRecordPath(*dir))) {
        // up() ends the record with a newline. It is stripped below, as it would otherwise become
        // part of the folder's name.
        auto config = sdk::ReadWholeFile(configRecordPath(*dir));
        if (!config) return config.error();
        while (!config->empty() && config->back() == '\n') config->pop_back();
        auto made = surroundings(*dir, *config);
        if (!made) return made.error();
        exports = std::move(*made);
    }
    return serve(a, std::move(exports));
}

// "2", or "1 and 2" when the values differ: what a world has of something.
std::string valuesText(std::vector<unsigned> values) {
    // std::unique drops just equal neighbours, so the values have to be sorted first: 3, 1, 2, 2
    // becomes 1, 2, 3 and is written "1, 2 and 3".
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + std::to_string(values[i]);
    }
    return text.empty() ? "none" : text;
}

// What a topology describes of a world, without what is drawn at random (keys,
// token, and the identifiers the topology leaves out), to tell whether a world
// is the one a topology file describes.
nlohmann::json shapeOf(const sim::World& w, const nlohmann::json& topology) {
    // The two worlds to be compared must be passed with the same topology, since it decides which
    // identifiers go into the result. Optional ones such as account_guid are added just when the
    // topology names them; otherwise two worlds made from one file would differ by their random
    // values.
    nlohmann::json shape = {{"email", w.email}, {"region", w.region}, {"account", w.accountName}};
    if (topology.contains("account_guid")) shape["account_guid"] = w.accountGuid;
    for (const sim::SitedModule& m : w.modules) {
        // The order of the modules counts, as they are compared as lists. push_back() turns the
        // missing entry into an array on first use, so a world without modules has no such key,
        // and neither has another one like it.
        shape["modules"].push_back({m.state.serial, m.availZone, m.hostSystem, m.state.index,
                                    m.state.oaFormat, m.chainLength, m.oa2Root});
    }
    // value() returns a new object and not a reference into the topology; binding it to a const
    // reference keeps it alive to the end of the function.
    const nlohmann::json& groups = topology.value("resource_groups", nlohmann::json::array());
    for (std::size_t g = 0; g < w.groups.size(); ++g) {
        // Groups are matched with the topology's by place. One beyond the end of that list gets an
        // empty description, so its name is compared but not its guid.
        const nlohmann::json given = g < groups.size() ? groups[g] : nlohmann::json::object();
        nlohmann::json group = {{"name", w.groups[g].name}};
        if (given.contains("guid")) group["guid"] = w.groups[g].guid;
        const nlohmann::json& instances = given.value("instances", nlohmann::json::array());
        for (std::size_t i = 0; i < w.groups[g].instances.size(); ++i) {
            const std::string& id = w.groups[g].instances[i];
            const nlohmann::json inst = i < instances.size() ? instances[i] : nlohmann::json();
            nlohmann::json instance = {{"id", inst.contains("id") ? id : ""}};
            const nlohmann::json& units = inst.value("units", nlohmann::json::array());
            std::size_t k = 0;
            for (const sim::Unit& u : w.units) {
                if (u.instanceId != id) continue;
                // k is the unit's place within its own instance, not in w.units: it rises just for
                // units that pass the test above, and so lines up with the instance's list in the
                // topology. If the file names the first of two units, the first is compared by
                // hsm_id, module and domain index, the second by module and domain index alone.
                const bool named = k < units.size() && units[k].contains("hsm_id");
                instance["units"].push_back({named ? u.hsmId : "", u.module, u.domainIndex});
                ++k;
            }
            group["instances"].push_back(std::move(instance));
        }
        shape["groups"].push_back(std::move(group));
    }
    return shape;
}

// The init options given to `up` that the world in DIR was not made with, each
// as "--modules 3: it has 2"; none when it agrees with all of them. An option
// left out asks for nothing.
sdk::Result<std::vector<std::string>> differingInitOptions(const Args& a, const sim::World& w) {
    // First collects, for each size option, the values the world shows, one per instance or per
    // module, and then compares the options given with them. An option agrees when all the
    // collected values equal it: if one instance has 2 modules and another 3, `--modules 2` is
    // reported as "it has 2 and 3".
    std::vector<std::string> differ;
    std::map<std::string, std::vector<unsigned>> has;
    for (const sim::ResourceGroup& g : w.groups) {
        for (const std::string& id : g.instances) {
            // An instance has no list of its modules, so they are found through its units. Units
            // on modules 0, 0, 1, 1 leave 0 and 1 after the duplicates are dropped, which counts
            // as 2.
            std::vector<std::size_t> modules;
            for (const sim::Unit& u : w.units) {
                if (u.instanceId == id) modules.push_back(u.module);
            }
            std::sort(modules.begin(), modules.end());
            modules.erase(std::unique(modules.begin(), modules.end()), modules.end());
            // One entry is added per instance, so the length of this list also serves as the
            // number of instances below.
            has["--modules"].push_back(static_cast<unsigned>(modules.size()));
        }
    }
    // Options make one resource group; its instances are all the world's.
    has["--instances"] = {static_cast<unsigned>(has["--modules"].size())};
    for (std::size_t m = 0; m < w.modules.size(); ++m) {
        // Here the units are counted per module, whichever instance they belong to, as a unit
        // carries the index of its module in w.modules.
        has["--units-per-module"].push_back(static_cast<unsigned>(std::count_if(
            w.units.begin(), w.units.end(), [&](const sim::Unit& u) { return u.module == m; })));
        has["--format"].push_back(static_cast<unsigned>(w.modules[m].state.oaFormat));
        has["--chain-length"].push_back(w.modules[m].chainLength);
    }
    for (const char* option :
         {"--instances", "--modules", "--units-per-module", "--format", "--chain-length"}) {
        // Has to come before the comparison, since number() would return 0 for an absent option
        // and the world would seem to differ from it.
        if (!a.has(option)) continue;
        auto wanted = number(a, option, 0);
        if (!wanted) return wanted.error();
        const std::vector<unsigned>& values = has[option];
        if (!std::all_of(values.begin(), values.end(), [&](unsigned v) { return v == *wanted; })) {
            differ.push_back(std::string(option) + " " + a.get(option) + ": it has " +
                             valuesText(values));
        }
    }
    if (a.has("--email") && a.get("--email") != w.email) {
        differ.push_back("--email " + a.get("--email") + ": its user is " + w.email);
    }
    std::error_code ec;
    // Worked out even without --roots, because the topology check below needs root keys to build
    // its world with.
    const std::filesystem::path roots =
        std::filesystem::absolute(a.get("--roots", defaultRoots()), ec);
    // equivalent() asks whether both paths lead to the same file, so a link or another spelling is
    // no difference. If a file cannot be found it returns false, which is reported as a difference
    // and not as an error.
    if (a.has("--roots") && (ec || !std::filesystem::equivalent(roots, w.rootsFile, ec))) {
        differ.push_back("--roots " + a.get("--roots") +
                         ": its chains are signed by the roots in " + w.rootsFile);
    }
    if (a.has("--topology")) {
        auto text = sdk::ReadWholeFile(a.get("--topology"));
        if (!text) return text.error();
        nlohmann::json topology;
        try {
            topology = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return sdk::Error("The topology file is not JSON: " + std::string(e.what()));
        }
        // Builds a second world in memory, just for the comparison; it is not saved. Its keys and
        // token are newly drawn, so the two worlds are compared through shapeOf() and not
        // directly.
        auto described = sim::BuildWorld(topology, roots.string());
        if (!described) return described.error();
        if (shapeOf(*described, topology) != shapeOf(w, topology)) {
            differ.push_back("--topology " + a.get("--topology") +
                             ": it is not the world that file describes");
        }
    }
    return differ;
}

// The crypto units and modules a workstation recorded of a world that is gone:
// listed again, they would be taken for the new world's (same serial numbers,
// other keys). Key files are not bound to a world and stay.
sdk::Status forgetOldUnits(const std::string& dir) {
    for (const char* record : {"DOMAINS", "CRYPTOMODULES"}) {
        std::error_code ec;
        // A file that does not exist is no error for remove(), so this also passes when the
        // workstation folder was never used or never made.
        std::filesystem::remove(workstationPath(dir) + "/" + record, ec);
        if (ec) return sdk::Error("Could not remove the old world's " + std::string(record) + ".");
    }
    return {};
}

// A rehearsal in one command: the world (made, kept, or replaced with
// --force), its surroundings, and the service.
sdk::Status up(const Args& a) {
    // Decides first which world to serve, then sets up its surroundings, then serves. The order
    // matters: surroundings() reads the saved world, and serve() does not return until the service
    // ends.
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    if (!std::filesystem::exists(sim::WorldPath(*dir))) {
        if (sdk::Status st = init(a); !st) return st;
    } else if (a.has("--force")) {
        // init() accepts the existing world because the same --force is in `a`. The old records
        // are removed after the new world is saved, so a failed init() leaves them with the world
        // they belong to.
        if (sdk::Status st = init(a); !st) return st;
        if (sdk::Status st = forgetOldUnits(*dir); !st) return st;
    } else {
        auto world = sim::LoadWorld(*dir);
        if (!world) return world.error();
        // A kept world is not altered by init options; they are just checked against it. Without
        // such options the list stays empty and the world is served.
        auto differ = differingInitOptions(a, *world);
        if (!differ) return differ.error();
        if (!differ->empty()) {
            std::string list;
            for (const std::string& d : *differ) list += (list.empty() ? "" : "; ") + d;
            return sdk::Error(*dir + " holds a world made with other init options (" + list +
                              "): add --force to replace it with a new world made from them, or "
                              "leave them out to serve it as it is.");
        }
    }
    // Absolute for the environment file and for the record written below, as both may be read from
    // another working directory.
    const std::string config =
        std::filesystem::absolute(a.get("--config", *dir + "/host")).string();
    auto exports = surroundings(*dir, config);
    if (!exports) return exports.error();
    // Written after surroundings() has succeeded, so the record does not name a folder that could
    // not be set up, and before serve(), which blocks. A later run with another --config replaces
    // it.
    if (sdk::Status st = sdk::WriteFileAtomic(configRecordPath(*dir), config + "\n", 0644); !st) {
        return st;
    }
    return serve(a, std::move(*exports));
}

// Sends a control request to the running server of `dir`, if there is one.
// Returns nullopt when none answers (then the world file may be edited directly).
std::optional<httplib::Result> control(const std::string& dir, const sim::World& world,
                                       const std::string& method, const std::string& path,
                                       const std::string& body) {
    // A missing address file and an address where nobody answers have the same result, so a file
    // left over from a server that has ended does not get in the way.
    auto address = sdk::ReadWholeFile(sim::AddressPath(dir));
    if (!address) return std::nullopt;
    httplib::Client cli(*address);
    // The server's certificate comes from the test CA in this directory, which the system's own
    // roots do not include, so the client has to be given that CA or the connection would fail.
    if (address->rfind("https", 0) == 0) cli.set_ca_cert_path((dir + "/ca.pem").c_str());
    // The token is taken from the world, so `world` must be the one loaded from `dir`.
    const httplib::Headers headers = {{"Authorization", world.token}};
    httplib::Result r = method == "GET" ? cli.Get(path.c_str(), headers)
                        : method == "POST"
                            ? cli.Post(path.c_str(), headers, body, "application/json")
                            : cli.Delete(path.c_str(), headers);
    // Empty means that no answer came at all. An answer with an error status is still returned, so
    // that fault() reports the refusal and does not go on to edit the file beside a running
    // server.
    if (!r) return std::nullopt;
    return r;
}

// Translates the options into the JSON form of a fault and leaves the judgement of kinds and
// values to FaultFromJson(). Apart from the kind and `once`, a key is set just when its option was
// given, so that an absent option can be told from one with a value.
sdk::Result<sim::Fault> faultFromArgs(const Args& a) {
    nlohmann::json j = {{"kind", a.get("--kind")}, {"once", a.has("--once")}};
    if (a.has("--stale")) j["stale"] = true;
    const std::map<std::string, std::string> texts = {{"--hsm", "hsm_id"},
                                                      {"--route", "route"},
                                                      {"--body", "body"},
                                                      {"--error-type", "error_type"},
                                                      {"--serial", "serial"},
                                                      {"--chain-fault", "chain_fault"},
                                                      {"--request", "request"},
                                                      {"--replay", "replay"},
                                                      {"--current-vp", "current_vp"},
                                                      {"--new-vp", "new_vp"},
                                                      {"--instance", "instance"}};
    for (const auto& [opt, key] : texts) {
        if (a.has(opt)) j[key] = a.get(opt);
    }
    const std::map<std::string, std::string> numbers = {{"--status", "status"},
                                                        {"--return", "return_code"},
                                                        {"--reason", "reason_code"},
                                                        {"--index", "chain_index"},
                                                        {"--current-status", "current_status"},
                                                        {"--new-status", "new_status"}};
    for (const auto& [opt, key] : numbers) {
        auto n = number(a, opt, 0);
        if (!n) return n.error();
        // For an absent option number() returned the default 0; testing here keeps it out of the
        // JSON, where it would read as a status or code of 0 that was asked for.
        if (a.has(opt)) j[key] = *n;
    }
    if (a.has("--parts")) {
        // "1,1" or "1,2": the places of the key parts passed on.
        nlohmann::json parts = nlohmann::json::array();
        std::istringstream list(a.get("--parts"));
        for (std::string place; std::getline(list, place, ',');) {
            // Each place gets an Args of its own so that number() applies the same checks to it:
            // "1,2" yields 1 and 2, while "1,x" or "1,,2" is refused.
            Args one;
            one.values["--parts"] = place;
            auto n = number(one, "--parts", 0);
            if (!n || place.empty()) return sdk::Error("The option --parts needs places like 1,2.");
            parts.push_back(*n);
        }
        j["parts"] = std::move(parts);
    }
    return sim::FaultFromJson(j);
}

// Tries the running server first and falls back to the file when nobody answers. A server keeps
// the world in memory and writes the whole file again after a change, so an edit made beside it
// would be lost.
sdk::Status fault(const Args& a) {
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    auto world = sim::LoadWorld(*dir);
    if (!world) return world.error();
    std::string method = "POST", path = "/control/faults", body;
    // --list is tested before --clear, and with either of them the options that describe a fault
    // are not read. Otherwise the fault is built and checked here, before a request is sent.
    if (a.has("--list")) {
        method = "GET";
    } else if (a.has("--clear")) {
        method = "DELETE";
        if (a.has("--hsm")) path += "?hsm_id=" + a.get("--hsm");
    } else {
        auto f = faultFromArgs(a);
        if (!f) return f.error();
        body = sim::FaultToJson(*f).dump();
    }
    if (auto r = control(*dir, *world, method, path, body)) {
        // The server did answer, so its refusal is final and the world file is left alone.
        if ((*r)->status != 200) {
            return sdk::Error("The simulator refused: " + (*r)->body);
        }
        std::printf("%s\n", (*r)->body.c_str());
        return {};
    }
    // No server runs on this state: change the world file itself.
    if (method == "GET") {
        nlohmann::json list = nlohmann::json::array();
        for (const sim::Fault& f : world->faults) list.push_back(sim::FaultToJson(f));
        std::printf("%s\n", list.dump().c_str());
        // Leaves before the save at the end, since listing changes nothing.
        return {};
    }
    if (method == "DELETE") {
        // Left empty without --hsm, which clears the faults of the whole world and not of one
        // unit.
        std::optional<std::string> hsm;
        if (a.has("--hsm")) hsm = a.get("--hsm");
        std::printf("{\"cleared\":%zu}\n", sim::ClearFaults(*world, hsm));
    } else {
        // Reads back the text that a server would have been sent, so both ways start from the same
        // form of the fault.
        auto f = sim::FaultFromJson(nlohmann::json::parse(body));
        if (!f) return f.error();
        // A refused fault returns before SaveWorld(), so the file stays as it was.
        if (sdk::Status st = sim::InjectFault(*world, std::move(*f)); !st) return st;
        std::printf("{\"faults\":%zu}\n", world->faults.size());
    }
    return sim::SaveWorld(*dir, *world);
}

// A readable summary: what a listing would show, and each unit's registers.
sdk::Status dump(const Args& a) {
    auto dir = stateDir(a);
    if (!dir) return dir.error();
    auto world = sim::LoadWorld(*dir);
    if (!world) return world.error();
    nlohmann::json out;
    out["email"] = world->email;
    // Set to an array up front, here and for the units and faults below, so that an empty list is
    // printed as [] and the key is not missing.
    out["resource_groups"] = nlohmann::json::array();
    for (const sim::ResourceGroup& g : world->groups) {
        out["resource_groups"].push_back(
            {{"guid", g.guid}, {"name", g.name}, {"instances", g.instances}});
    }
    out["units"] = nlohmann::json::array();
    for (const sim::Unit& u : world->units) {
        // u.module is an index into world->modules, and u.domainIndex then picks the domain within
        // that module. Units on one module thus show the same serial number and format but
        // registers of their own.
        sim::SitedModule& m = world->modules[u.module];
        const sim::DomainState* d = sim::FindDomain(m.state, u.domainIndex);
        nlohmann::json unit;
        unit["hsm_id"] = u.hsmId;
        unit["instance"] = u.instanceId;
        unit["location"] = sim::UnitLocation(*world, u);
        unit["serial_number"] = m.state.serial;
        unit["oa_format"] = m.state.oaFormat;
        unit["chain_length"] = m.state.oaChain.size();
        unit["administrators"] = d->administrators.size();
        unit["transaction_counter"] = sdk::HexLower(d->transactionCounter);
        unit["current_register"] = {{"status", d->currentRegister.status},
                                    {"vp", sdk::HexLower(d->currentRegister.vp)}};
        unit["new_register"] = {{"status", d->newRegister.status},
                                {"vp", sdk::HexLower(d->newRegister.vp)}};
        // Just whether a key is there, not the key itself.
        unit["importer_key"] = !d->importerKeyDer.empty();
        out["units"].push_back(std::move(unit));
    }
    out["faults"] = nlohmann::json::array();
    for (const sim::Fault& f : world->faults) {
        nlohmann::json j = sim::FaultToJson(f);
        // Unlike `fault --list`, the summary leaves this entry out; erase() does nothing for a
        // fault that has none.
        j.erase("chain");
        out["faults"].push_back(std::move(j));
    }
    std::printf("%s\n", out.dump(2).c_str());
    return {};
}

}  // namespace

// Exits with 0 when the command succeeded or help was shown, 1 when a command failed, and 2 when
// the command line was refused before a command ran. Help that was asked for goes to standard
// output, the usage text after a mistake to standard error.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    // With further arguments this does not match, and --version is then refused below as an
    // unknown command, because commandOptions() does not list it.
    if (cmd == "--version" && argc == 2) {
        std::printf("cux-sim %d.%d.%d\n", cux_generated::kVersionMajor,
                    cux_generated::kVersionMinor, cux_generated::kVersionPatch);
        return 0;
    }
    if ((cmd == "help" || cmd == "--help" || cmd == "-h") && argc == 2) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // `help COMMAND`, or COMMAND with --help or -h among its options.
    const bool helpOne = cmd == "help" && argc == 3;
    const std::string topic = helpOne ? argv[2] : cmd;
    const auto options = commandOptions();
    const auto known = options.find(topic);
    // A name outside the table ends here, which is why the chain of commands below has no last
    // else. A new command has to be added in both places: with an entry in the table alone it
    // would do nothing and exit with 0.
    if (known == options.end()) {
        std::fprintf(stderr, "cux-sim: unknown command %s\n%s", topic.c_str(), kUsage);
        return 2;
    }
    // Must come before parseArgs(), which would refuse --help and -h, as no command lists them
    // among its options.
    if (helpOne || asksForHelp(argc, argv)) {
        std::fputs(commandHelp(topic).c_str(), stdout);
        return 0;
    }
    auto args = parseArgs(argc, argv, known->second);
    if (!args) {
        std::fprintf(stderr, "cux-sim: %s\n%s", args.error().text().c_str(), kUsage);
        return 2;
    }
    sdk::Status st;
    // The JSON library, and the filesystem calls made without an error_code, report failure by
    // throwing. Caught here, such a failure ends in a message and exit status 1 instead of
    // terminating the program.
    try {
        if (cmd == "init") {
            st = init(*args);
        } else if (cmd == "serve") {
            st = serveCommand(*args);
        } else if (cmd == "up") {
            st = up(*args);
        } else if (cmd == "hostconfig") {
            auto dir = stateDir(*args);
            // The arms are tried in order, so a missing --state is reported before a missing
            // --out. The errors are wrapped in sdk::Status to give all the arms one type.
            st = !dir ? sdk::Status(dir.error())
                 : !args->has("--out")
                     ? sdk::Status(sdk::Error("The option --out FOLDER is required."))
                     : hostconfig(*dir, args->get("--out"));
        } else if (cmd == "fault") {
            st = fault(*args);
        } else if (cmd == "dump") {
            st = dump(*args);
        }
    } catch (const std::exception& e) {
        st = sdk::Error(std::string("unexpected failure: ") + e.what());
    }
    if (!st) {
        std::fprintf(stderr, "cux-sim: %s\n", st.error().text().c_str());
        return 1;
    }
    return 0;
}
