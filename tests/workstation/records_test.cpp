// The crypto-unit records, their locations and the selection read from DOMAINS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/domains.h"
#include "common/location.h"
#include "common/workstation.h"
#include "cuxfuncs/steps/report.h"
#include "cuxfuncs/steps/selecteddomains.h"
#include "support/testing.h"

namespace {

using testing_support::TempDir;

TEST(Location, IndexesOfTheServiceForm) {
    const std::string loc = "[us-south-1].[host7].[05].[12]";
    common::DomainEntry d;
    d.Location = loc;
    EXPECT_EQ(d.GetCryptoModuleIndex().value(), 5);
    EXPECT_EQ(d.GetDomainIndex().value(), 12);
    EXPECT_EQ(common::GetPartialLocation(loc).value(), "[us-south-1].[host7].[05]");
    auto parsed = common::ParseLocation(loc);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->AvailZone, "us-south-1");
    EXPECT_EQ(parsed->HostSystem, "host7");
    EXPECT_EQ(parsed->CMIndex, 5);
    EXPECT_EQ(parsed->DomainIndex, 12);
}

// ParseLocation forgives blanks around a piece, missing brackets and a plus sign, so " [z] . h .
// 7 . [0] " gives module 7 and domain 0. It still demands exactly four pieces, and numbers that
// are not negative.
TEST(Location, LenientParse) {
    const struct {
        const char* loc;
        const char* error;  // nullptr: parses
        // Compared only when the row parses; the zeros in the failing rows are fillers.
        std::int64_t cm, domain;
    } cases[] = {
        {" [z] . h .  7 . [0] ", nullptr, 7, 0},
        {"z.h.+3.4", nullptr, 3, 4},
        {"[z].[h].[-1].[2]", "CM index value must be a positive number", 0, 0},
        {"[z].[h].[1].[-2]", "CM index value must be a positive number", 0, 0},
        {"[z].[h].[1]", "String \"[z].[h].[1]\" does not contain 4 pieces", 0, 0},
        {"[z].[h].[1].[2].[3]", "String \"[z].[h].[1].[2].[3]\" does not contain 4 pieces", 0, 0},
        {"[z].[h].[x].[2]", "?", 0, 0},
        {"[z].[h].[].[2]", "?", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loc);
        auto r = common::ParseLocation(c.loc);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->CMIndex, c.cm);
            EXPECT_EQ(r->DomainIndex, c.domain);
        } else {
            ASSERT_FALSE(r.ok());
            // A "?" row only has to fail, since its message is not fixed here.
            if (std::string(c.error) != "?") {
                EXPECT_EQ(r.error().text(), c.error);
            }
        }
    }
}

TEST(Location, StrictReadersDropTheOuterCharactersWhateverTheyAre) {
    common::DomainEntry d;
    d.Location = "z.h.123.4567";
    EXPECT_EQ(d.GetCryptoModuleIndex().value(), 2);
    EXPECT_EQ(d.GetDomainIndex().value(), 56);
}

// Damaged stored data stops the command: each reading says what is wrong in
// an error of kind Stop, which the built cux shows with exit status 2
// (stops_test.cpp).
TEST(Location, DamagedLocationsAreStops) {
    const struct {
        const char* location;
        std::string module, domain, partial;  // the texts; empty: it reads
    } cases[] = {
        {"z.h.12.[4]", "Invalid crypto module index in Location entry: '12'", "", ""},
        {"[z].[h].[1]", "Invalid Location entry in DOMAINS file.",
         "Error extracting domain index from location: invalid location format.",
         "Invalid location format: '[z].[h].[1]'"},
        {"[z].[h].[1].x", "", "Invalid domain index in location data: 'x'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        common::DomainEntry d;
        d.Location = c.location;
        const auto expectStop = [](const auto& r, const std::string& text) {
            if (text.empty()) {
                EXPECT_TRUE(r) << r.error().text();
                return;
            }
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), text);
            EXPECT_EQ(r.error().kind(), sdk::ErrorKind::Stop);
        };
        expectStop(d.GetCryptoModuleIndex(), c.module);
        expectStop(d.GetDomainIndex(), c.domain);
        expectStop(common::GetPartialLocation(c.location), c.partial);
        const sdk::Status checked = common::CheckLocation(c.location);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind(), sdk::ErrorKind::Stop);
        EXPECT_EQ(checked.error().text(), c.module.empty() ? c.domain : c.module);
    }
}

// The initializer is positional, so it relies on the member order of DomainEntry, and the expected
// text fixes the JSON names and their order.
TEST(Domains, WrittenCompactInFieldOrderAndReadLeniently) {
    common::DomainEntry d{1, "hsm-1", "inst-a", "[z].[h].[1].[2]", "SN1", "0a0b", true};
    EXPECT_EQ(common::EncodeDomains({d}),
              R"([{"domain_num":1,"hsm_id":"hsm-1","crypto_instance_id":"inst-a",)"
              R"("location":"[z].[h].[1].[2]","serial_num":"SN1","public_key":"0a0b",)"
              R"("selected":true}])");
    EXPECT_EQ(common::EncodeDomains({}), "[]");

    // Member names match in any letter case, unknown members are skipped and a null does not fail
    // the entry.
    auto back = common::DecodeDomains(
        R"([{"DOMAIN_NUM":7,"Hsm_Id":"h","extra":[1,2],"SELECTED":true,"public_key":null}])");
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].Domain_num, 7);
    EXPECT_EQ((*back)[0].Hsm_id, "h");
    EXPECT_TRUE((*back)[0].Selected);

    // Leniency ends at the structure and the value types: an object in place of the list, a
    // fraction as a number, a cut-off text and an empty text are all refused.
    for (const char* bad : {R"({"hsm_id":"h"})", "[1]", R"([{"selected":"yes"}])",
                            R"([{"domain_num":1.5}])", R"([{"hsm_id":3}])", "[", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(common::DecodeDomains(bad).ok());
    }
}

// What one call of GetSelectedDomains led to; `selected` stays empty when it failed.
struct SelectionRun {
    std::vector<common::DomainEntry> selected;
    std::string out, err;
};

// Points CUXTOOLFILES at `folder` for the whole process, where it stays until the next call
// replaces it. Only a failure is shown through the UI, so a successful selection leaves `out` and
// `err` empty.
SelectionRun selectIn(const char* folder) {
    ::setenv("CUXTOOLFILES", folder, 1);
    testing_support::ScriptedInput in("");
    sdk::StringWriter out, err;
    sdk::TerminalUI ui(in.fd(), out, err);
    SelectionRun r;
    auto selected = cuxfuncs::GetSelectedDomains();
    if (selected) {
        r.selected = std::move(*selected);
    } else {
        cuxfuncs::ShowFailure(ui, selected.error());
    }
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Each state of the folder must lead to its own explanation, since the user has to act differently
// on each. A DOMAINS file that is absent and one with an empty list count as the same state:
// nothing is selected.
TEST(GetSelectedDomains, ReportsWhyThereAreNone) {
    TempDir dir;
    const std::string none = "No crypto units have been selected.";
    const std::string hint = "You must select one or more crypto units using the '";

    auto r = selectIn(dir.path().c_str());  // no DOMAINS yet
    EXPECT_TRUE(r.selected.empty());
    EXPECT_NE(r.err.find(none), std::string::npos);
    EXPECT_NE(r.out.find(hint), std::string::npos);

    testing_support::WriteFile(dir.file("DOMAINS"), "[]");
    r = selectIn(dir.path().c_str());
    EXPECT_TRUE(r.selected.empty());
    EXPECT_NE(r.err.find(none), std::string::npos);

    // Valid JSON but not a list, so this is reported as a damaged file and not as an empty
    // selection.
    testing_support::WriteFile(dir.file("DOMAINS"), "{}");
    r = selectIn(dir.path().c_str());
    EXPECT_TRUE(r.selected.empty());
    EXPECT_NE(r.err.find("Error unmarshaling DOMAINS file."), std::string::npos);
    EXPECT_FALSE(r.out.empty());

    // Here the folder itself is absent, which is told apart from a folder without DOMAINS; the
    // message repeats the value of the variable so that a typing error can be seen.
    const std::string missing = dir.path() + "/nowhere";
    r = selectIn(missing.c_str());
    EXPECT_TRUE(r.selected.empty());
    EXPECT_NE(r.err.find("Error accessing the subdirectory defined by the CUXTOOLFILES "
                         "environment variable.\n\nCheck that the subdirectory exists and is "
                         "specified correctly by the environment variable.\n\nCUXTOOLFILES=" +
                         missing + "\n"),
              std::string::npos);

    // A variable set to an empty string counts as not defined.
    r = selectIn("");
    EXPECT_NE(r.err.find("The CUXTOOLFILES environment variable is not defined"),
              std::string::npos);
}

// The unselected entry stands between the two selected ones, and the last has an instance id that
// sorts before the first. Sorting by instance would return h3 before h1, so the expected h1, h3
// shows that file order is kept.
TEST(GetSelectedDomains, ReturnsTheSelectedEntriesInFileOrder) {
    TempDir dir;
    // A point on P-521: a stored module key is one, or the file is damaged.
    const std::string key =
        "0400d5a92e13ee1c4ca4cb37529d813746b146c7f84faa25ebe124cdf0967fc886a538debaf68ff029092f5426"
        "5183907926f4ac038c853eaa88ab46fdaf233b3e50e001f3564831a392383bc86ff21cc94c3f75c9041db22163"
        "27340b3ded829609abbd54593e7c537f30fcc686e28d36a70f39b970d3df0132b91116fde095e79e2cecff";
    common::DomainEntry a{1, "h1", "inst-b", "[z].[h].[1].[1]", "S", key, true};
    common::DomainEntry b{2, "h2", "inst-b", "[z].[h].[1].[2]", "S", key, false};
    common::DomainEntry c{3, "h3", "inst-a", "[z].[h].[2].[1]", "T", key, true};
    testing_support::WriteFile(dir.file("DOMAINS"), common::EncodeDomains({a, b, c}));
    auto r = selectIn(dir.path().c_str());
    ASSERT_EQ(r.selected.size(), 2u);
    EXPECT_EQ(r.selected[0].Hsm_id, "h1");
    EXPECT_EQ(r.selected[1].Hsm_id, "h3");
    EXPECT_TRUE(r.err.empty());
}

// The key of every unit is checked, selected or not, and a key that is no
// P-521 point is damage wherever it stands, also after units of a sound key.
TEST(GetSelectedDomains, AKeyThatIsNoPointDamagesTheFileWhereverItIs) {
    TempDir dir;
    const std::string key =
        "0400d5a92e13ee1c4ca4cb37529d813746b146c7f84faa25ebe124cdf0967fc886a538debaf68ff029092f5426"
        "5183907926f4ac038c853eaa88ab46fdaf233b3e50e001f3564831a392383bc86ff21cc94c3f75c9041db22163"
        "27340b3ded829609abbd54593e7c537f30fcc686e28d36a70f39b970d3df0132b91116fde095e79e2cecff";
    std::string offCurve = key;
    offCurve.back() = 'e';
    const struct {
        const char* why;
        std::vector<std::string> keys;  // of units 1, 2, 3; units 1 and 3 are selected
        int damaged;                    // the unit the failure names; 0: none
    } cases[] = {
        {"all sound", {key, key, key}, 0},
        {"off the curve, not selected", {key, offCurve, key}, 2},
        {"off the curve, selected, after two sound ones", {key, key, offCurve}, 3},
        {"the old placeholder, not selected", {key, "not available", key}, 2},
        {"empty, first", {"", key, key}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<common::DomainEntry> entries;
        for (int i = 0; i < 3; ++i) {
            entries.push_back({i + 1, "h" + std::to_string(i + 1), "inst", "[z].[h].[1].[1]", "S",
                               c.keys[static_cast<std::size_t>(i)], i != 1});
        }
        testing_support::WriteFile(dir.file("DOMAINS"), common::EncodeDomains(entries));
        auto r = selectIn(dir.path().c_str());
        if (c.damaged == 0) {
            EXPECT_EQ(r.selected.size(), 2u);
            EXPECT_TRUE(r.err.empty()) << r.err;
            continue;
        }
        EXPECT_TRUE(r.selected.empty());
        EXPECT_EQ(r.err, "FAILED\nError unmarshaling DOMAINS file.\n\n");
        EXPECT_NE(r.out.find("The crypto module public key of crypto unit " +
                             std::to_string(c.damaged) + " is not a valid P-521 point.\n"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
