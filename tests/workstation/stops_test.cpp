// Damaged crypto-unit records stop the built cux: exit status 2, the reading's
// text alone on the error output, nothing on the standard output, and nothing
// sent or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/loopback.h"
#include "support/testing.h"

namespace {

using testing_support::BinaryPath;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;
using json = nlohmann::json;

// A point on P-521: a stored module key is one, or DOMAINS is damaged.
const std::string kModuleKey =
    "0400d5a92e13ee1c4ca4cb37529d813746b146c7f84faa25ebe124cdf0967fc886a538debaf68ff029092f5426"
    "5183907926f4ac038c853eaa88ab46fdaf233b3e50e001f3564831a392383bc86ff21cc94c3f75c9041db22163"
    "27340b3ded829609abbd54593e7c537f30fcc686e28d36a70f39b970d3df0132b91116fde095e79e2cecff";

class RecordStops : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(files());
        std::filesystem::create_directories(tmp.file("host"));
        WriteFile(tmp.file("host/config.json"),
                  R"({"IAMToken":"Bearer h.eyJlbWFpbCI6ImFkYUB1c2Vycy5leGFtcGxlIn0.s",)"
                  R"("APIEndpoint":"https://api.one.example","Region":"eu-de",)"
                  R"("Account":{"GUID":"acc-1","Name":"Ada"},)"
                  R"("ResourceGroup":{"GUID":"rg-1","Name":"default"}})");
    }
    std::string files() const { return tmp.file("files"); }
    ProcessResult cux(const std::vector<std::string>& args, const std::string& service = "") {
        ProcessOptions o;
        o.env = {{"HOME", tmp.path()},
                 {"CUXTOOLFILES", files()},
                 {"NUBIRA_CONFIG_HOME", tmp.file("host")},
                 {"NUBIRA_HOME", std::nullopt},
                 {"NUBIRA_COLOR", "false"},
                 {"CUX_JOURNAL", std::nullopt},
                 {"CUX_PRIVATE_ADDR",
                  service.empty() ? std::nullopt : std::optional<std::string>(service)}};
        std::vector<std::string> argv = {BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, o);
    }
    TempDir tmp;
};

// Each location is that of the second of two selected units: none is queried
// (the service address leads nowhere, and a query would fail instead).
TEST_F(RecordStops, ADamagedSelectedLocationStopsTheCommandBeforeAnyQuery) {
    const struct {
        const char* location;
        const char* stop;
    } cases[] = {
        {"z.h.12.[4]", "Invalid crypto module index in Location entry: '12'"},
        {"[z].[h].[1]", "Invalid Location entry in DOMAINS file."},
        {"[z].[h].[1].x", "Invalid domain index in location data: 'x'"},
        // Beyond the 32-bit fields they travel in, rather than another unit's index.
        {"[z].[h].[1].[4294967301]", "Invalid domain index in location data: '[4294967301]'"},
        {"[z].[h].[1].[-1]", "Invalid domain index in location data: '[-1]'"},
        {"[z].[h].[2147483648].[1]",
         "Invalid crypto module index in Location entry: '[2147483648]'"},
        {"[z].[h].[-2].[1]", "Invalid crypto module index in Location entry: '[-2]'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        json domains = json::array();
        for (const char* location : {"[z].[h].[1].[1]", c.location}) {
            domains.push_back({{"domain_num", domains.size() + 1},
                               {"hsm_id", "hsm-" + std::to_string(domains.size() + 1)},
                               {"crypto_instance_id", "inst-a"},
                               {"location", location},
                               {"serial_num", "S1"},
                               {"public_key", kModuleKey},
                               {"selected", true}});
        }
        const std::string stored = domains.dump();
        WriteFile(files() + "/DOMAINS", stored);
        for (const char* command : {"cryptounit-admins", "cryptounit-mk-clrnew"}) {
            SCOPED_TRACE(command);
            const ProcessResult r = cux({command}, "http://127.0.0.1:9");
            EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
            EXPECT_EQ(r.err, std::string(c.stop) + "\n");
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(ReadFile(files() + "/DOMAINS"), stored);
    }
}

// A location from the service without the four pieces of one names no crypto
// module: the listing stops before it asks any module, and writes nothing.
TEST_F(RecordStops, AListedLocationWithoutItsFourPiecesStopsTheListing) {
    // One answer serves both lists the listing asks for.
    testing_support::LoopbackServer service(testing_support::JsonAnswer(
        200, R"({"instances":[{"crypto_instance_id":"inst-a"}],)"
             R"("hsms":[{"hsm_id":"hsm-1","location":"[z].[h].[1]","serial_number":"S1"}]})"));
    const ProcessResult r = cux({"cryptounits"}, service.base());
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(r.err, "Invalid location format: '[z].[h].[1]'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(service.requests(), 2);
    EXPECT_FALSE(std::filesystem::exists(files() + "/DOMAINS"));
    EXPECT_FALSE(std::filesystem::exists(files() + "/CRYPTOMODULES"));
}

}  // namespace
