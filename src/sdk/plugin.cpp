#include "sdk/plugin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "sdk/configuration.h"
#include "sdk/i18n.h"
#include "sdk/secure.h"
#include "sdk/text.h"

extern char** environ;

namespace sdk {
namespace {

using Json = nlohmann::ordered_json;

Json versionJson(const VersionType& v) {
    return Json{{"Major", v.Major}, {"Minor", v.Minor}, {"Build", v.Build}};
}

Json listJson(const OptionalList& list) {
    if (!list) return nullptr;
    return Json(*list);
}

Json commandJson(const Command& c) {
    Json flags = nullptr;
    if (c.Flags) {
        flags = Json::array();
        for (const Flag& f : *c.Flags) {
            flags.push_back(Json{{"Name", f.Name},
                                 {"Description", f.Description},
                                 {"HasValue", f.HasValue},
                                 {"Hidden", f.Hidden}});
        }
    }
    return Json{{"Namespace", c.Namespace},
                {"Name", c.Name},
                {"Alias", c.Alias},
                {"Aliases", listJson(c.Aliases)},
                {"Description", c.Description},
                {"Usage", c.Usage},
                {"Flags", flags},
                {"Hidden", c.Hidden},
                {"Stage", c.Stage}};
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\n\v\f\r";
    const auto from = s.find_first_not_of(ws);
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(ws) - from + 1);
}

// The first executable file `name` in the absolute folders of PATH (the
// system's default path when PATH is unset). An empty or relative entry means
// the current folder, and once a command has entered the workstation folder
// that would run whatever was placed there; such entries are skipped. With
// absolute folders alone, the command found is the same before and after the
// working folder changes.
std::optional<std::string> findOnPath(std::string_view name) {
    std::string list;
    if (const char* path = std::getenv("PATH")) {
        list = path;
    } else {
        list.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!list.empty()) {
            (void)::confstr(_CS_PATH, list.data(), list.size());
            list.pop_back();  // the terminating NUL
        }
    }
    for (const std::string_view folder : SplitAt(list, ':')) {
        std::string candidate(folder);
        if (!candidate.starts_with('/')) continue;
        if (!candidate.ends_with('/')) candidate += '/';
        candidate += name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Runs `nb cux help NAME` found through PATH, without a shell (the name is
// passed as one argument and never interpreted), with no input and its error
// output discarded. Empty when it cannot be found or started or does not succeed.
std::optional<std::string> hostHelp(std::string_view commandName) {
    const std::optional<std::string> program = findOnPath("nb");
    if (!program) return std::nullopt;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string cux = "cux", help = "help", name(commandName), nb = "nb";
    char* argv[] = {nb.data(), cux.data(), help.data(), name.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

std::vector<Flag> visibleFlags(const Command& c) {
    std::vector<Flag> out;
    if (!c.Flags) return out;
    for (const Flag& f : *c.Flags) {
        if (!f.Hidden) out.push_back(f);
    }
    return out;
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// How to run the program itself, for one who starts it without a host: the
// commands in the table's order (the host groups them in its own help).
std::string programHelp(const PluginMetadata& m, const std::string& version) {
    std::string about;
    if (m.Namespaces && !m.Namespaces->empty()) about = m.Namespaces->front().Description;
    std::string out = "NAME:\n   " + m.Name + (about.empty() ? "" : " - " + about) +
                      "\n\nUSAGE:\n   nubira " + m.Name + " COMMAND [ARGUMENTS...]\n   " + m.Name +
                      " COMMAND [ARGUMENTS...]\n   " + m.Name +
                      " COMMAND --help    the command's usage and flags; the command does not "
                      "run\n   " +
                      m.Name + " --version\n\nVERSION:\n   " + version + "\n\nCOMMANDS:\n";
    std::size_t width = 0;
    std::vector<const Command*> shown;
    if (m.Commands) {
        for (const Command& c : *m.Commands) {
            if (c.Hidden) continue;
            shown.push_back(&c);
            width = std::max(width, c.Name.size());
        }
    }
    for (const Command* c : shown) {
        out += "   " + padded(c->Name, width + 3) + c->Description + "\n";
    }
    return out;
}

const Command* commandNamed(const PluginMetadata& m, const std::string& name) {
    if (!m.Commands) return nullptr;
    for (const Command& c : *m.Commands) {
        if (c.Name == name) return &c;
    }
    return nullptr;
}

}  // namespace

std::string VersionType::String() const {
    if (Major == 0 && Minor == 0 && Build == 0) return {};
    return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

std::string EncodeMetadata(const PluginMetadata& m) {
    Json namespaces = nullptr;
    if (m.Namespaces) {
        namespaces = Json::array();
        for (const Namespace& n : *m.Namespaces) {
            namespaces.push_back(Json{{"ParentName", n.ParentName},
                                      {"Name", n.Name},
                                      {"Aliases", listJson(n.Aliases)},
                                      {"Description", n.Description},
                                      {"Stage", n.Stage}});
        }
    }
    Json commands = nullptr;
    if (m.Commands) {
        commands = Json::array();
        for (const Command& c : *m.Commands) commands.push_back(commandJson(c));
    }
    const Json doc{{"Name", m.Name},
                   {"Aliases", listJson(m.Aliases)},
                   {"Version", versionJson(m.Version)},
                   {"MinCliVersion", versionJson(m.MinCliVersion)},
                   {"Namespaces", namespaces},
                   {"Commands", commands},
                   {"SDKVersion", versionJson(m.SDKVersion)},
                   {"DelegateBashCompletion", m.DelegateBashCompletion}};
    return doc.dump();
}

std::string CommandHelp(const Command& c) {
    std::string out =
        "NAME:\n   " + c.Name + " - " + c.Description + "\n\nUSAGE:\n   " + c.Usage + "\n";
    const std::vector<Flag> flags = visibleFlags(c);
    if (flags.empty()) return out;
    std::size_t width = 0;
    for (const Flag& f : flags) width = std::max(width, f.Name.size() + 2);
    out += "\nOPTIONS:\n";
    for (const Flag& f : flags) {
        out += "   " + padded("--" + f.Name, width) + "   " + f.Description + "\n";
    }
    return out;
}

bool AsksForHelp(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") return true;
    }
    return false;
}

void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args,
                   const ConfigErrorHandler& onConfigError) {
    if (args.size() == 1 && args[0] == "SendMetadata") {
        PluginMetadata metadata = plugin.GetMetadata();
        metadata.SDKVersion = kFrameVersion;
        Output().Write(EncodeMetadata(metadata));
        return;
    }
    // The answers that run nothing come before the context exists: building
    // it reads the host configuration, and creates it when it is missing.
    if (args.size() == 1 && args[0] == "--version") {
        Output().Write(plugin.GetMetadata().Name + " " + plugin.VersionText() + "\n");
        return;
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        Output().Write(programHelp(plugin.GetMetadata(), plugin.VersionText()));
        return;
    }
    if (!args.empty() && AsksForHelp(args)) {
        const PluginMetadata metadata = plugin.GetMetadata();
        if (const Command* c = commandNamed(metadata, args[0])) {
            Output().Write(CommandHelp(*c));
            return;
        }
    }
    // Before the command can read a private key or start a thread. Only here:
    // the metadata answer holds no secret and the host waits for it at every
    // start. Without the heap (a kernel or a limit that refuses the mapping)
    // OpenSSL keeps keys in its ordinary heap, as it always did.
    (void)UseOpensslSecureHeap();
    const std::unique_ptr<PluginContext> context =
        InitPluginContext(plugin.GetMetadata().Name, onConfigError);
    InstallTranslations(context->Locale());
    plugin.Run(*context, args);
}

void PrintUsage(UI& ui, std::string_view commandName) {
    ui.Say("Incorrect Usage.\n");
    if (const auto help = hostHelp(commandName)) {
        ui.Say(trimmed(*help));
    } else {
        ui.Say("The help for 'nubira cux " + std::string(commandName) +
               "' is not available: the host command 'nb' could not be run.");
    }
}

void GetContext(PluginContext& context, const std::vector<std::string>& args) {
    GetContext(context, args, Output());
}

void GetContext(PluginContext& context, const std::vector<std::string>& args, Writer& out) {
    if (args.size() < 3) return;
    const std::string& key = args[2];
    std::optional<std::string> value;
    if (key == "IAMToken") value = context.IAMToken();
    if (key == "UserEmail") value = context.UserEmail();
    if (key == "IsLoggedIn") value = boolText(context.IsLoggedIn());
    if (key == "APIEndpoint") value = context.APIEndpoint();
    if (key == "HasAPIEndpoint") value = boolText(context.HasAPIEndpoint());
    if (key == "HasTargetedRegion") value = boolText(context.HasTargetedRegion());
    if (key == "CurrentRegion().Name") value = context.CurrentRegion().Name;
    if (key == "CurrentAccount().GUID") value = context.CurrentAccount().GUID;
    if (key == "CurrentAccount().Name") value = context.CurrentAccount().Name;
    if (key == "CurrentResourceGroup().GUID") value = context.CurrentResourceGroup().GUID;
    if (key == "CurrentResourceGroup().Name") value = context.CurrentResourceGroup().Name;
    if (value) out.Write(*value + "\n");
}

}  // namespace sdk
