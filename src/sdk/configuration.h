// The host's configuration files, read (and created when missing) on behalf of
// the plug-in context.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/context.h"
#include "sdk/result.h"

namespace sdk {

// ---- where the files are ----------------------------------------------------

// HOME on this system (the account database when HOME is empty), after the
// host's own NUBIRA_HOME and VASTEL_HOME.
std::string UserHomeDir();
// NUBIRA_CONFIG_HOME; else ".nubira" in the home folder if anything of that
// name exists there; else ".vastel" in it.
std::string ConfigDir();
std::string ConfigFilePath(const std::string& configDir);
std::string CFConfigFilePath(const std::string& configDir);
std::string PluginRepoDir(const std::string& configDir);
std::string PluginDir(const std::string& configDir, std::string_view pluginName);

// ---- values -----------------------------------------------------------------

// Compares "major.minor.build" texts piece by piece as integers; a missing or
// non-numeric piece counts as 0. Negative, zero or positive like strcmp.
int CompareVersions(std::string_view a, std::string_view b);

// The "email" claim of an access token ("[type ]header.claims.signature", the
// claims in unpadded base64url); empty when there is none or it does not decode.
std::string TokenEmail(std::string_view token);

struct PluginRepo {
    std::string Name;
    std::string URL;
};

// The main file. Only the members the plug-in reads are kept; the others are
// checked for type when reading and written empty when creating.
struct NBConfigData {
    std::string APIEndpoint;
    std::string Region;
    std::string RegionID;
    std::string IAMToken;
    AccountInfo Account;
    ResourceGroupInfo ResourceGroup;
    std::string Locale;
    std::string SDKVersion;
};

// The secondary file, of which three keys are read.
struct CFConfigData {
    std::int64_t ConfigVersion = 3;
    std::string Target;
    std::string AccessToken;
};

// JSON decoding with the host's rules: keys in any letter case, unknown keys
// ignored, a value of the wrong type fails the whole document.
Result<NBConfigData> DecodeNBConfig(std::string_view text);
// A "ConfigVersion" other than 3 makes the whole content count as empty.
Result<CFConfigData> DecodeCFConfig(std::string_view text);
// Every key, empty values, indented by two blanks, no trailing newline.
std::string EmptyNBConfigText();
std::string DefaultCFConfigText();

// ---- one file on disk -------------------------------------------------------

enum class LoadOutcome { Loaded, Created, Undecodable };

class DiskPersistor {
  public:
    explicit DiskPersistor(std::string path) : m_path(std::move(path)) {}
    bool Exists() const;
    // Makes the folder (0700), then reads the file into `text`. A missing file
    // is created from `initialText` (0600) and `text` becomes that. A file
    // that cannot be read fails; one that exists is never written.
    Result<LoadOutcome> Load(std::string& text, const std::string& initialText) const;
    Status Save(const std::string& text) const;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// ---- the configuration object and the context over it -----------------------

using ConfigErrorHandler = std::function<void(const Error&)>;

// Loads each file at most once, on the first operation that needs it. A load
// failure goes to the handler; a file that does not decode counts as empty.
class CoreConfig {
  public:
    CoreConfig(std::string configDir, ConfigErrorHandler onError);

    const NBConfigData& Main();
    const CFConfigData& Secondary();
    const std::string& Dir() const { return m_dir; }

  private:
    std::string m_dir;
    ConfigErrorHandler m_onError;
    std::once_flag m_mainOnce, m_cfOnce;
    NBConfigData m_main;
    CFConfigData m_cf;
};

std::unique_ptr<CoreConfig> NewCoreConfig(ConfigErrorHandler onError);

class CorePluginContext : public PluginContext {
  public:
    CorePluginContext(std::unique_ptr<CoreConfig> config, std::string pluginName);

    bool IsLoggedIn() override;
    std::string IAMToken() override;
    std::string UserEmail() override;
    std::string APIEndpoint() override;
    bool HasAPIEndpoint() override;
    RegionInfo CurrentRegion() override;
    bool HasTargetedRegion() override;
    AccountInfo CurrentAccount() override;
    ResourceGroupInfo CurrentResourceGroup() override;
    std::string Locale() override;

    // The plug-in's own folder and its store; never opened by this program.
    const std::string& PluginDirectory() const { return m_pluginDir; }

  private:
    std::unique_ptr<CoreConfig> m_config;
    std::string m_pluginDir;
};

// The context for the named plug-in over the host configuration; a file that
// cannot be read or created goes to `onError` when it is first needed.
std::unique_ptr<PluginContext> InitPluginContext(std::string_view pluginName,
                                                 ConfigErrorHandler onError);

}  // namespace sdk
