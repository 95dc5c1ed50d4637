#include "sdk/configuration.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sdk/files.h"
#include "sdk/text.h"

namespace sdk {
namespace {

using Json = nlohmann::ordered_json;

// An unset variable and an empty one both come back as an empty string, so callers need only test
// for empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Adds a slash only when `dir` lacks one: "/" and "a" give "/a", not "//a". An empty `dir` leaves
// the name relative to the working folder.
std::string join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out += '/';
    out.append(name);
    return out;
}

// "/config.json" gives "/" and a bare "config.json" gives ".", so the result is never empty for
// makeFolders.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Changes ASCII letters only and ignores the locale, so keys match the same way on every system.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string sysText(const char* op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

// mkdir -p with owner-only permissions for the folders it makes.
Status makeFolders(const std::string& dir) {
    // Each pass takes one longer prefix of `dir`: "/a/b" yields an empty prefix, which is skipped,
    // then "/a", then "/a/b". After the last piece `from` is one past the size, which ends the
    // loop.
    std::string sofar;
    std::size_t from = 0;
    while (from <= dir.size()) {
        std::size_t slash = dir.find('/', from);
        if (slash == std::string::npos) slash = dir.size();
        sofar = dir.substr(0, slash);
        from = slash + 1;
        if (sofar.empty() || sofar == ".") continue;
        // A folder that is already there is accepted and keeps its permissions; 0700 applies only
        // to those made here.
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error(sysText("mkdir", sofar, errno));
        }
    }
    return {};
}

// ---- decoding with the host's rules ------------------------------------------
// A null leaves the value as it was; any other type than the expected one
// fails the document.

bool takeString(const Json& v, std::string* dst) {
    // True means the type is acceptable, not that `dst` was written: a null value passes and
    // leaves it alone. With a null `dst` the call is a type check only.
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    if (dst) *dst = v.get<std::string>();
    return true;
}

bool takeBool(const Json& v, bool* dst) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    if (dst) *dst = v.get<bool>();
    return true;
}

bool takeInt(const Json& v, std::int64_t* dst) {
    if (v.is_null()) return true;
    // The parser stores non-negative integers as unsigned, so this branch sees them first. A value
    // above INT64_MAX is refused here because converting it to a signed integer would change it. A
    // number with a fraction or exponent, such as 1.0, is held as floating point and fails the
    // next test.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    } else if (!v.is_number_integer()) {
        return false;
    }
    if (dst) *dst = v.get<std::int64_t>();
    return true;
}

// Members matched without regard to letter case, later ones winning, as the
// host reads them.
template <class Setter>
bool eachMember(const Json& obj, Setter&& set) {
    // A null in place of an object passes and leaves every field at its default. Otherwise the
    // first value that `set` refuses ends the walk, and fields set before it stay changed, so
    // callers must drop the result on false.
    if (obj.is_null()) return true;
    if (!obj.is_object()) return false;
    for (const auto& [key, value] : obj.items()) {
        if (!set(lower(key), value)) return false;
    }
    return true;
}

bool takeAccount(const Json& v, AccountInfo& a) {
    return eachMember(v, [&](const std::string& k, const Json& x) {
        if (k == "guid") return takeString(x, &a.GUID);
        if (k == "name") return takeString(x, &a.Name);
        if (k == "owner") return takeString(x, &a.Owner);
        return true;
    });
}

bool takeResourceGroup(const Json& v, ResourceGroupInfo& g) {
    return eachMember(v, [&](const std::string& k, const Json& x) {
        if (k == "guid") return takeString(x, &g.GUID);
        if (k == "name") return takeString(x, &g.Name);
        if (k == "state") return takeString(x, &g.State);
        if (k == "default") return takeBool(x, &g.Default);
        if (k == "quotaid") return takeString(x, &g.QuotaID);
        return true;
    });
}

// Nothing from the list is kept; the walk only makes a wrongly typed entry fail the document. A
// null entry passes, as eachMember accepts null.
bool takeRepos(const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    for (const auto& repo : v) {
        const bool ok = eachMember(repo, [](const std::string& k, const Json& x) {
            if (k == "name" || k == "url") return takeString(x, nullptr);
            return true;
        });
        if (!ok) return false;
    }
    return true;
}

Result<Json> parseJson(std::string_view text) {
    try {
        // The last argument turns parse exceptions off, so malformed text comes back as a
        // discarded value and must be tested for before use. The catch turns other standard
        // exceptions into the same error.
        Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
        if (doc.is_discarded()) return Error("The configuration file is not valid JSON.");
        return doc;
    } catch (const std::exception&) {
        return Error("The configuration file is not valid JSON.");
    }
}

bool isBase64UrlChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Call this only after isBase64UrlChar has accepted the character: whatever matches no earlier
// case is taken as "_" and gives 63.
int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '-' ? 62 : 63;
}

// Unpadded base64url only: a "=" or a length that leaves one lone character
// is no encoding of anything.
std::optional<std::string> decodeBase64Url(std::string_view in) {
    // One character left over carries 6 bits, too few for a byte; two leftover characters give one
    // byte and three give two.
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : in) {
        if (!isBase64UrlChar(c)) return std::nullopt;
        // Old bits may run off the top of `acc` without harm: it is unsigned, and at most 12 low
        // bits are still pending at any time. "QQ" is 16 and 16, so acc is 1040 with 12 bits;
        // shifting right by 4 gives 65, "A", and the last 4 bits are dropped.
        acc = (acc << 6) | static_cast<std::uint32_t>(base64UrlValue(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// from_chars takes no leading "+", so it is removed first. The whole piece must be a number that
// fits: "12" gives 12, while "1-beta", an empty piece and an overflowing one give 0.
std::int64_t versionPiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
    return v;
}

}  // namespace

// ---- locations ----------------------------------------------------------------

std::string UserHomeDir() {
    // The order is the precedence, and a variable that is set but empty is passed over.
    for (const char* name : {"NUBIRA_HOME", "VASTEL_HOME", "HOME"}) {
        if (std::string v = env(name); !v.empty()) return v;
    }
    // No HOME at all (a stripped service environment): the account database.
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r also returns 0 when the user has no entry, so `found` has to be tested as well.
    // The name it points to lives in `buf`; returning a std::string copies it before the buffer
    // goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::string ConfigDir() {
    if (std::string v = env("NUBIRA_CONFIG_HOME"); !v.empty()) return v;
    const std::string home = UserHomeDir();
    const std::string nubira = join(home, ".nubira");
    struct stat st {};
    // lstat does not follow links, so a ".nubira" that is a dangling symbolic link still selects
    // that folder.
    if (::lstat(nubira.c_str(), &st) == 0) return nubira;
    return join(home, ".vastel");
}

std::string ConfigFilePath(const std::string& configDir) {
    return join(configDir, "config.json");
}
std::string CFConfigFilePath(const std::string& configDir) {
    return join(join(configDir, ".cf"), "config.json");
}
std::string PluginRepoDir(const std::string& configDir) {
    return join(configDir, "plugins");
}
std::string PluginDir(const std::string& configDir, std::string_view pluginName) {
    return join(PluginRepoDir(configDir), pluginName);
}

// ---- values -------------------------------------------------------------------

int CompareVersions(std::string_view a, std::string_view b) {
    const auto pa = SplitAt(a, '.'), pb = SplitAt(b, '.');
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const std::int64_t x = i < pa.size() ? versionPiece(pa[i]) : 0;
        const std::int64_t y = i < pb.size() ? versionPiece(pb[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string TokenEmail(std::string_view token) {
    const auto pieces = SplitAt(token, '.');
    if (pieces.size() < 3) return {};
    const auto claims = decodeBase64Url(pieces[1]);
    if (!claims) return {};
    auto doc = parseJson(*claims);
    if (!doc || !doc->is_object()) return {};
    const auto it = doc->find("email");
    if (it == doc->end() || !it->is_string()) return {};
    return it->get<std::string>();
}

Result<NBConfigData> DecodeNBConfig(std::string_view text) {
    auto doc = parseJson(text);
    if (!doc) return doc.error();
    NBConfigData d;
    // The setters fill `d` as they go, but it is returned only when every member passed, so a
    // caller never sees a half-read document.
    const bool ok = eachMember(*doc, [&d](const std::string& k, const Json& v) {
        if (k == "apiendpoint") return takeString(v, &d.APIEndpoint);
        if (k == "region") return takeString(v, &d.Region);
        if (k == "regionid") return takeString(v, &d.RegionID);
        if (k == "iamtoken") return takeString(v, &d.IAMToken);
        if (k == "locale") return takeString(v, &d.Locale);
        if (k == "sdkversion") return takeString(v, &d.SDKVersion);
        if (k == "account") return takeAccount(v, d.Account);
        if (k == "resourcegroup") return takeResourceGroup(v, d.ResourceGroup);
        if (k == "pluginrepos") return takeRepos(v);
        // These members are not stored; passing no destination still makes a wrong type fail the
        // document.
        if (k == "consoleendpoint" || k == "cloudtype" || k == "cloudname" || k == "iamendpoint" ||
            k == "iamrefreshtoken" || k == "loginat" || k == "cfeeenvid" || k == "trace" ||
            k == "colorenabled" || k == "cliinfoendpoint") {
            return takeString(v, nullptr);
        }
        if (k == "cfeetargeted" || k == "ssldisabled" || k == "checkcliversiondisabled" ||
            k == "usagestatsdisabled") {
            return takeBool(v, nullptr);
        }
        if (k == "httptimeout" || k == "updatecheckinterval" || k == "updateretrycheckinterval" ||
            k == "updatenotificationinterval") {
            return takeInt(v, nullptr);
        }
        // An unknown key is accepted whatever its value, so a newer host can add members without
        // making the file unreadable here.
        return true;
    });
    if (!ok) return Error("The configuration file holds a value of the wrong type.");
    return d;
}

Result<CFConfigData> DecodeCFConfig(std::string_view text) {
    auto doc = parseJson(text);
    if (!doc) return doc.error();
    CFConfigData d;
    const bool ok = eachMember(*doc, [&d](const std::string& k, const Json& v) {
        if (k == "configversion") return takeInt(v, &d.ConfigVersion);
        if (k == "target") return takeString(v, &d.Target);
        if (k == "accesstoken") return takeString(v, &d.AccessToken);
        return true;
    });
    if (!ok) return Error("The configuration file holds a value of the wrong type.");
    // The version found is kept while target and token are emptied. A document without the key
    // keeps the struct's default of 3 and so passes.
    if (d.ConfigVersion != 3) return CFConfigData{d.ConfigVersion, {}, {}};
    return d;
}

std::string EmptyNBConfigText() {
    // The ordered JSON type writes members in the order they are assigned, so moving a line here
    // moves the key in the file. Each value must have the type DecodeNBConfig expects for its key,
    // or the created file would fail to decode on the next run.
    Json j;
    j["APIEndpoint"] = "";
    j["ConsoleEndpoint"] = "";
    j["CloudType"] = "";
    j["CloudName"] = "";
    j["Region"] = "";
    j["RegionID"] = "";
    j["IAMEndpoint"] = "";
    j["IAMToken"] = "";
    j["IAMRefreshToken"] = "";
    j["Account"] = Json{{"GUID", ""}, {"Name", ""}, {"Owner", ""}};
    j["ResourceGroup"] =
        Json{{"GUID", ""}, {"Name", ""}, {"State", ""}, {"Default", false}, {"QuotaID", ""}};
    j["LoginAt"] = "0001-01-01T00:00:00Z";
    j["CFEETargeted"] = false;
    j["CFEEEnvID"] = "";
    j["PluginRepos"] = nullptr;
    j["SSLDisabled"] = false;
    j["Locale"] = "";
    j["Trace"] = "";
    j["ColorEnabled"] = "";
    j["HTTPTimeout"] = 0;
    j["CLIInfoEndpoint"] = "";
    j["CheckCLIVersionDisabled"] = false;
    j["UsageStatsDisabled"] = false;
    j["SDKVersion"] = "";
    j["UpdateCheckInterval"] = 0;
    j["UpdateRetryCheckInterval"] = 0;
    j["UpdateNotificationInterval"] = 0;
    return j.dump(2);
}

std::string DefaultCFConfigText() {
    Json j;
    // DecodeCFConfig discards the content under any other number, so this value and its check must
    // change together.
    j["ConfigVersion"] = 3;
    j["Target"] = "";
    j["APIVersion"] = "";
    j["AuthorizationEndpoint"] = "";
    j["AccessToken"] = "";
    j["RefreshToken"] = "";
    j["UAAOAuthClient"] = "cf";
    j["UAAOAuthClientSecret"] = "";
    j["SSLDisabled"] = false;
    j["Locale"] = "";
    // The community repository's address is never read by this program.
    j["PluginRepos"] =
        Json::array({Json{{"Name", "CF-Community"}, {"URL", "https://plugins.community.example"}}});
    return j.dump(2);
}

// ---- one file on disk ------------------------------------------------------------

bool DiskPersistor::Exists() const {
    // stat follows links, so a dangling one counts as absent, as does a path that cannot be
    // examined.
    struct stat st {};
    return ::stat(m_path.c_str(), &st) == 0;
}

Result<LoadOutcome> DiskPersistor::Load(std::string& text, const std::string& initialText) const {
    // The folder comes first because Save needs it when the file is missing.
    if (Status st = makeFolders(parentOf(m_path)); !st) return st.error();
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file leads to creation. On any other failure, such as denied permission,
        // a file may well be there, and writing the initial text could replace the user's
        // settings.
        if (errno != ENOENT) return Error(sysText("open", m_path, errno));
        if (Status st = Save(initialText); !st) return st.error();
        text = initialText;
        return LoadOutcome::Created;
    }
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved at once because close can overwrite errno, and the message must name the
            // read's own failure.
            const int err = errno;
            ::close(fd);
            return Error(sysText("read", m_path, err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // `text` changes only after the whole file was read; a failed read leaves the caller's string
    // as it was.
    text = std::move(data);
    return LoadOutcome::Loaded;
}

Status DiskPersistor::Save(const std::string& text) const {
    // Only the owner may read or write the file, as it can hold access tokens.
    return WriteFileAtomic(m_path, text, 0600);
}

// ---- the configuration object ------------------------------------------------------

CoreConfig::CoreConfig(std::string configDir, ConfigErrorHandler onError)
    : m_dir(std::move(configDir)), m_onError(std::move(onError)) {}

const NBConfigData& CoreConfig::Main() {
    // Threads that arrive together wait for one load and then share its result. A handler that
    // returns uses up the flag, so the load is not tried again and the data stays empty; one that
    // throws leaves the flag open for the next call. The handler must not call Main itself, as it
    // runs inside this same call_once.
    std::call_once(m_mainOnce, [this] {
        std::string text;
        const DiskPersistor file(ConfigFilePath(m_dir));
        auto loaded = file.Load(text, EmptyNBConfigText());
        if (!loaded) {
            m_onError(loaded.error());
            return;
        }
        // A file that does not decode is left as it is and counts as empty.
        if (*loaded == LoadOutcome::Loaded) {
            if (auto data = DecodeNBConfig(text)) m_main = std::move(*data);
        }
    });
    return m_main;
}

const CFConfigData& CoreConfig::Secondary() {
    // It has its own flag, so asking for the main data neither opens nor creates this file.
    std::call_once(m_cfOnce, [this] {
        std::string text;
        const DiskPersistor file(CFConfigFilePath(m_dir));
        auto loaded = file.Load(text, DefaultCFConfigText());
        if (!loaded) {
            m_onError(loaded.error());
            return;
        }
        if (*loaded == LoadOutcome::Loaded) {
            if (auto data = DecodeCFConfig(text)) m_cf = std::move(*data);
        }
    });
    return m_cf;
}

// The folder is worked out here, once; a later change to the environment does not move an existing
// object.
std::unique_ptr<CoreConfig> NewCoreConfig(ConfigErrorHandler onError) {
    return std::make_unique<CoreConfig>(ConfigDir(), std::move(onError));
}

// ---- the context -------------------------------------------------------------------

CorePluginContext::CorePluginContext(std::unique_ptr<CoreConfig> config, std::string pluginName)
    : m_config(std::move(config)), m_pluginDir(PluginDir(m_config->Dir(), pluginName)) {}

// Any non-empty token counts; neither its form nor its expiry is examined. The secondary file is
// loaded, and created if missing, only when the main token is empty.
bool CorePluginContext::IsLoggedIn() {
    if (!m_config->Main().IAMToken.empty()) return true;
    return !m_config->Secondary().AccessToken.empty();
}

std::string CorePluginContext::IAMToken() {
    return m_config->Main().IAMToken;
}

std::string CorePluginContext::UserEmail() {
    // Falls through when the main token is empty, does not decode or has no email claim, not only
    // when it is missing.
    if (std::string email = TokenEmail(m_config->Main().IAMToken); !email.empty()) return email;
    return TokenEmail(m_config->Secondary().AccessToken);
}

std::string CorePluginContext::APIEndpoint() {
    const NBConfigData& main = m_config->Main();
    // Configurations from 0.1.1 on are answered from the main file, older ones from the secondary
    // file's target. "0.2" selects the main one and "0.1.0" the secondary; an empty version counts
    // as 0, so a newly created main file also leads to the secondary.
    if (CompareVersions(main.SDKVersion, "0.1.1") >= 0) return main.APIEndpoint;
    return m_config->Secondary().Target;
}

// Goes through APIEndpoint so that both follow the same version rule; it can therefore load the
// secondary file too.
bool CorePluginContext::HasAPIEndpoint() {
    return !APIEndpoint().empty();
}

RegionInfo CorePluginContext::CurrentRegion() {
    const NBConfigData& main = m_config->Main();
    // The values are matched by position, the identifier before the name; swapping them would
    // still compile, as both are strings.
    return RegionInfo{main.RegionID, main.Region};
}

bool CorePluginContext::HasTargetedRegion() {
    // Judged by the region's name alone: a file with only a RegionID counts as having no region.
    return !m_config->Main().Region.empty();
}

AccountInfo CorePluginContext::CurrentAccount() {
    return m_config->Main().Account;
}

ResourceGroupInfo CorePluginContext::CurrentResourceGroup() {
    return m_config->Main().ResourceGroup;
}

std::string CorePluginContext::Locale() {
    return m_config->Main().Locale;
}

std::unique_ptr<PluginContext> InitPluginContext(std::string_view pluginName,
                                                 ConfigErrorHandler onError) {
    auto config = NewCoreConfig(std::move(onError));
    return std::make_unique<CorePluginContext>(std::move(config), std::string(pluginName));
}

}  // namespace sdk
