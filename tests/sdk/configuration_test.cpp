/*
 * Checks how the host's configuration folder is found, how missing files in it are created, and
 * how the main and the secondary file together become the values a plug-in context returns. The
 * CoreConfig tests work in a temporary folder: most write the files, build a CorePluginContext
 * over them, and compare what it returns and what is then on disk. Loading is lazy, so the order
 * of the calls matters: the secondary file under .cf comes into play when the main file has no
 * token or its SDK version is too old. Recorder collects what goes to the error handler, which
 * separates a file that is quietly ignored from a failure that is reported.
 */
#include "sdk/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/testing.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
  public:
    // A null value removes the variable, which differs from setting it to an empty text; the
    // folder rules below are tested with both.
    void set(const char* name, const char* value) {
        // The old value is saved on the first call for a name only. A second call, as for
        // VASTEL_HOME below, would otherwise save the test's own value and the destructor would
        // put that back.
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name);
            // Copied into a string at once, because the pointer from getenv may become invalid
            // when the variable is changed. An absent variable is kept as nullopt, so that it is
            // removed again later and not left behind empty.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A path that cannot be examined gives 0, which matches none of the expected modes, so a missing
// file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Drops the bits for the file type and keeps the permissions with the set-id and sticky bits,
    // so an unexpected special bit is noticed too.
    return st.st_mode & 07777;
}

// Base64 with the URL alphabet and without padding. Bits gather in acc and leave six at a time:
// "[1]" is 24 bits and gives the four characters "WzFd".
std::string b64url(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    // The unsigned type matters: a byte above 127 in a signed char would be negative and would
    // overwrite the bits already gathered.
    for (unsigned char c : in) {
        // Bits written earlier may fall off the top of acc. At most 12 are waiting at any time,
        // and the mask of 63 hides the older ones.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += abc[(acc >> bits) & 63];
        }
    }
    // Two or four bits can remain, and they are filled up with zeros on the right. The single
    // letter "a" (01100001) gives Y for 011000 and Q for 01 followed by four zeros.
    if (bits > 0) out += abc[(acc << (6 - bits)) & 63];
    return out;
}

// The first and last pieces are fixed, and the claims in the middle are what the tests vary.
std::string token(const std::string& claims) {
    return "Bearer eyJhbGciOiJub25lIn0." + b64url(claims) + ".c2ln";
}

struct Recorder {
    std::vector<std::string> errors;
    // The handler keeps a pointer to this object, so a Recorder must live longer than the
    // configuration that uses it. The tests declare it first for that reason.
    sdk::ConfigErrorHandler handler() {
        return [this](const sdk::Error& e) { errors.push_back(e.text()); };
    }
};

}  // namespace

TEST(CompareVersions, ComparesPiecesAsNumbersOverTheLongerList) {
    const struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"0.1.1", "0.1.1", 0},  {"0.1.0", "0.1.1", -1}, {"", "0.1.1", -1},
        {"0.2", "0.1.1", 1},    {"1.0.0", "0.1.1", 1},  {"0.1.1.0", "0.1.1", 0},
        {"0.1.10", "0.1.9", 1}, {"0.x.5", "0.0.5", 0},  {"0.1.1.1", "0.1.1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = sdk::CompareVersions(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 first: a result of
        // 7 gives 1 - 0, and -7 gives 0 - 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(TokenEmail, ReadsTheClaimOnlyFromAnUnpaddedBase64UrlObject) {
    const std::string claims = R"({"sub":"x","email":"ada@users.example"})";
    // Claims chosen so that their encoding contains "_", one of the two characters that differ
    // from the standard alphabet. The assertion below guards this, since otherwise the row would
    // prove nothing about that alphabet.
    const std::string urlSafe = b64url(R"({"email":"ab>>?@x.example"})");
    ASSERT_NE(urlSafe.find('_'), std::string::npos);
    // The type prefix is optional, but three pieces separated by dots are required and the middle
    // one must decode to an object with a text under "email". Whatever goes wrong, the result is
    // an empty address and not an error.
    const struct {
        const char* why;
        std::string token;
        std::string email;
    } cases[] = {
        {"a normal token", token(claims), "ada@users.example"},
        {"no type prefix", "h." + b64url(claims) + ".s", "ada@users.example"},
        {"url-safe alphabet", "h." + urlSafe + ".s", "ab>>?@x.example"},
        {"padding means no address", "h." + b64url(R"({"email":"ab@c.example"})") + "==.s", ""},
        {"two pieces only", "h." + b64url(claims), ""},
        {"claims not JSON", "h." + b64url("not json") + ".s", ""},
        {"claims not an object", "h." + b64url("[1]") + ".s", ""},
        {"email not a text", "h." + b64url(R"({"email":5})") + ".s", ""},
        {"no email", "h." + b64url(R"({"sub":"x"})") + ".s", ""},
        {"standard alphabet", "h.+/+/.s", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(sdk::TokenEmail(c.token), c.email);
    }
}

TEST(ConfigDir, FollowsTheHostsFolderRules) {
    TempDir home;
    EnvGuard env;
    // All variables that could name the folder are cleared first, so the settings of the person
    // running the test have no influence.
    env.set("NUBIRA_CONFIG_HOME", nullptr);
    env.set("NUBIRA_HOME", nullptr);
    env.set("VASTEL_HOME", nullptr);
    env.set("HOME", home.path().c_str());
    EXPECT_EQ(sdk::ConfigDir(), home.file(".vastel"));  // whether or not it exists

    // The mere existence of .nubira is enough to prefer it to .vastel; here it is an empty file.
    WriteFile(home.file(".nubira"), "");  // an entry of any kind
    EXPECT_EQ(sdk::ConfigDir(), home.file(".nubira"));

    TempDir other;
    // This replaces HOME as the place to look. HOME still contains a .nubira entry, but the new
    // place has none, so the answer is .vastel there.
    env.set("VASTEL_HOME", other.path().c_str());
    EXPECT_EQ(sdk::ConfigDir(), other.file(".vastel"));
    env.set("NUBIRA_HOME", "");  // empty counts as unset
    EXPECT_EQ(sdk::ConfigDir(), other.file(".vastel"));
    // VASTEL_HOME is still set, so this also shows that NUBIRA_HOME goes before it. The result is
    // .nubira because that entry was made in this folder above.
    env.set("NUBIRA_HOME", home.path().c_str());
    EXPECT_EQ(sdk::ConfigDir(), home.file(".nubira"));

    env.set("NUBIRA_CONFIG_HOME", other.path().c_str());  // the folder itself, nothing below
    EXPECT_EQ(sdk::ConfigDir(), other.path());
    // These functions build their paths from the folder they are given; none of the files has to
    // exist.
    EXPECT_EQ(sdk::ConfigFilePath(other.path()), other.file("config.json"));
    EXPECT_EQ(sdk::CFConfigFilePath(other.path()), other.file(".cf/config.json"));
    EXPECT_EQ(sdk::PluginDir(other.path(), "cux"), other.file("plugins/cux"));
}

TEST(CoreConfig, CreatesMissingFilesOwnerOnlyWithEveryKeyEmpty) {
    TempDir tmp;
    // None of the three levels exists yet, so the parent folders have to be created as well.
    const std::string dir = tmp.file("a/b/.vastel");
    Recorder rec;
    sdk::CorePluginContext ctx(std::make_unique<sdk::CoreConfig>(dir, rec.handler()), "cux");
    // The first question loads the main file and creates it. The locale has no counterpart to look
    // for elsewhere, so the secondary file is not touched yet.
    EXPECT_EQ(ctx.Locale(), "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/.cf"));  // only on a fallback
    // The new main file has no token, so this call turns to the secondary file, which creates .cf
    // and the file in it. The checks of their modes below depend on this call.
    EXPECT_FALSE(ctx.IsLoggedIn());
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/plugins"));  // the plug-in store stays unopened

    // Parent folders made on the way are closed to other users too, not just the last one.
    EXPECT_EQ(modeOf(tmp.file("a")), 0700u);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/.cf"), 0700u);
    EXPECT_EQ(modeOf(dir + "/config.json"), 0600u);
    EXPECT_EQ(modeOf(dir + "/.cf/config.json"), 0600u);

    const std::string main = ReadFile(dir + "/config.json");
    // The first 22 characters fix the layout: a line break after the brace, an indent of two
    // blanks and one blank after the colon. The next check adds that the file ends without a line
    // feed.
    EXPECT_EQ(main.substr(0, 22), "{\n  \"APIEndpoint\": \"\",");
    EXPECT_NE(main.back(), '\n');
    // The ordered type keeps the keys as they stand in the file; plain json would sort them, and
    // the order could not be compared.
    const auto doc = nlohmann::ordered_json::parse(main);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    const std::vector<std::string> expected = {"APIEndpoint",
                                               "ConsoleEndpoint",
                                               "CloudType",
                                               "CloudName",
                                               "Region",
                                               "RegionID",
                                               "IAMEndpoint",
                                               "IAMToken",
                                               "IAMRefreshToken",
                                               "Account",
                                               "ResourceGroup",
                                               "LoginAt",
                                               "CFEETargeted",
                                               "CFEEEnvID",
                                               "PluginRepos",
                                               "SSLDisabled",
                                               "Locale",
                                               "Trace",
                                               "ColorEnabled",
                                               "HTTPTimeout",
                                               "CLIInfoEndpoint",
                                               "CheckCLIVersionDisabled",
                                               "UsageStatsDisabled",
                                               "SDKVersion",
                                               "UpdateCheckInterval",
                                               "UpdateRetryCheckInterval",
                                               "UpdateNotificationInterval"};
    EXPECT_EQ(keys, expected);
    // A time that was never set is written as this text and not as an empty one. Likewise the
    // missing list of repositories is null, not an empty array.
    EXPECT_EQ(doc["LoginAt"], "0001-01-01T00:00:00Z");
    EXPECT_TRUE(doc["PluginRepos"].is_null());
    EXPECT_EQ(doc["ResourceGroup"]["Default"], false);
    EXPECT_EQ(doc["HTTPTimeout"], 0);

    const auto cf = nlohmann::json::parse(ReadFile(dir + "/.cf/config.json"));
    // The version has to be written as 3, because a secondary file with another version counts as
    // empty when it is read, as a row in the next test shows.
    EXPECT_EQ(cf["ConfigVersion"], 3);
    EXPECT_EQ(cf["UAAOAuthClient"], "cf");
    EXPECT_EQ(cf["UAAOAuthClientSecret"], "");
    ASSERT_EQ(cf["PluginRepos"].size(), 1u);
    EXPECT_EQ(cf["PluginRepos"][0]["Name"], "CF-Community");
}

TEST(CoreConfig, ReadsKeysInAnyCaseAndFallsBackToTheSecondaryFile) {
    const std::string mainToken = token(R"({"email":"main@users.example"})");
    const std::string cfToken = token(R"({"email":"cf@users.example"})");
    // An empty cf text means that no secondary file is written. The field iam is what IAMToken()
    // returns, which is the main file's token alone: with a token just in the secondary file the
    // user is logged in and has an address, yet iam stays empty. The SDK version decides on the
    // endpoint: 0.1.0 or none takes the secondary target, while 0.2 takes the main one even though
    // it is empty.
    const struct {
        const char* why;
        std::string main, cf;
        bool loggedIn;
        std::string iam, email, endpoint;
    } cases[] = {
        {"token in the main file, any key case",
         R"({"iamtoken":")" + mainToken +
             R"(","sdkversion":"0.1.1","APIENDPOINT":"https://api.one.example"})",
         "", true, mainToken, "main@users.example", "https://api.one.example"},
        {"secondary token only", R"({"SDKVersion":"0.2"})",
         R"({"ConfigVersion":3,"AccessToken":")" + cfToken + R"(","Target":"https://t.example"})",
         true, "", "cf@users.example", ""},
        {"old SDK version takes the secondary target",
         R"({"SDKVersion":"0.1.0","APIEndpoint":"https://api.one.example"})",
         R"({"ConfigVersion":3,"Target":"https://t.example"})", false, "", "", "https://t.example"},
        {"no SDK version takes the secondary target",
         R"({"APIEndpoint":"https://api.one.example"})",
         R"({"ConfigVersion":3,"Target":"https://t.example"})", false, "", "", "https://t.example"},
        {"1.0.0 uses the main endpoint",
         R"({"SDKVersion":"1.0.0","APIEndpoint":"https://api.one.example"})",
         R"({"ConfigVersion":3,"Target":"https://t.example"})", false, "", "",
         "https://api.one.example"},
        {"a secondary file of another version counts as empty", R"({})",
         R"({"ConfigVersion":2,"AccessToken":")" + cfToken + R"(","Target":"https://t.example"})",
         false, "", "", ""},
        {"padded claims give no address",
         R"({"IAMToken":"h.)" + b64url(R"({"email":"ab@c.example"})") + R"(==.s"})", "", true,
         "h." + b64url(R"({"email":"ab@c.example"})") + "==.s", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir tmp;
        WriteFile(tmp.file("config.json"), c.main);
        if (!c.cf.empty()) {
            std::filesystem::create_directory(tmp.file(".cf"));
            WriteFile(tmp.file(".cf/config.json"), c.cf);
        }
        Recorder rec;
        sdk::CorePluginContext ctx(std::make_unique<sdk::CoreConfig>(tmp.path(), rec.handler()),
                                   "cux");
        EXPECT_EQ(ctx.IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(ctx.IAMToken(), c.iam);
        EXPECT_EQ(ctx.UserEmail(), c.email);
        EXPECT_EQ(ctx.APIEndpoint(), c.endpoint);
        EXPECT_EQ(ctx.HasAPIEndpoint(), !c.endpoint.empty());
        EXPECT_TRUE(rec.errors.empty());
        // Keys in another case, or missing ones, are accepted as they are; reading must not bring
        // the file into the standard form.
        EXPECT_EQ(ReadFile(tmp.file("config.json")), c.main);  // read, never rewritten
    }
}

TEST(CoreConfig, AFileThatDoesNotDecodeIsLeftAloneAndCountsAsEmpty) {
    // One value of the wrong type discards the whole file, not just that key. In the second body
    // the region is well formed, and still CurrentRegion() has to be empty.
    const char* bodies[] = {
        "{\"IAMToken\":\"Bearer a.b.c\"",            // truncated
        "{\"IAMToken\":5,\"Region\":\"us-south\"}",  // a value of the wrong type
        "{\"Account\":\"not an object\"}",
        "{\"HTTPTimeout\":1.5,\"IAMToken\":\"x.y.z\"}",
        "",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempDir tmp;
        WriteFile(tmp.file("config.json"), body);
        Recorder rec;
        sdk::CorePluginContext ctx(std::make_unique<sdk::CoreConfig>(tmp.path(), rec.handler()),
                                   "cux");
        EXPECT_FALSE(ctx.IsLoggedIn());
        EXPECT_EQ(ctx.CurrentRegion().Name, "");
        // Content that cannot be decoded is not reported, unlike a folder that cannot be made.
        EXPECT_TRUE(rec.errors.empty());
        // The file counts as empty but is not replaced by a new one, so what the user had in it is
        // kept.
        EXPECT_EQ(ReadFile(tmp.file("config.json")), body);
    }
}

TEST(CoreConfig, GivesTheRecordsAndIgnoresUnknownKeys) {
    TempDir tmp;
    // The nested records follow the same rules as the top level: "account" and "NAME" are found in
    // spite of their case, and extra members such as "Owner" or "QuotaID" are passed over, even
    // next to known ones.
    WriteFile(tmp.file("config.json"), R"({"Region":"eu-de","RegionID":"r1","Unknown":{"x":[1]},
        "account":{"guid":"a1","NAME":"Ada","Owner":"o"},
        "ResourceGroup":{"GUID":"g1","Name":"default","State":"ACTIVE","Default":true,"QuotaID":"q"},
        "Locale":"de_DE","LoginAt":"2026-01-01T00:00:00Z","PluginRepos":[{"Name":"n","URL":"u"}]})");
    Recorder rec;
    sdk::CorePluginContext ctx(std::make_unique<sdk::CoreConfig>(tmp.path(), rec.handler()), "cux");
    EXPECT_EQ(ctx.CurrentRegion().Name, "eu-de");
    EXPECT_EQ(ctx.CurrentRegion().MCCPID, "r1");
    EXPECT_TRUE(ctx.HasTargetedRegion());
    EXPECT_EQ(ctx.CurrentAccount().GUID, "a1");
    EXPECT_EQ(ctx.CurrentAccount().Name, "Ada");
    EXPECT_EQ(ctx.CurrentResourceGroup().Name, "default");
    EXPECT_TRUE(ctx.CurrentResourceGroup().Default);
    EXPECT_EQ(ctx.Locale(), "de_DE");
    EXPECT_TRUE(rec.errors.empty());
}

TEST(CoreConfig, AFolderThatCannotBeMadeGoesToTheErrorHandler) {
    TempDir tmp;
    // A regular file stands where a parent folder is needed, so creating the folder fails for
    // every user, root included.
    WriteFile(tmp.file("plainfile"), "");
    Recorder rec;
    // Making the object does not touch the disk or report anything; the failure comes with the
    // first call of Main().
    sdk::CoreConfig config(tmp.file("plainfile/.vastel"), rec.handler());
    (void)config.Main();
    (void)config.Main();  // loaded once: one failure, reported once
    // ASSERT, because the next lines read the first entry, which must exist.
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_NE(rec.errors[0].find("plainfile"), std::string::npos);
    EXPECT_NE(rec.errors[0].find("Not a directory"), std::string::npos);
}
