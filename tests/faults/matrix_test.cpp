// Every fault the simulated service can produce, against the five operations of
// a key ceremony: the listing, an administrator add, a threshold set, a master
// key load and a commit. Each fault waits for the second crypto unit and for
// the request that matters there (the listing's attribute query, the command
// that changes the unit), so the first unit has already been served. For every
// cell: the exact failure text, exit status 0, the first unit changed exactly
// as a clean run changes it and the second not at all (unless the module did
// carry the command out), and the workstation files byte for byte as before.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/injection.h"
#include "lib/module_crypto.h"
#include "support/simunits.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Contains;
using testing_support::SimUnits;

const std::string kHtp = "Error sending HTPRequest to target service instance.";
const std::string kPartPassword = "part-pw-7";

// What a fault row expects of a command that meets it.
enum class Outcome {
    Fails,           // the failure text; the second unit untouched
    FailsAfterDone,  // the failure text; the module did carry out the command
    NoEffect,        // the fault never meets this command's requests
};

struct FaultRow {
    const char* name;
    json fault;  // kind and parameters; the target is added per operation
    std::string failure;
    // Serial and chain faults act on the listing only, and there they are no
    // failure: the module's units are left out, with this report.
    std::string listingReport = "";
    Outcome onCommands = Outcome::Fails;
};

// A status record field as the simulator fills it: the text, then blanks.
std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

const std::vector<FaultRow>& faultRows() {
    static const std::vector<FaultRow> rows = {
        {"http-status",
         {{"kind", "http-status"}, {"status", 500}, {"body", "down"}},
         kHtp + "\nStatus code: 500\nMessage: down\nOrvan Halvex is currently unavailable.  Your "
                "request could not be processed.  Please try again later.  If the problem "
                "persists, note the input and output of this attempt and contact Nubira "
                "support."},
        {"drop-connection",
         {{"kind", "drop-connection"}},
         // The transport's own words, after the request they concern.
         kHtp + "\nMessage: {request}: Empty reply from server"},
        {"empty-body", {{"kind", "empty-body"}}, kHtp + "\nMessage: empty response body"},
        {"empty-response", {{"kind", "empty-response"}}, kHtp + "\nNo HPTResponse returned."},
        {"short-status",
         {{"kind", "short-status"}},
         "Invalid HTPResponse, invalid error information."},
        {"service-error",
         {{"kind", "service-error"}, {"error_type", "9"}, {"return_code", 2}, {"reason_code", 0}},
         "HTPResponse error.\nError message:  Crypto Module index is not within the allowed "
         "range.\nProgram ID:     CUXSIMSV\nError location: " +
             padded("service", 30) +
             "\nError text:     " + padded("Simulated service failure", 100)},
        {"serial-mismatch",
         {{"kind", "serial-mismatch"}, {"serial", "99999999"}},
         "",
         "The actual and expected serial number for a crypto module do not match.\n"
         "You are not allowed to use this crypto module.\n"
         "Contact Nubira Support for assistance.\n"
         "Actual serial number:   {serial}\n"
         "Expected serial number: 99999999\n",
         Outcome::NoEffect},
        {"cprb-codes",
         {{"kind", "cprb-codes"}, {"return_code", 8}, {"reason_code", 12}},
         "Error reported in QX40 CPRB.\nReturn code: 8\nReason code: 12"},
        {"module-codes",
         {{"kind", "module-codes"}, {"return_code", 84}, {"reason_code", 0}},
         "Error reported by QX40 crypto module.\nReturn code: 84\nReason code: 0\nError message: "
         "The requested function is not supported on the host crypto module."},
        {"bad-module-signature",
         {{"kind", "bad-module-signature"}},
         "Invalid signature in xcpAdminRsp",
         "",
         Outcome::FailsAfterDone},
        {"chain",
         {{"kind", "chain"}, {"chain_fault", "bad-signature"}},
         "",
         "OA certificate verification failed for {serial}.\n",
         Outcome::NoEffect},
    };
    return rows;
}

struct Operation {
    const char* name;
    std::vector<std::string> args;
    // The request the fault waits for on the second unit.
    const char* request;
    const char* success;
};

const Operation kOperations[] = {
    {"listing", {"cryptounits"}, "query:attributes", "CRYPTO UNIT NUM"},
    {"administrator add",
     {"cryptounit-admin-add"},
     "command:admin-add",
     "The crypto unit administrator was added to the selected crypto units."},
    {"threshold set",
     {"cryptounit-thrhld-set"},
     "command:set-attributes",
     "New signature threshold values have been set in the selected crypto units."},
    {"master key load",
     {"cryptounit-mk-load"},
     "command:import",
     "The new master key register has been loaded in the selected crypto units."},
    {"commit",
     {"cryptounit-mk-commit"},
     "command:commit",
     "The new master key register has been committed in the selected crypto units."},
};

void PrintTo(const Operation& op, std::ostream* os) {
    *os << op.name;
}

class FaultMatrix : public SimUnits, public ::testing::WithParamInterface<Operation> {
  protected:
    void SetUp() override {
        StartWorld({"--instances", "1", "--modules", "2", "--units-per-module", "1"});
    }

    bool listing() const { return std::string(GetParam().args[0]) == "cryptounits"; }

    // The world and workstation every cell starts from.
    void Prepare() {
        if (listing()) {
            // A first listing on a workstation that already holds a key: every
            // module is queried and its chain walked.
            NewSigKey("alice");
            return;
        }
        ListAndSelect("1 2");
        const std::string alice = NewSigKey("alice");
        NewSigKey("bob");
        InstallAdmins({1, 2}, {{alice, "alice"}});
        SetThresholds({1, 2}, 1, 1);
        SelectKeys({alice});
        // CRYPTO UNIT NUM 1 and 2 are the world's units in the service's order.
        ASSERT_EQ(Domains().at(1)["hsm_id"], World().units.at(1).hsmId);
        for (const char* desc : {"part one", "part two"}) {
            auto r = cux({"mk-add", "--random"},
                         std::string(desc) + "\n" + kPartPassword + "\n" + kPartPassword + "\n");
            ASSERT_TRUE(Contains(r.out, "OK")) << r.out << r.err;
        }
        if (GetParam().request == std::string("command:commit")) {
            const auto entries = Domains();
            EditWorld([&](sim::World& w) {
                for (const json& e : entries) {
                    UnitState(w, e).newRegister = {sim::kNewFullUncommitted, sdk::Bytes(32, 0x5A)};
                }
            });
        }
    }

    // What the user types: every prompt of the command, in order.
    std::string Input() const {
        const std::string pw = std::string(kPassword) + "\n";
        const std::string request = GetParam().request;
        if (request == "query:attributes") return "\n";  // Enter after a serial mismatch
        if (request == "command:admin-add") return "2\n" + pw + pw;  // bob, signed by alice
        if (request == "command:set-attributes") return "1\n1\n" + pw;
        if (request == "command:import")
            return "1 2\n" + pw + kPartPassword + "\n" + kPartPassword + "\n";
        return pw;
    }

    void Snapshot() {
        ASSERT_EQ(server->stop(), 0);
        server.reset();
        fs::create_directories(tmp.file("snap"));
        fs::copy(state, tmp.file("snap/state"), fs::copy_options::recursive);
        fs::copy(files(), tmp.file("snap/files"), fs::copy_options::recursive);
    }
    void Restore() {
        fs::remove_all(state);
        fs::remove_all(files());
        fs::copy(tmp.file("snap/state"), state, fs::copy_options::recursive);
        fs::copy(tmp.file("snap/files"), files(), fs::copy_options::recursive);
        logSeen = 0;
        NewRequests();
    }

    void Inject(json fault) {
        sim::World w = World();
        fault["hsm_id"] = w.units.at(1).hsmId;
        if (fault["kind"] != "serial-mismatch" && fault["kind"] != "chain") {
            fault["request"] = GetParam().request;
        }
        auto f = sim::FaultFromJson(fault);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE(sim::InjectFault(w, std::move(*f)));
        ASSERT_TRUE(sim::SaveWorld(state, w));
    }

    // The workstation's files, but COUNTERS: the memory of the units'
    // counters grows with every answer (its own tests are in tests/hostile).
    std::map<std::string, std::string> FileSums() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(files())) {
            if (e.path().filename() == "COUNTERS") continue;
            out[e.path().filename().string()] =
                sdk::HexLower(sim::Sha256(sdk::AsBytes(testing_support::ReadFile(e.path()))));
        }
        return out;
    }

    // What a unit holds that a command may change: administrators, attributes,
    // control points and both registers (not the transaction counter, nor an
    // importer key made on the way).
    std::vector<json> UnitFingerprints() {
        std::vector<json> out;
        sim::World w = World();
        for (const sim::Unit& u : w.units) {
            const sim::DomainState& d = *sim::FindDomain(w.modules[u.module].state, u.domainIndex);
            json admins = json::array(), attrs = json::array();
            for (const auto& a : d.administrators) admins.push_back(sdk::HexLower(a.ski));
            for (const auto& a : d.attributes) attrs.push_back({a.index, a.value});
            out.push_back(
                {{"admins", admins},
                 {"attributes", attrs},
                 {"control_points", sdk::HexLower(d.controlPoints)},
                 {"current", {d.currentRegister.status, sdk::HexLower(d.currentRegister.vp)}},
                 {"new", {d.newRegister.status, sdk::HexLower(d.newRegister.vp)}}});
        }
        return out;
    }

  public:
    struct Run {
        testing_support::ProcessResult result;
        std::map<std::string, std::string> filesBefore, filesAfter;
        std::vector<json> unitsAfter;
        std::string request;  // the second unit's HTP request line: "POST URL"
        std::string serial;   // the second unit's module serial number
    };

  protected:
    Run RunCell(const json* fault) {
        Restore();
        if (fault != nullptr) Inject(*fault);
        server = std::make_unique<testing_support::SimServe>(state);
        Run run;
        const sim::World w = World();
        const sim::Unit& second = w.units.at(1);
        run.request =
            "POST " + server->address() + "/v1/cux/" + second.instanceId + "/hsms/" + second.hsmId;
        run.serial = w.modules[second.module].state.serial;
        run.filesBefore = FileSums();
        run.result = cux(GetParam().args, Input());
        EXPECT_EQ(server->stop(), 0);
        run.filesAfter = FileSums();
        run.unitsAfter = UnitFingerprints();
        return run;
    }
};

// A text with {request} and {serial} filled in from the run.
std::string filled(std::string text, const FaultMatrix::Run& run) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{request}", run.request},
                                      {"{serial}", run.serial}}) {
        if (auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    }
    return text;
}

TEST_P(FaultMatrix, EachFaultEndsTheOperationCleanly) {
    const Operation& op = GetParam();
    Prepare();
    if (HasFatalFailure()) return;
    const std::vector<json> unitsBefore = UnitFingerprints();
    Snapshot();

    // A clean run: what the operation changes when nothing goes wrong.
    const Run clean = RunCell(nullptr);
    ASSERT_EQ(clean.result.exitStatus, 0);
    ASSERT_EQ(clean.result.err, "");
    ASSERT_TRUE(Contains(clean.result.out, op.success)) << clean.result.out;
    if (!listing()) {
        ASSERT_EQ(clean.filesAfter, clean.filesBefore);
        ASSERT_NE(clean.unitsAfter[0], unitsBefore[0]);
        ASSERT_NE(clean.unitsAfter[1], unitsBefore[1]);
    }

    for (const FaultRow& row : faultRows()) {
        SCOPED_TRACE(std::string(op.name) + " meets " + row.name);
        const Run run = RunCell(&row.fault);
        const auto& r = run.result;
        EXPECT_EQ(r.exitStatus, 0);
        // The listing and the display queries change no unit.
        if (listing()) {
            EXPECT_EQ(run.unitsAfter, unitsBefore);
        }

        if (listing() && !row.listingReport.empty()) {
            // Listed, without the second unit; the first stays usable.
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(Contains(r.out, filled(row.listingReport, run))) << r.out;
            const auto domains = Domains();
            ASSERT_EQ(domains.size(), 1u);
            EXPECT_NE(domains[0]["hsm_id"], World().units.at(1).hsmId);
            auto expectedFiles = run.filesBefore;
            expectedFiles.erase("DOMAINS");
            expectedFiles.erase("CRYPTOMODULES");
            auto files = run.filesAfter;
            EXPECT_TRUE(files.contains("DOMAINS"));
            files.erase("DOMAINS");
            files.erase("CRYPTOMODULES");
            EXPECT_EQ(files, expectedFiles);
            continue;
        }
        const Outcome outcome = listing() ? Outcome::Fails : row.onCommands;
        if (outcome == Outcome::NoEffect) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(Contains(r.out, op.success)) << r.out;
            EXPECT_EQ(run.unitsAfter, clean.unitsAfter);
            EXPECT_EQ(run.filesAfter, run.filesBefore);
            continue;
        }
        EXPECT_EQ(r.err, "FAILED\n" + filled(row.failure, run) + "\n\n");
        EXPECT_FALSE(Contains(r.out, op.success)) << r.out;
        EXPECT_EQ(run.filesAfter, run.filesBefore);
        if (listing()) continue;
        // Units before the failing one keep what was done; the failing one is
        // changed only when its module carried the command out.
        EXPECT_EQ(run.unitsAfter[0], clean.unitsAfter[0]);
        EXPECT_EQ(run.unitsAfter[1],
                  outcome == Outcome::FailsAfterDone ? clean.unitsAfter[1] : unitsBefore[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
