// The TLS library appends every connection's secrets to the file SSLKEYLOGFILE
// names, and those decrypt the access token on its way to the service. cux
// never asks for that file, whatever the environment says.
#include <filesystem>

#include "support/simunits.h"

namespace {

using testing_support::SimUnits;

class TlsKeyLog : public SimUnits {};

}  // namespace

TEST_F(TlsKeyLog, ASetVariableWritesNoFile) {
    StartWorld({"--modules", "2", "--units-per-module", "1"});
    const std::string keyLog = tmp.file("tls-keys.log");
    ::setenv("SSLKEYLOGFILE", keyLog.c_str(), 1);
    const auto r = cux({"cryptounits"});
    ::unsetenv("SSLKEYLOGFILE");
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(NewRequests().empty());
    EXPECT_FALSE(std::filesystem::exists(keyLog));
}
