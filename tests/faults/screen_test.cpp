// Text from the service reaches the terminal without its control and format
// characters: a status record whose error type is ESC c (a full terminal
// reset) has no row in the message table, and the fallback that names the
// codes shows it replaced; a refusal whose body turns the line around (U+202E)
// or hides a character (U+200B) shows both replaced.
#include "support/simunits.h"

namespace {

using testing_support::BinaryPath;
using testing_support::RunProcess;
using testing_support::SimUnits;

class ServiceTextOnScreen : public SimUnits {};

}  // namespace

TEST_F(ServiceTextOnScreen, AnErrorTypeThatResetsTheTerminalIsShownReplaced) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    ListAndSelect("1");
    const auto injected = RunProcess({BinaryPath("cux-sim"), "fault", "--state", state, "--kind",
                                      "service-error", "--error-type",
                                      "\x1b"
                                      "c",
                                      "--return", "7", "--reason", "3"});
    ASSERT_EQ(injected.exitStatus, 0) << injected.err;

    const auto r = cux({"cryptounit-admins"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err,
              "FAILED\nHTPResponse error.\nError message:  Error type: \xef\xbf\xbd"
              "c, return code: 7, reason code: 3\nProgram ID:     CUXSIMSV\n"
              "Error location: service" +
                  std::string(23, ' ') + "\nError text:     Simulated service failure" +
                  std::string(75, ' ') + "\n\n");
}

TEST_F(ServiceTextOnScreen, ARefusalThatReordersOrHidesTextIsShownReplaced) {
    StartWorld({"--modules", "1", "--units-per-module", "1"});
    ListAndSelect("1");
    const std::string rlo = "\xe2\x80\xae", zwsp = "\xe2\x80\x8b", r = "\xef\xbf\xbd";
    const auto injected =
        RunProcess({BinaryPath("cux-sim"), "fault", "--state", state, "--kind", "http-status",
                    "--status", "403", "--body", "denied " + rlo + "txet" + zwsp + "end"});
    ASSERT_EQ(injected.exitStatus, 0) << injected.err;

    const auto r2 = cux({"cryptounit-admins"});
    EXPECT_EQ(r2.exitStatus, 0);
    EXPECT_EQ(r2.err.find(rlo), std::string::npos) << r2.err;
    EXPECT_EQ(r2.err.find(zwsp), std::string::npos) << r2.err;
    EXPECT_NE(r2.err.find("Message: denied " + r + "txet" + r + "end"), std::string::npos)
        << r2.err;
}
