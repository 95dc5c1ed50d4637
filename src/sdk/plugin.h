// The frame around the command code: the host's plug-in protocol (metadata
// answer or command run), the help and version the program answers itself, the
// usage fallback and the context inspector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/configuration.h"
#include "sdk/context.h"
#include "sdk/terminal.h"

namespace sdk {

struct VersionType {
    std::int64_t Major = 0;
    std::int64_t Minor = 0;
    std::int64_t Build = 0;
    // "%d.%d.%d", or empty when all three are zero.
    std::string String() const;
};

// An absent list is encoded as JSON null, an empty one as [].
using OptionalList = std::optional<std::vector<std::string>>;

struct Namespace {
    std::string ParentName;
    std::string Name;
    OptionalList Aliases;
    std::string Description;
    std::string Stage;
};

struct Flag {
    std::string Name;
    std::string Description;
    bool HasValue = false;
    bool Hidden = false;
};

struct Command {
    std::string Namespace;
    std::string Name;
    std::string Alias;
    OptionalList Aliases;
    std::string Description;
    std::string Usage;
    std::optional<std::vector<Flag>> Flags;
    bool Hidden = false;
    std::string Stage;
};

struct PluginMetadata {
    std::string Name;
    OptionalList Aliases;
    VersionType Version;
    VersionType MinCliVersion;
    std::optional<std::vector<sdk::Namespace>> Namespaces;
    std::optional<std::vector<sdk::Command>> Commands;
    VersionType SDKVersion;
    bool DelegateBashCompletion = false;
};

// The frame's own version, sent in every metadata answer.
inline constexpr VersionType kFrameVersion{0, 3, 0};

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual PluginMetadata GetMetadata() = 0;
    // The version as `--version` shows it: the metadata's numbers, and what
    // the build is when it is not a release ("0.2.0~simulation").
    virtual std::string VersionText() = 0;
    virtual void Run(PluginContext& context, const std::vector<std::string>& args) = 0;
};

// Compact JSON, keys in field order, no trailing newline.
std::string EncodeMetadata(const PluginMetadata& metadata);

// A command's help as the host prints it for `nubira NAMESPACE COMMAND --help`:
// its name and description, its usage, and its flags that are not hidden.
std::string CommandHelp(const Command& command);

// Whether an argument after the command name asks for the command's help:
// exactly "-h" or "--help", wherever it stands, also after "--". No command
// takes either as a value, and asking for help must never run a command.
bool AsksForHelp(const std::vector<std::string>& args);

// Answered from the metadata alone, writing to standard output only and
// touching no configuration, workstation or journal file:
//   exactly {"SendMetadata"}        the metadata document
//   exactly {"--version"}           the plug-in's name and VersionText()
//   exactly {"--help"} or {"-h"}    how to run the program, and its commands
//   a command of the metadata that AsksForHelp: CommandHelp
// Anything else: sets up OpenSSL's secure heap, builds the context (a host
// configuration file that cannot be read or created goes to `onConfigError`),
// installs T for its locale and runs the command.
void StartWithArgs(Plugin& plugin, const std::vector<std::string>& args,
                   const ConfigErrorHandler& onConfigError);

// "Incorrect Usage.", an empty line, then the host's help for the command as
// `nb cux help NAME` prints it (or one line saying it is unavailable). `nb` is
// looked for in the absolute folders of PATH only.
void PrintUsage(UI& ui, std::string_view commandName);

// The hidden inspector: args are {command, "--context", KEY}; prints the value
// of KEY and a line break, or nothing for an unknown key.
void GetContext(PluginContext& context, const std::vector<std::string>& args);
void GetContext(PluginContext& context, const std::vector<std::string>& args, Writer& out);

}  // namespace sdk
