/*
 * Makes a sign-in token for an e-mail address and writes a world's sign-in state to a config.json.
 * The two functions meet only through the world: WriteHostConfig copies world.token as it stands
 * and never calls MakeToken, so the token has to be in the world before the folder is written.
 * Failures to draw random bytes, create the folder or set its mode come back as errors, and the
 * file is written last.
 */
#include "lib/hostconfig.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "sdk/files.h"
#include "sdk/ossl.h"

namespace sim {
namespace {

// Whole groups of three bytes give four characters each; one byte left over gives two, two bytes
// give three. The 32-byte last piece of a token thus becomes 10 * 4 + 3 = 43 characters.
std::string base64Url(sdk::ByteView in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 0x3f];
    }
    // The token's pieces carry no "=" fill: a reader that sees one finds no claims.
    if (const std::size_t rest = in.size() - i; rest > 0) {
        // The missing bytes count as zero bits: a lone 0x4d makes v 0x4d0000, whose top two groups
        // are 19 and 16, so "TQ" comes out.
        const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 0x3f];
        out += kAlphabet[(v >> 12) & 0x3f];
        if (rest == 2) out += kAlphabet[(v >> 6) & 0x3f];
    }
    return out;
}

}  // namespace

sdk::Result<std::string> MakeToken(const std::string& email) {
    const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
    const nlohmann::json claims = {{"email", email}, {"sub", "sim-user"}, {"iss", "cux-sim"}};
    sdk::Bytes sig(32);
    if (RAND_bytes(sig.data(), static_cast<int>(sig.size())) != 1) {
        return sdk::OpensslError("Could not draw random bytes for a token.");
    }
    return "Bearer " + base64Url(sdk::AsBytes(header.dump())) + "." +
           base64Url(sdk::AsBytes(claims.dump())) + "." + base64Url(sig);
}

sdk::Status WriteHostConfig(const World& world, const std::string& folder) {
    std::error_code ec;
    // The result is false both for a folder that exists and for a failure, so `ec` has to be
    // checked before `created` means anything.
    const bool created = std::filesystem::create_directories(folder, ec);
    if (ec) return sdk::Error("Could not create " + folder + ": " + ec.message() + ".");
    // The file itself is owner-only; a folder that was already there is the
    // user's, and keeps the mode they gave it.
    if (created && ::chmod(folder.c_str(), 0700) != 0) {
        return sdk::Error("Could not restrict " + folder + ": " + std::strerror(errno) + ".");
    }
    // A world without groups is allowed: the group's texts are then empty and Default is false.
    const ResourceGroup* group = world.groups.empty() ? nullptr : &world.groups.front();
    // Every key the host writes, in its order, so the file looks like one the
    // host made after a sign-in.
    nlohmann::ordered_json c;
    c["APIEndpoint"] = "https://api.sim.example";
    c["ConsoleEndpoint"] = "";
    c["CloudType"] = "";
    c["CloudName"] = "";
    c["Region"] = world.region;
    c["RegionID"] = "sim:" + world.region;
    c["IAMEndpoint"] = "";
    c["IAMToken"] = world.token;
    c["IAMRefreshToken"] = "";
    c["Account"] = {
        {"GUID", world.accountGuid}, {"Name", world.accountName}, {"Owner", world.email}};
    c["ResourceGroup"] = {{"GUID", group ? group->guid : ""},
                          {"Name", group ? group->name : ""},
                          {"State", group ? "ACTIVE" : ""},
                          {"Default", group != nullptr},
                          {"QuotaID", ""}};
    c["LoginAt"] = "2026-01-01T00:00:00Z";
    c["CFEETargeted"] = false;
    c["CFEEEnvID"] = "";
    c["PluginRepos"] = nullptr;
    c["SSLDisabled"] = false;
    c["Locale"] = "";
    c["Trace"] = "";
    c["ColorEnabled"] = "";
    c["HTTPTimeout"] = 0;
    c["CLIInfoEndpoint"] = "";
    c["CheckCLIVersionDisabled"] = false;
    c["UsageStatsDisabled"] = true;
    c["SDKVersion"] = "0.3.0";
    c["UpdateCheckInterval"] = 0;
    c["UpdateRetryCheckInterval"] = 0;
    c["UpdateNotificationInterval"] = 0;
    // The file holds the token, hence the owner-only mode.
    return sdk::WriteFileAtomic(folder + "/config.json", c.dump(2), 0600);
}

}  // namespace sim
