// What the journal says of answers the crypto module does not sign: the
// register states and patterns of the domain-information query are shown as
// such by cux-journal show, and only a commit or set immediate that the
// module answered ok, in a signed answer, records its pattern as proven.
// Whole processes against a running cux-sim; the patterns are computed here.
#include <openssl/evp.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using json = nlohmann::json;

const std::string kPart1 = "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";
const std::string kPart2 = "1111111111111111222222222222222233333333333333334444444444444444";

// SHA-256 over 01 || (part 1 XOR part 2), or over 01 || part when one is given.
std::string patternOf(const std::vector<std::string>& parts) {
    std::vector<unsigned char> input(33, 0);
    input[0] = 0x01;
    for (const std::string& h : parts) {
        for (std::size_t i = 0; i < 32; ++i) {
            input[i + 1] ^= static_cast<unsigned char>(std::stoul(h.substr(2 * i, 2), nullptr, 16));
        }
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr), 1);
    std::string out;
    char two[3];
    for (const unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

class UnsignedInJournal : public testing_support::SimUnits {
  protected:
    ProcessResult jcux(const std::vector<std::string>& args, const std::string& input) {
        testing_support::ProcessOptions o = cuxOptions(input);
        o.env["CUX_JOURNAL"] = tmp.file("ceremony.journal");
        return cuxWith(args, o);
    }
    std::vector<json> lines() {
        std::vector<json> out;
        std::istringstream in(ReadFile(tmp.file("ceremony.journal")));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
};

TEST_F(UnsignedInJournal, RegistersAreMarkedUnsignedAndOnlyAnAcceptedCommitProvesItsPattern) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    ListAndSelect("1");
    const std::string alice = NewSigKey("alice");
    InstallAdmins({1}, {{alice, "alice"}});
    SetThresholds({1}, 1, 1);
    SelectKeys({alice});
    const std::string pw = std::string(kPassword) + "\n";
    for (const std::string& value : {kPart1, kPart2}) {
        const ProcessResult r = cux({"mk-add", "--value"}, value + "\npart\n" + pw + pw);
        ASSERT_NE(r.out.find("OK"), std::string::npos) << r.out << r.err;
    }
    const std::string loaded = patternOf({kPart1, kPart2});

    // The journal learns the module's key from a listing of its own.
    ProcessResult r = jcux({"cryptounits"}, "");
    ASSERT_EQ(r.err, "") << r.out;
    r = jcux({"cryptounit-mk-load"}, "1 2\n" + pw + pw + pw);
    ASSERT_EQ(r.err, "") << r.out;
    // The service shows a pattern of its own making; the commit signed with it
    // is refused.
    const std::string shown(64, 'c');
    Fault({"--kind", "domain-info", "--new-vp", shown});
    r = jcux({"cryptounit-mk-commit"}, pw);
    ASSERT_NE(r.err.find("Return code: 101"), std::string::npos) << r.err;
    Fault({"--clear"});
    r = jcux({"cryptounit-mk-commit"}, pw);
    ASSERT_EQ(r.err, "") << r.out;
    r = jcux({"cryptounit-mk-setimm"}, "y\n" + pw);
    ASSERT_EQ(r.err, "") << r.out;

    // In the file: "proven" on the two accepted commands only, with the
    // pattern they carried.
    std::map<std::uint64_t, std::string> kinds;
    std::vector<json> proven;
    for (const json& l : lines()) {
        if (l["type"] == "request") kinds[l["seq"].get<std::uint64_t>()] = l["kind"];
        if (l["type"] != "answer" || !l.contains("proven")) continue;
        EXPECT_EQ(l["verdict"], "ok");
        const std::string kind = kinds[l["request"].get<std::uint64_t>()];
        EXPECT_TRUE(kind == "command:commit" || kind == "command:finalize") << kind;
        proven.push_back(l["proven"]);
    }
    ASSERT_EQ(proven.size(), 2u);
    EXPECT_EQ(proven[0], json({{"register", "new"}, {"status", "Full Committed"}, {"vp", loaded}}));
    EXPECT_EQ(proven[1], json({{"register", "current"}, {"status", "Valid"}, {"vp", loaded}}));

    const ProcessResult checked =
        RunProcess({BinaryPath("cux-journal"), "verify", tmp.file("ceremony.journal")});
    EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;

    const ProcessResult shownJournal =
        RunProcess({BinaryPath("cux-journal"), "show", tmp.file("ceremony.journal")});
    ASSERT_EQ(shownJournal.exitStatus, 0) << shownJournal.err;
    const std::string& out = shownJournal.out;
    const std::string mark = " (not signed by the crypto module)\n";
    for (const std::string& line : {
             "      new register Full Uncommitted, VP " + loaded + mark,
             "      new register Full Uncommitted, VP " + shown + mark,
             "      new register Full Committed, VP " + loaded + mark,
             "      current register Valid, VP " + loaded + mark,
             "      current register Empty, VP " + std::string(64, '0') + mark,
             "      proven by the crypto module's signed answer: new register Full Committed, VP " +
                 loaded + "\n",
             "      proven by the crypto module's signed answer: current register Valid, VP " +
                 loaded + "\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
    }
    // The refused commit proves nothing, and no register line goes unmarked.
    EXPECT_EQ(out.find("proven by the crypto module's signed answer: new register Full "
                       "Committed, VP " +
                       shown),
              std::string::npos)
        << out;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" register ") != std::string::npos &&
            line.find(", VP ") != std::string::npos &&
            line.find("proven by") == std::string::npos) {
            EXPECT_NE(line.find("(not signed by the crypto module)"), std::string::npos) << line;
        }
    }
}

}  // namespace
