// The workstation folder decides what is trusted: whoever can write DOMAINS or
// CRYPTOMODULES can replace a crypto module's key and with it every answer
// check. A folder that another user owns, or that its group or others can
// write, is refused by every command before it reads a file or sends a request.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/simunits.h"

namespace {

using testing_support::ReadFile;
using testing_support::SimUnits;
namespace fs = std::filesystem;

const std::string kWritable =
    "The subdirectory defined by the CUXTOOLFILES environment variable can be written by other "
    "users.\n\nRemove their write permission (for example with 'chmod go-w'), because its files "
    "decide which crypto modules are trusted.\n\nCUXTOOLFILES=";
const std::string kOtherOwner =
    "The subdirectory defined by the CUXTOOLFILES environment variable belongs to another "
    "user.\n\nIt must belong to you (or to root), because its files decide which crypto modules "
    "are trusted.\n\nCUXTOOLFILES=";

// An owner that is neither the runner nor root.
constexpr uid_t kNobody = 65534;

class WorkstationFolder : public SimUnits {
  protected:
    std::map<std::string, std::string> filesNow() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(files())) {
            out[e.path().filename().string()] = ReadFile(e.path().string());
        }
        return out;
    }
};

}  // namespace

TEST_F(WorkstationFolder, OneThatOthersOwnOrCanWriteIsRefusedBeforeAnythingIsReadOrSent) {
    StartWorld({"--modules", "1", "--units-per-module", "2"});
    ListAndSelect("1 2");
    NewSigKey("admin");
    const auto before = filesNow();

    const struct {
        const char* why;
        mode_t mode;
        bool otherOwner;
        const std::string& text;
    } cases[] = {
        {"writable by everyone", 0777, false, kWritable},
        {"writable by the group", 0770, false, kWritable},
        {"writable by others only", 0703, false, kWritable},
        {"another user's, however strict", 0700, true, kOtherOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.otherOwner && ::chown(files().c_str(), kNobody, kNobody) != 0) {
            // Only root can give a folder away; the other rows still ran.
            GTEST_LOG_(INFO) << "not run: chown needs root";
            continue;
        }
        ASSERT_EQ(::chmod(files().c_str(), c.mode), 0);
        // A listing, a command on the selected units, and a workstation-only one.
        for (const char* command : {"cryptounits", "cryptounit-admins", "mks"}) {
            SCOPED_TRACE(command);
            const auto r = cux({command});
            EXPECT_EQ(r.exitStatus, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "FAILED\n" + c.text + files() + "\n\n");
            EXPECT_TRUE(NewRequests().empty());
            EXPECT_EQ(filesNow(), before);
        }
        ASSERT_EQ(::chown(files().c_str(), ::geteuid(), ::getegid()), 0);
    }

    // Owner only, or readable by all as umask 022 makes it: the command runs.
    for (const mode_t mode : {0700, 0755}) {
        ASSERT_EQ(::chmod(files().c_str(), mode), 0);
        const auto r = cux({"cryptounit-admins"});
        EXPECT_EQ(r.err, "") << r.err;
        EXPECT_FALSE(NewRequests().empty());
    }
}
