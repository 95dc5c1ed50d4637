// cryptounits, cryptounit-add and cryptounit-rm as whole processes against a
// running cux-sim over HTTPS.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/simunits.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using testing_support::BinaryPath;
using testing_support::Contains;
using testing_support::Occurrences;
using testing_support::ReadFile;
using testing_support::RunProcess;

// A small world served in the background, a host configuration for it and an
// empty workstation folder.
class Listing : public testing_support::SimUnits {
  protected:
    // The world has 2 x 2 = 4 crypto modules and 4 x 2 = 8 crypto units. The counts expected in
    // the tests below follow from these three numbers, so change them together.
    void SetUp() override {
        StartWorld({"--instances", "2", "--modules", "2", "--units-per-module", "2"});
    }

    // ASSERT_EQ only returns from this helper, not from the test that called it. A failed command
    // is recorded as a fatal failure, but the calling test still runs on.
    void sim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {BinaryPath("cux-sim")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = RunProcess(argv);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }
    // Requests logged since the last call, by route.
    std::map<std::string, int> newRequests() {
        std::map<std::string, int> byRoute;
        // An entry without a route is counted under the empty key instead of throwing.
        for (const json& r : NewRequests()) byRoute[r.value("route", "")]++;
        return byRoute;
    }
    std::vector<json> domains() { return Domains(); }
};

// The two listings share one workstation folder, so what the first leaves in files/CRYPTOMODULES
// is there for the second. The order matters: list, select units, then list again and compare
// output, files and request counts.
TEST_F(Listing, FirstListingVerifiesEachModuleOnceAndTheSecondTrustsTheCache) {
    auto first = cux({"cryptounits"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    // One verification per module, not per unit: 4 modules give 4 lines although 8 units are
    // listed.
    EXPECT_EQ(Occurrences(first.out, "Verifying the OA certificate chain for serial number "), 4u)
        << first.out;
    EXPECT_EQ(Occurrences(first.out, "Successfully verified the OA certificate chain for "), 4u);
    EXPECT_EQ(Occurrences(first.out, "SERVICE INSTANCE: "), 2u);
    EXPECT_TRUE(
        Contains(first.out, "Note: all crypto units in a service instance must be configured"));
    // Kept as raw text so that the second listing can be compared with it byte for byte.
    const std::string modules = ReadFile(tmp.file("files/CRYPTOMODULES"));
    EXPECT_EQ(json::parse(modules).size(), 4u);
    const auto firstDomains = domains();
    ASSERT_EQ(firstDomains.size(), 8u);
    for (std::size_t i = 0; i < firstDomains.size(); ++i) {
        // Numbers start at 1 and run on across modules and service instances, so index 7 has
        // number 8.
        EXPECT_EQ(firstDomains[i]["domain_num"], i + 1);
        EXPECT_EQ(firstDomains[i]["selected"], false);
    }
    const auto firstLoad = newRequests();
    EXPECT_EQ(firstLoad.at("instances"), 1);
    // One request for each of the two service instances.
    EXPECT_EQ(firstLoad.at("hsms"), 2);
    // Two queries per module plus at least one parent certificate each.
    EXPECT_GT(firstLoad.at("htp"), 8);

    auto add = cux({"cryptounit-add"}, "1 3\n");
    ASSERT_EQ(add.exitStatus, 0) << add.err;
    EXPECT_TRUE(Contains(add.out, "OK")) << add.out;
    // Drops the requests made by cryptounit-add; otherwise they would be counted in secondLoad.
    newRequests();
    // The time stamp catches a rewrite with identical contents, which comparing the text alone
    // would miss.
    const auto before = std::filesystem::last_write_time(tmp.file("files/CRYPTOMODULES"));

    auto second = cux({"cryptounits"});
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_FALSE(Contains(second.out, "Verifying")) << second.out;
    EXPECT_EQ(ReadFile(tmp.file("files/CRYPTOMODULES")), modules);
    EXPECT_EQ(std::filesystem::last_write_time(tmp.file("files/CRYPTOMODULES")), before);
    const auto secondDomains = domains();
    ASSERT_EQ(secondDomains.size(), 8u);
    for (std::size_t i = 0; i < secondDomains.size(); ++i) {
        // Units 1 and 3 sit at indexes 0 and 2. Their selection must survive the new listing.
        EXPECT_EQ(secondDomains[i]["selected"], i == 0 || i == 2) << i;
    }
    const auto secondLoad = newRequests();
    EXPECT_EQ(secondLoad.at("instances"), 1);
    EXPECT_EQ(secondLoad.at("hsms"), 2);
    // Exactly 4 x 2 = 8, where the first listing needed more than 8: no parent certificate is
    // fetched again.
    EXPECT_EQ(secondLoad.at("htp"), 8);  // certificate and attributes per module
}

TEST_F(Listing, SerialMismatchWaitsForEnterAndLeavesOnlyThatUnitOut) {
    // This listing writes the domain list from which the next line takes a unit's identifier.
    ASSERT_EQ(cux({"cryptounits"}).exitStatus, 0);
    const std::string hsm = domains()[1]["hsm_id"];
    sim({"fault", "--state", state, "--kind", "serial-mismatch", "--hsm", hsm, "--serial",
         "99999999"});
    // The newline answers the one prompt that the mismatch is expected to raise.
    auto r = cux({"cryptounits"}, "\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Occurrences(r.out, "Press enter to continue..."), 1u) << r.out;
    EXPECT_TRUE(Contains(r.out, "Expected serial number: 99999999"));
    EXPECT_TRUE(Contains(r.out, "HSM ID: " + hsm));
    const auto listed = domains();
    // 8 units less the faulty one. The loop below then checks that the missing unit is the right
    // one.
    ASSERT_EQ(listed.size(), 7u);
    for (const json& e : listed) EXPECT_NE(e["hsm_id"], hsm);
}

// The cases share one workstation folder and run in order, so each row starts from the selection
// the row before it left. For example, "1 3" gives {1, 3}, "2 2" adds 2, and "+002" later takes it
// out again. Adding, removing or moving a row changes what the later rows must expect.
TEST_F(Listing, SelectionAnswers) {
    ASSERT_EQ(cux({"cryptounits"}).exitStatus, 0);
    const struct {
        const char* why;
        const char* command;
        const char* answer;
        const char* expected;
        std::vector<int> selected;  // CRYPTO UNIT NUM after the command
    } cases[] = {
        {"two numbers", "cryptounit-add", "1 3\n", "OK", {1, 3}},
        {"a repeated number warns once",
         "cryptounit-add",
         "  2 2 \n",
         "CRYPTO UNIT NUM 2 was already selected.",
         {1, 2, 3}},
        {"one bad number changes nothing",
         "cryptounit-rm",
         "1 9\n",
         "CRYPTO UNIT NUM 9 was not found.",
         {1, 2, 3}},
        {"zero", "cryptounit-rm", "0\n", "CRYPTO UNIT NUM 0 was not found.", {1, 2, 3}},
        {"not a number",
         "cryptounit-add",
         "abc\n",
         "Invalid CRYPTO UNIT NUM.  'abc' is not a number.",
         {1, 2, 3}},
        {"a tab is no separator", "cryptounit-add", "4\t5\n", "is not a number.", {1, 2, 3}},
        {"only blanks", "cryptounit-add", "   \n", "No CRYPTO UNIT NUM values entered.", {1, 2, 3}},
        {"sign and leading zeros", "cryptounit-rm", "+002\n", "OK", {1, 3}},
        {"removing an unselected unit warns",
         "cryptounit-rm",
         "4\n",
         "CRYPTO UNIT NUM 4 was not initially selected.",
         {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = cux({c.command}, c.answer);
        // Both streams are joined, so a case does not pin which of them carries the message.
        EXPECT_TRUE(Contains(r.out + r.err, c.expected)) << r.out << r.err;
        std::vector<int> selected;
        for (const json& e : domains()) {
            if (e["selected"]) selected.push_back(e["domain_num"]);
        }
        // Units are collected in file order, so this compares the order as well as the members.
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(Listing, NoResourceGroupEmptiesTheList) {
    // No cryptounits run comes first: cryptounit-add must succeed from the empty folder. It also
    // leaves a selected unit behind for the next listing to clear.
    ASSERT_EQ(cux({"cryptounit-add"}, "1\n").exitStatus, 0);
    const std::string path = tmp.file("host/config.json");
    json config = json::parse(ReadFile(path));
    config["ResourceGroup"]["GUID"] = "";
    testing_support::WriteFile(path, config.dump());
    auto r = cux({"cryptounits"});
    EXPECT_TRUE(Contains(r.out + r.err, "No resource group targeted.")) << r.out << r.err;
    // The file must hold an empty array; leaving the old units in it would fail here.
    EXPECT_EQ(ReadFile(tmp.file("files/DOMAINS")), "[]");
    auto add = cux({"cryptounit-add"}, "1\n");
    // With no units to choose from, the command must not ask for numbers, even though input is
    // waiting.
    EXPECT_FALSE(Contains(add.out, "Enter a list of CRYPTO UNIT NUM")) << add.out;
}

TEST_F(Listing, ContextInspectorAnswersWithoutListing) {
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {{"IsLoggedIn", "true\n"}, {"NoSuchKey", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto r = cux({"cryptounits", "--context", c.key});
        // An unknown key is not an error: both keys must end with exit status 0.
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
    }
    // The fixture's folder starts empty and a listing writes this file, so its absence shows that
    // neither call listed anything.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("files/DOMAINS")));
}

}  // namespace
