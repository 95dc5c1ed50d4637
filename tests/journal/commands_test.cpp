// The journal written by cux itself, run against cux-sim with CUX_JOURNAL set:
// a whole ceremony that cux-journal verifies, signature for signature, with no
// secret in it; journals that are refused before anything is sent; a load
// that fails part way, whose result line says what each unit went through; and
// a listing that, with the journal on, walks the chains the cache vouches for.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "lib/faults.h"
#include "lib/injection.h"
#include "sdk/bytes.h"
#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::WriteFile;
namespace fs = std::filesystem;
using json = nlohmann::json;

// 64 hex digits, so 32 bytes. The test types it in this form and later decodes it to search for
// the bytes as well.
const std::string kPartValue = "5d2c8e1f0a3b4c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d";

std::string base64(sdk::ByteView bytes) {
    // Four characters for each started group of three bytes, plus one for the zero byte that
    // EVP_EncodeBlock appends. For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44 and the
    // resize drops the zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::vector<json> journalLines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    // Every line has to be a JSON document by itself; one that is not throws and fails the test.
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

class JournaledCommands : public testing_support::SimUnits {
  protected:
    // Only the path is set. The file does not exist until a journaled command creates it.
    void SetUp() override { journal = tmp.file("ceremony.journal"); }

    // cux with CUX_JOURNAL set to `journalPath` (and CUX_ASKPASS when given).
    ProcessResult jcux(const std::vector<std::string>& args, const std::string& input,
                       const std::string& journalPath, const std::string& askpass = "") {
        testing_support::ProcessOptions o = cuxOptions(input);
        o.env["CUX_JOURNAL"] = journalPath;
        if (!askpass.empty()) o.env["CUX_ASKPASS"] = askpass;
        return cuxWith(args, o);
    }
    void step(const std::vector<std::string>& args, const std::string& input,
              const std::string& askpass = "") {
        const ProcessResult r = jcux(args, input, journal, askpass);
        EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
        EXPECT_NE(r.out.find("OK"), std::string::npos) << args[0] << ": " << r.out << r.err;
    }
    ProcessResult verify(const std::string& path) {
        return RunProcess({BinaryPath("cux-journal"), "verify", path});
    }

    std::string journal;
};

TEST_F(JournaledCommands, AWholeCeremonyVerifiesWithEverySignatureTheModulesCountedAndNoSecret) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    // Every secret from one password program: the key part value and the
    // passwords, all of them the fixture's one password.
    const std::string askpass = tmp.file("askpass");
    // The program gets the prompt as its first argument. Only the prompt for the key part value is
    // answered with the part; every other one gets the password.
    WriteFile(askpass,
              std::string("#!/bin/sh\ncase \"$1\" in\n  'Enter the key part value:') echo ") +
                  kPartValue + " ;;\n  *) echo '" + kPassword + "' ;;\nesac\n");
    // The script must be executable to be run, and replace leaves no rights to anyone but the
    // owner.
    fs::permissions(askpass, fs::perms::owner_all, fs::perm_options::replace);

    // Standard input carries only the answers that are not secret. The order matters: keys before
    // their administrators, both administrators before a threshold of 2, the load before the
    // commit. With the listing, these are twelve commands.
    step({"sigkey-add"}, "alice\n", askpass);
    step({"sigkey-add"}, "bob\n", askpass);
    step({"mk-add", "--value"}, "part one\n", askpass);
    step({"mk-add", "--random"}, "part two\n", askpass);
    const ProcessResult listing = jcux({"cryptounits"}, "", journal);
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    step({"cryptounit-add"}, "1 2\n", askpass);
    step({"cryptounit-admin-add"}, "1\n", askpass);
    step({"cryptounit-admin-add"}, "2\n", askpass);
    step({"sigkey-sel"}, "1 2\n", askpass);
    step({"cryptounit-thrhld-set"}, "2\n2\n", askpass);
    step({"cryptounit-mk-load"}, "1 2\n", askpass);
    step({"cryptounit-mk-commit"}, "", askpass);

    const ProcessResult checked = verify(journal);
    ASSERT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
    std::size_t signatures = 0, commands = 0;
    // What the simulator recorded is the independent count that the journal is held against. An
    // rfind with position 0 tests for the prefix.
    for (const json& r : NewRequests()) {
        signatures += r.value("signatures", 0u);
        if (r.value("kind", "").rfind("command:", 0) == 0) ++commands;
    }
    // Without this, a ceremony that signed nothing would pass by matching zero with zero.
    EXPECT_GT(signatures, 0u);
    // The line feed closes the number, so that a count of 1 does not match a printed 12.
    EXPECT_NE(checked.out.find("signatures checked   " + std::to_string(signatures) + "\n"),
              std::string::npos)
        << checked.out;

    // One run line and one result line per command, and a request line for
    // every command the modules received.
    const std::string text = ReadFile(journal);
    const std::vector<json> lines = journalLines(text);
    std::size_t runs = 0, results = 0, commandLines = 0;
    for (const json& l : lines) {
        runs += l["type"] == "run";
        results += l["type"] == "result";
        // The type is tested first because kind is read only from request lines; on a constant
        // object, reading a member that is absent is not allowed.
        commandLines +=
            l["type"] == "request" && l["kind"].get<std::string>().rfind("command:", 0) == 0;
    }
    EXPECT_EQ(runs, 12u);
    EXPECT_EQ(results, 12u);
    EXPECT_EQ(commandLines, commands);
    EXPECT_EQ(lines.back()["text"],
              "The new master key register has been committed in the selected crypto units.");

    // No password, key part or token, in any of the usual spellings.
    std::vector<sdk::Bytes> parts = {sdk::HexDecode(kPartValue).value()};
    // The value of the random part is known only from its file, so each part file is opened with
    // the password and its clear bytes join the search.
    for (const auto& e : fs::directory_iterator(files())) {
        if (e.path().extension() != ".mkpart") continue;
        auto fields = common::ReadKeyFileFields(e.path().string());
        ASSERT_TRUE(fields) << fields.error().text();
        auto clear =
            common::OpenMkPart(e.path().string(), *fields, sdk::Secret::FromView(kPassword));
        ASSERT_TRUE(clear) << clear.error().text();
        parts.emplace_back(clear->begin(), clear->end());
    }
    // The typed value is in the list twice, once from the constant and once from its file. The
    // count also shows that both files were found and the search is not an empty one.
    ASSERT_EQ(parts.size(), 3u);  // the value typed, and both files opened
    std::vector<std::string> secrets = {kPassword, base64(sdk::AsBytes(std::string(kPassword))),
                                        sdk::HexLower(sdk::AsBytes(std::string(kPassword)))};
    // Each part is sought as raw bytes, lower and upper case hex and base64: twelve texts for
    // three parts, besides three forms of the password and the token.
    for (const sdk::Bytes& p : parts) {
        secrets.push_back(std::string(p.begin(), p.end()));
        secrets.push_back(sdk::HexLower(p));
        secrets.push_back(upper(sdk::HexLower(p)));
        secrets.push_back(base64(p));
    }
    // The configuration stores the token with its type before a blank.
    const std::string token = World().token;
    // If the token has no blank, find gives npos, and adding 1 wraps to 0, so the whole token is
    // searched for.
    secrets.push_back(token.substr(token.find(' ') + 1));
    for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(JournaledCommands, AJournalThatIsRefusedStopsTheCommandBeforeAnyRequest) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    const std::string target = tmp.file("target.journal");
    // The target is a regular file that only its owner may write, which leaves the link itself as
    // the reason for the refusal.
    WriteFile(target, "");
    ::chmod(target.c_str(), 0600);
    const std::string link = tmp.file("link.journal");
    fs::create_symlink(target, link);
    const std::string fifo = tmp.file("fifo.journal");
    // Opening a FIFO for writing normally blocks until someone reads it, and nobody does here, so
    // the command also has to come back without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string shared = tmp.file("shared.journal");
    // Mode 0620 adds write permission for the group and nothing for others, the smallest case of a
    // file that someone else may write.
    WriteFile(shared, "");
    ::chmod(shared.c_str(), 0620);
    const std::string folder = tmp.file("folder.journal");
    fs::create_directories(folder);
    const std::string unreachable = tmp.file("missing-folder") + "/x.journal";

    // The text in says has to follow the path directly in the error output. It is empty for the
    // missing folder, where only the path is required.
    const struct {
        const char* why;
        std::string path;
        std::string says;
    } cases[] = {
        {"a symbolic link", link, " is a symbolic link"},
        {"a FIFO", fifo, " is not a regular file"},
        {"writable by its group", shared, " may be written by other users"},
        {"a folder", folder, " is not a regular file"},
        {"in a folder that is not there", unreachable, ""},
    };
    // Discards the requests recorded so far, so that the check in the loop sees only those a
    // refused command would send.
    NewRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ProcessResult r = jcux({"cryptounits"}, "", c.path);
        // A refused command still exits with 0; the failure shows in FAILED as the first line of
        // the error output.
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.rfind("FAILED\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.path + c.says), std::string::npos) << r.err;
        EXPECT_TRUE(NewRequests().empty());
    }
    // Neither the file behind the link nor the one its group may write has received a byte.
    EXPECT_EQ(ReadFile(target), "");
    EXPECT_EQ(ReadFile(shared), "");

    // The same folder with a usable journal: the listing goes out.
    const ProcessResult ok = jcux({"cryptounits"}, "", journal);
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
    EXPECT_FALSE(NewRequests().empty());
    EXPECT_EQ(verify(journal).exitStatus, 0);
}

TEST_F(JournaledCommands, ALoadThatFailsOnTheThirdOfFourUnitsSaysWhatEachUnitWentThrough) {
    StartWorld({"--modules", "2", "--units-per-module", "2"});
    ListAndSelect("1 2 3 4");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({1, 2, 3, 4}, {{alice, "alice"}});
    SetThresholds({1, 2, 3, 4}, 1, 1);
    SelectKeys({alice});
    const std::string pw = std::string(kPassword) + "\n";
    for (const char* desc : {"part one\n", "part two\n"}) {
        const auto r = cux({"mk-add", "--random"}, desc + pw + pw);
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
    }
    // The journal begins with a listing: the ceremony's module keys are those
    // it learns, so it walks each module's chain again, although the cache
    // vouches for both.
    const ProcessResult listing = jcux({"cryptounits"}, "", journal);
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    EXPECT_NE(listing.out.find("Successfully verified the OA certificate chain"), std::string::npos)
        << listing.out;
    const auto units = Domains();
    EditWorld([&](sim::World& w) {
        sim::Fault f;
        f.kind = sim::FaultKind::HttpStatus;
        f.httpStatus = 503;
        f.body = "{\"error\":\"unavailable\"}";
        f.hsmId = units.at(2)["hsm_id"].get<std::string>();
        f.request = "command:import";
        ASSERT_TRUE(sim::InjectFault(w, f));
    });

    const ProcessResult load = jcux({"cryptounit-mk-load"}, "1 2\n" + pw + pw + pw, journal);
    ASSERT_EQ(load.exitStatus, 0) << load.err;
    ASSERT_EQ(load.err.rfind("FAILED\n", 0), 0u) << load.out << load.err;

    const std::vector<json> lines = journalLines(ReadFile(journal));
    ASSERT_FALSE(lines.empty());
    const json& result = lines.back();
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["outcome"], "FAILED");
    // The text the terminal showed after FAILED, all its lines.
    const std::string text = result["text"].get<std::string>();
    EXPECT_NE(text.find("503"), std::string::npos) << text;
    EXPECT_EQ(load.err.rfind("FAILED\n" + text + "\n", 0), 0u) << load.err;
    ASSERT_EQ(result["units"].size(), 4u) << result.dump();
    const char* fates[] = {"changed", "changed", "failed", "not tried"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result["units"][i]["fate"], fates[i]);
        EXPECT_EQ(result["units"][i]["unit"]["number"], i + 1);
        EXPECT_EQ(result["units"][i]["unit"]["hsm_id"], units.at(i)["hsm_id"]);
    }
    const ProcessResult checked = verify(journal);
    EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
}

}  // namespace

// Without the journal, a module the cache vouches for is not verified again:
// one certificate request per module. With it, every module's chain is walked
// and journaled, so that the journal holds what establishes each module key;
// the listing is otherwise the same.
TEST_F(JournaledCommands, AJournaledListingWalksTheChainsTheCacheVouchesFor) {
    StartWorld({"--modules", "2", "--units-per-module", "2"});
    ListAndSelect("1 3");
    const auto certificateRequests = [&] {
        std::size_t n = 0;
        for (const json& r : NewRequests()) n += r.value("kind", "") == "query:device-cert";
        return n;
    };
    NewRequests();
    const ProcessResult plain = cux({"cryptounits"});
    EXPECT_EQ(plain.out.find("Verifying"), std::string::npos) << plain.out;
    EXPECT_EQ(certificateRequests(), 2u);
    const std::string domains = ReadFile(files() + "/DOMAINS");

    const ProcessResult journaled = jcux({"cryptounits"}, "", journal);
    ASSERT_EQ(journaled.exitStatus, 0) << journaled.err;
    const std::size_t walked = certificateRequests();
    // Each chain to the refusal past its last certificate.
    EXPECT_GE(walked, 2u * 3u);
    std::size_t verified = 0;
    for (std::size_t at = journaled.out.find("Successfully verified the OA certificate chain for ");
         at != std::string::npos;
         at = journaled.out.find("Successfully verified the OA certificate chain for ", at + 1)) {
        ++verified;
    }
    EXPECT_EQ(verified, 2u) << journaled.out;
    EXPECT_EQ(ReadFile(files() + "/DOMAINS"), domains);
    std::size_t journaledCertificates = 0;
    for (const json& l : journalLines(ReadFile(journal))) {
        journaledCertificates += l["type"] == "request" && l["kind"] == "query:device-cert";
    }
    EXPECT_EQ(journaledCertificates, walked);
    const ProcessResult checked = verify(journal);
    EXPECT_EQ(checked.exitStatus, 0) << checked.out;
    EXPECT_NE(checked.out.find("module keys          2 established"), std::string::npos)
        << checked.out;
}
