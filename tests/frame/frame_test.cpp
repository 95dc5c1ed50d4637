// The program as the host runs it: one whole process per request.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cux_version.h"
#include "support/testing.h"

using testing_support::BinaryPath;
using testing_support::ProcessOptions;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::SourcePath;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// A clean host environment with `home` as the home folder.
ProcessOptions hostEnv(const TempDir& home) {
    ProcessOptions o;
    // nullopt stands for a variable that is not set, which keeps the settings of whoever runs the
    // tests away from the program. A test that needs one of these sets it on the returned options.
    o.env = {{"HOME", home.path()},          {"NUBIRA_CONFIG_HOME", std::nullopt},
             {"NUBIRA_HOME", std::nullopt},  {"VASTEL_HOME", std::nullopt},
             {"NUBIRA_COLOR", std::nullopt}, {"VASTEL_COLOR", std::nullopt}};
    return o;
}

mode_t modeOf(const std::string& path) {
    // A path that can't be read gives 0, so comparing the result with 0700 or 0600 also proves
    // that the path exists.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a match with 0700 also says that none of those three is set.
    return st.st_mode & 07777;
}

bool isEmptyFolder(const std::string& path) {
    // is_empty throws when the path doesn't exist, so the folder must be there before this is
    // called.
    return std::filesystem::is_empty(path);
}

// The complete error output in plain English: no colour and no locale. Tests that change either of
// these build their own text.
const std::string kUnrecognized = "FAILED\nUnrecognized cux subcommand\n\n";

// The golden document as this build sends it: a build that trusts the
// simulator's roots says so in the plug-in's description, where a host shows
// it (the version there is numbers only).
std::string goldenMetadata() {
    std::string golden = ReadFile(SourcePath("tests/data/metadata.json"));
    if (!cux_generated::kSimulationBuild) return golden;
    const std::string about = "\"A CLI plug-in to manage crypto units in the Nubira\"";
    // The quotes belong to the search text, so only a description that consists of exactly this
    // sentence is found and replaced.
    const std::size_t at = golden.find(about);
    EXPECT_NE(at, std::string::npos);
    return golden.replace(at, about.size(),
                          "\"A CLI plug-in to manage crypto units in the Nubira (0.2.0~simulation: "
                          "a simulation build, for cux-sim only)\"");
}

}  // namespace

TEST(Metadata, IsTheGoldenDocumentAndTouchesNoConfiguration) {
    TempDir home;
    WriteFile(home.file("unused"), "");
    // Leaves the home folder empty again, which the isEmptyFolder check below depends on.
    std::filesystem::remove(home.file("unused"));
    const auto r = RunProcess({BinaryPath("cux"), "SendMetadata"}, hostEnv(home));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, goldenMetadata());
    EXPECT_EQ(r.err, "");
    // SendMetadata is the exception here: the Run tests below show that even an unknown command
    // name creates the configuration folder.
    EXPECT_TRUE(isEmptyFolder(home.path()));

    // The same answer when no configuration folder can exist at all.
    ProcessOptions nowhere = hostEnv(home);
    // The parent of this home folder doesn't exist either, so creating a configuration would first
    // have to create "missing". The last check shows that it was not created.
    nowhere.env["HOME"] = home.file("missing/also-missing");
    const auto r2 = RunProcess({BinaryPath("cux"), "SendMetadata"}, nowhere);
    EXPECT_EQ(r2.out, r.out);
    EXPECT_FALSE(std::filesystem::exists(home.file("missing")));
}

TEST(Run, NamesOutsideTheTableAreUnrecognizedAndStillEndNormally) {
    // The names miss the table in different ways: an argument too many after SendMetadata, the
    // wrong case in both directions, the mere beginning of real names, an unknown name with
    // further arguments, and no argument at all.
    const std::vector<std::vector<std::string>> argLists = {
        {"SendMetadata", "x"},
        {"sendmetadata"},
        {"CRYPTOUNITS"},
        {"cryptounit"},
        {"nosuch", "--context", "IAMToken"},
        {},
    };
    for (const auto& args : argLists) {
        // The empty list has no first element to show, so it gets a label of its own.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        TempDir home;
        std::vector<std::string> argv{BinaryPath("cux")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProcess(argv, hostEnv(home));
        // A failed command still ends with status 0 and is told apart only by its error text.
        // Status 2 belongs to a configuration that can't be read, as tested below.
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kUnrecognized);
    }
}

TEST(Run, CreatesTheMainConfigurationBeforeTheCommand) {
    TempDir home;
    // An unknown name is enough to show the order: the configuration appears although no command
    // is found.
    const auto r = RunProcess({BinaryPath("cux"), "nosuch"}, hostEnv(home));
    EXPECT_EQ(r.exitStatus, 0);
    // modeOf gives 0 for a missing path, so these two lines check that the folder and the file
    // exist as well as that only their owner has access.
    EXPECT_EQ(modeOf(home.file(".vastel")), 0700u);
    EXPECT_EQ(modeOf(home.file(".vastel/config.json")), 0600u);
    EXPECT_FALSE(std::filesystem::exists(home.file(".vastel/.cf")));
    // The runs below depend on this: a .nubira left here by the program would already take the
    // place of .vastel.
    EXPECT_FALSE(std::filesystem::exists(home.file(".nubira")));

    // An existing ".nubira" and NUBIRA_CONFIG_HOME each take the folder's place.
    std::filesystem::create_directory(home.file(".nubira"));
    (void)RunProcess({BinaryPath("cux"), "nosuch"}, hostEnv(home));
    // The .vastel folder of the first run is still there, so this also shows that .nubira goes
    // before it.
    EXPECT_TRUE(std::filesystem::exists(home.file(".nubira/config.json")));
    ProcessOptions o = hostEnv(home);
    // The folder cfg doesn't exist yet, and both .vastel and .nubira do. Finding the file in cfg
    // shows that the variable wins over both and that the program creates the folder it names.
    o.env["NUBIRA_CONFIG_HOME"] = home.file("cfg");
    (void)RunProcess({BinaryPath("cux"), "nosuch"}, o);
    EXPECT_TRUE(std::filesystem::exists(home.file("cfg/config.json")));
}

TEST(Run, AConfigurationThatCannotBeReadStopsWithStatusTwo) {
    TempDir home;
    WriteFile(home.file("afile"), "");
    ProcessOptions o = hostEnv(home);
    // "afile" is a regular file, so no path can lead through it. The system refuses with ENOTDIR,
    // whose text, "Not a directory", is looked for below.
    o.env["NUBIRA_CONFIG_HOME"] = home.file("afile/sub");
    const auto r = RunProcess({BinaryPath("cux"), "nosuch"}, o);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 is a prefix test: the error text must begin with these words.
    EXPECT_EQ(r.err.rfind("configuration error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
    // This error carries its own prefix in place of the failure word that commands print.
    EXPECT_EQ(r.err.find("FAILED"), std::string::npos);
}

TEST(Run, TheFailureWordFollowsTheHostsLocale) {
    const struct {
        const char* locale;
        // The spellings differ on purpose: lower case with a dash, then an underscore with an
        // upper-case region. A language without a translation falls back to the English word.
        const char* word;
    } cases[] = {{"de-at", "FEHLGESCHLAGEN"}, {"zh_TW", "失敗"}, {"xx", "FAILED"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        TempDir home;
        std::filesystem::create_directory(home.file(".vastel"));
        // The file must be in place before the program starts, since the locale is taken from the
        // configuration it finds there.
        WriteFile(home.file(".vastel/config.json"),
                  std::string(R"({"Locale":")") + c.locale + "\"}");
        const auto r = RunProcess({BinaryPath("cux"), "nosuch"}, hostEnv(home));
        EXPECT_EQ(r.exitStatus, 0);
        // Only the failure word is translated; the message after it stays in English.
        EXPECT_EQ(r.err, std::string(c.word) + "\nUnrecognized cux subcommand\n\n");
    }
}

TEST(Run, ColourFollowsTheHostVariablesThenTheConsole) {
    // The terminal sequence for bold red: 31 is the colour and 1 is bold.
    const std::string red = "\x1b[31;1m";
    const struct {
        const char* why;
        // nullopt is a variable that is not set and "" one that is set but empty. The cases need
        // both, since an empty NUBIRA_COLOR passes the decision on to VASTEL_COLOR.
        std::optional<std::string> nubira, vastel;
        bool coloured;
    } cases[] = {
        {"pipe, no variables", std::nullopt, std::nullopt, false},
        {"forced on", "true", std::nullopt, true},
        {"NUBIRA_COLOR false wins over VASTEL_COLOR", "false", "true", false},
        {"empty NUBIRA_COLOR lets VASTEL_COLOR decide", "", "true", true},
        {"any other value means the console test", "yes", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir home;
        ProcessOptions o = hostEnv(home);
        o.env["NUBIRA_COLOR"] = c.nubira;
        o.env["VASTEL_COLOR"] = c.vastel;
        const auto r = RunProcess({BinaryPath("cux"), "nosuch"}, o);
        // Comparing the search result with c.coloured checks both directions: the sequence must be
        // there when colour is expected and absent when it is not.
        EXPECT_EQ(r.err.find(red) != std::string::npos, c.coloured) << r.err;
        if (c.coloured) {
            // Only the word itself is coloured: the reset comes before the line break, so the
            // message below it is plain.
            EXPECT_EQ(r.err, red + "FAILED\x1b[0m\nUnrecognized cux subcommand\n\n");
        }
    }
}

// NO_COLOR, the convention every colouring program follows, turns colour off
// on a console as NUBIRA_COLOR=false does; the host's own variables, set for
// this host in particular, still decide when they say true or false.
TEST(Run, NoColorTurnsColourOffBelowTheHostVariables) {
    const std::string red = "\x1b[31;1m";
    const struct {
        const char* why;
        // As above, nullopt is unset and "" is empty. The difference matters for NO_COLOR: "1" and
        // even "false" turn colour off, while an empty value leaves it on.
        std::optional<std::string> noColor, nubira, vastel;
        bool coloured;
    } cases[] = {
        {"a console", std::nullopt, std::nullopt, std::nullopt, true},
        {"NO_COLOR set", "1", std::nullopt, std::nullopt, false},
        {"NO_COLOR set to anything", "false", std::nullopt, std::nullopt, false},
        {"NO_COLOR empty", "", std::nullopt, std::nullopt, true},
        {"NUBIRA_COLOR true wins", "1", "true", std::nullopt, true},
        {"VASTEL_COLOR true wins", "1", "", "true", true},
        {"NUBIRA_COLOR of another value leaves it to NO_COLOR", "1", "yes", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir home;
        int master = -1;
        const std::string bin = BinaryPath("cux");
        // The child gets a pseudo-terminal as its standard input, output and error. Through a pipe
        // the output would be plain anyway, as the test above shows, and the NO_COLOR cases would
        // prove nothing.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        // From here to _exit this runs in the child only. It must not return into the test, or a
        // second copy of the test program would go on running; _exit covers an execl that fails.
        if (pid == 0) {
            ::setenv("HOME", home.path().c_str(), 1);
            // The child inherits the environment of the test program, so what hostEnv does for
            // RunProcess is done here by hand.
            for (const char* name : {"NUBIRA_CONFIG_HOME", "NUBIRA_HOME", "VASTEL_HOME"}) {
                ::unsetenv(name);
            }
            // The table holds pointers to the case's optionals, so a value is dereferenced twice:
            // once for the optional and once for its string.
            const std::pair<const char*, const std::optional<std::string>*> vars[] = {
                {"NO_COLOR", &c.noColor}, {"NUBIRA_COLOR", &c.nubira}, {"VASTEL_COLOR", &c.vastel}};
            for (const auto& [name, value] : vars) {
                // An unset variable must be removed and not set to "", because the cases treat the
                // two differently.
                if (*value) {
                    ::setenv(name, (*value)->c_str(), 1);
                } else {
                    ::unsetenv(name);
                }
            }
            ::execl(bin.c_str(), bin.c_str(), "nosuch", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string seen;
        // The failure word and its colour are printed before this message, so once the message has
        // been seen, any colour sequence is already in `seen`.
        EXPECT_TRUE(testing_support::ReadUntil(master, seen, "Unrecognized cux subcommand"))
            << seen;
        ::close(master);
        // Waiting collects the finished child, so that no zombie process is left behind for each
        // case. The status itself is not checked.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A search and not a comparison of the whole text, since a terminal by default turns each
        // line feed into a carriage return and a line feed.
        EXPECT_EQ(seen.find(red) != std::string::npos, c.coloured) << seen;
    }
}

TEST(HostStandIn, PrintsACommandsHelpFromTheMetadata) {
    TempDir home;
    ProcessOptions o = hostEnv(home);
    o.env["CUX_BIN"] = BinaryPath("cux");
    const auto r = RunProcess({SourcePath("tools/nb"), "cux", "help", "mk-add"}, o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("mk-add - Creates and saves a new QX40 master key part."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("nubira cux mk-add (--random | --value)"), std::string::npos);
    EXPECT_NE(r.out.find("--random"), std::string::npos);

    const auto bad = RunProcess({SourcePath("tools/nb"), "cux", "help", "nosuch"}, o);
    EXPECT_NE(bad.exitStatus, 0);
    EXPECT_EQ(bad.out, "");

    // Run as a command, the same unknown name goes through to the plug-in, whose status 0 and
    // error text come back unchanged.
    const auto run = RunProcess({SourcePath("tools/nubira"), "cux", "nosuch"}, o);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, kUnrecognized);
}

// The usage fallback runs the host's `nb`. Once a command has entered the
// workstation folder, an empty or relative PATH entry would name that folder
// (or one below it), where anyone who can place a file would have it run: only
// the absolute entries are searched, whatever the folder the program started in.
TEST(UsageFallback, RunsTheHostCommandOnlyFromAnAbsolutePathEntry) {
    // Four folders with separate parts: `start` is where the program starts, `files` is the
    // workstation folder, `host` is the absolute PATH entry, and `home` holds the configuration
    // and the marker.
    TempDir home, start, files, host;
    // An absolute path, so a planted script leaves its mark in the same place from whichever
    // folder it runs.
    const std::string marker = home.file("planted-ran");
    // Shell built-ins only: PATH holds no system folder here.
    const std::string planted = "#!/bin/sh\necho ran > " + marker + "\necho PLANTED HELP\n";
    // These are the places a relative entry could lead to: an empty entry or "." means the current
    // folder, which is `start` at first and `files` later, and "bin" would be the folder below
    // `files`.
    for (const std::string& folder : {start.path(), files.path(), files.file("bin")}) {
        std::filesystem::create_directories(folder);
        WriteFile(folder + "/nb", planted);
        ::chmod((folder + "/nb").c_str(), 0755);
    }
    // The genuine command repeats its first three arguments, so the output shows both that it ran
    // and how it was called: "cux", "help" and "mk-add" give the line expected in `found`.
    WriteFile(host.file("nb"), "#!/bin/sh\necho \"HOST HELP $1 $2 $3\"\n");
    ::chmod(host.file("nb").c_str(), 0755);

    const std::string found = "Incorrect Usage.\n\nHOST HELP cux help mk-add\n";
    const std::string unavailable =
        "Incorrect Usage.\n\nThe help for 'nubira cux mk-add' is not available: the host command "
        "'nb' could not be run.\n";
    // PATH is split at its colons, so ":" before or after the host's folder adds an empty entry,
    // and "bin::." holds three entries: "bin", an empty one and ".". None of those three is
    // absolute, so there the help can't be had.
    const struct {
        const char* why;
        std::string path, out;
    } cases[] = {
        {"an empty entry first", ":" + host.path(), found},
        {"the current folder first", ".:" + host.path(), found},
        {"a relative folder first", "bin:" + host.path(), found},
        {"an empty entry last", host.path() + ":", found},
        {"only relative and empty entries", "bin::.", unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProcessOptions o = hostEnv(home);
        o.env["CUXTOOLFILES"] = files.path();
        o.env["PATH"] = c.path;
        o.cwd = start.path();
        // mk-add needs --random or --value. Without either, the usage is incorrect and the program
        // turns to the host's help.
        const auto r = RunProcess({BinaryPath("cux"), "mk-add"}, o);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // The marker stays in the shared home folder, so a planted script that ran in one case
        // would fail the later cases too. The check also catches a script whose output was thrown
        // away.
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

namespace {

// A stand-in for cux that answers SendMetadata with `metadata` and records
// every start, so a test sees whether a command was started.
class FakePlugin {
  public:
    explicit FakePlugin(const std::string& metadata) {
        // The metadata goes into a file that the script prints with cat, so its quotes and
        // backslashes never pass through the shell's own quoting.
        WriteFile(m_dir.file("metadata.json"), metadata);
        // The script first adds its arguments to "started" as one line, joined by blanks, and then
        // answers only if SendMetadata is the sole argument. The closing exit 0 makes every other
        // command a silent success.
        WriteFile(m_dir.file("cux"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" +
                                         m_dir.file("started") +
                                         "'\n[ \"$*\" = SendMetadata ] && cat '" +
                                         m_dir.file("metadata.json") + "'\nexit 0\n");
        // The script needs the execute permission before it can be started as a program.
        std::filesystem::permissions(m_dir.file("cux"), std::filesystem::perms::owner_all);
    }
    ProcessOptions env(const TempDir& home) const {
        ProcessOptions o = hostEnv(home);
        // Replaces the real plug-in for the processes run with these options.
        o.env["CUX_BIN"] = m_dir.file("cux");
        return o;
    }
    // Each start's arguments, in order.
    std::vector<std::string> started() const {
        std::vector<std::string> lines;
        // The script creates this file at its first start, so ask only after something has been
        // run.
        std::istringstream in(ReadFile(m_dir.file("started")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    // Holds the script, its metadata and the record of starts. Each FakePlugin has a folder of its
    // own, so the starts seen in one test are not mixed with those of another.
    TempDir m_dir;
};

// The plug-in's metadata with two more commands: one whose name fits a group,
// one whose name fits none.
std::string metadataWithNewCommands() {
    // ordered_json keeps the keys in the order of the document, where plain json would sort them
    // by name.
    auto meta = nlohmann::ordered_json::parse(ReadFile(SourcePath("tests/data/metadata.json")));
    for (const char* name : {"sigkey-export", "cryptounit-audit"}) {
        // Starting from a copy of an existing entry gives the new command every field that the
        // others have; only the four set below differ.
        nlohmann::ordered_json c = meta["Commands"][0];
        c["Name"] = name;
        c["Description"] = std::string("New command ") + name + ".";
        c["Usage"] = std::string("nubira cux ") + name + " [--all]";
        // The explicit array() makes this a list with one element, the object that describes
        // --all. Nested braces alone leave the library to decide between an array and an object.
        c["Flags"] = nlohmann::ordered_json::array({{{"Name", "all"},
                                                     {"Description", "Everything."},
                                                     {"HasValue", false},
                                                     {"Hidden", false}}});
        // Added at the end of the table, so a new command comes after the older ones of its group:
        // sigkey-export is fifth among the signature keys below.
        meta["Commands"].push_back(c);
    }
    return meta.dump();
}

// The lines of `text` from the one equal to `from` up to the next empty line.
std::vector<std::string> block(const std::string& text, const std::string& from) {
    // The heading is the first element of the result and the commands follow from index 1. A
    // heading that is not found gives an empty list.
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == from) inside = true;
        // Empty lines before the heading are passed over; only one met inside the block ends it.
        if (inside && line.empty()) break;
        if (inside) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// The list and the groups come from the metadata the plug-in sends: every
// command once, in its group, and a new command appears with no other change.
TEST(HostStandIn, ListsEveryCommandOnceInItsGroupFromTheMetadata) {
    TempDir home;
    const FakePlugin plugin(metadataWithNewCommands());
    // The same text the fake plug-in sends, parsed here so that the expectations follow the
    // metadata and not a second list of names.
    const auto meta = nlohmann::json::parse(metadataWithNewCommands());
    const auto listed = RunProcess({SourcePath("tools/nubira"), "cux"}, plugin.env(home));
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    // Asking with help or --help, through either name of the host, must print the same text as
    // asking with nothing.
    for (const auto& argv :
         std::vector<std::vector<std::string>>{{SourcePath("tools/nubira"), "cux", "help"},
                                               {SourcePath("tools/nb"), "cux", "--help"}}) {
        EXPECT_EQ(RunProcess(argv, plugin.env(home)).out, listed.out) << argv[2];
    }
    for (const auto& c : meta["Commands"]) {
        const std::string name = c["Name"];
        // The blank after the name is part of the search. Without it, cryptounit-mk would also be
        // counted in the lines of cryptounit-mk-clrcur and the others that begin with it.
        EXPECT_EQ(testing_support::Occurrences(listed.out, "   " + name + " "), 1u) << name;
        EXPECT_TRUE(testing_support::Contains(listed.out, c["Description"].get<std::string>()))
            << name;
    }
    // Each row gives only the beginning of its group, so more commands may follow. sigkey-export
    // must join the signature keys, while cryptounit-audit matches no group and goes under the
    // other commands.
    const struct {
        const char* heading;
        std::vector<std::string> first;  // its first commands, in table order
    } groups[] = {
        {"  Crypto units:", {"cryptounits", "cryptounit-add", "cryptounit-rm"}},
        {"  Signature keys:",
         {"sigkeys", "sigkey-add", "sigkey-rm", "sigkey-sel", "sigkey-export"}},
        {"  Master key parts:", {"mks", "mk-add", "mk-rm"}},
        {"  Administrators and signature thresholds:", {"cryptounit-admins"}},
        {"  Master key registers:", {"cryptounit-mk", "cryptounit-mk-clrcur"}},
        {"  Compare, zeroize and control points:", {"cryptounit-compare"}},
        {"  Other commands:", {"cryptounit-audit"}},
    };
    // Carries the position of the last heading from one group to the next, so every heading must
    // stand after the one before it.
    std::size_t previous = 0;
    for (const auto& g : groups) {
        SCOPED_TRACE(g.heading);
        const std::size_t at = listed.out.find(g.heading);
        ASSERT_NE(at, std::string::npos) << listed.out;
        EXPECT_GT(at, previous) << "the groups keep their order";
        previous = at;
        const auto lines = block(listed.out, g.heading);
        // Strictly greater, because the heading takes a line too: the five signature keys need at
        // least six lines. This must stop the test, since the loop below would otherwise read past
        // the end.
        ASSERT_GT(lines.size(), g.first.size());
        for (std::size_t i = 0; i < g.first.size(); ++i) {
            // Index i + 1 skips the heading. The match is made at the start of the line and
            // includes the blank after the name, so a longer name with the same beginning doesn't
            // pass.
            EXPECT_EQ(lines[i + 1].rfind("   " + g.first[i] + " ", 0), 0u) << lines[i + 1];
        }
    }
    // Nothing but the metadata was asked for.
    for (const std::string& start : plugin.started()) EXPECT_EQ(start, "SendMetadata");
}

// A host answers a command's help itself: the command never starts, whatever
// it would do (a zeroize would ask first, a listing would send requests).
TEST(HostStandIn, AnswersACommandsHelpWithoutStartingIt) {
    TempDir home;
    const FakePlugin plugin(metadataWithNewCommands());
    const std::string nubira = SourcePath("tools/nubira");
    // This answer is the reference for the other ways of asking below.
    const auto help = RunProcess({nubira, "cux", "help", "cryptounit-audit"}, plugin.env(home));
    ASSERT_EQ(help.exitStatus, 0) << help.err;
    // The option line is made from the flag's entry in the metadata: Name "all" becomes --all,
    // followed by its description.
    EXPECT_EQ(help.out,
              "NAME:\n   cryptounit-audit - New command cryptounit-audit.\n\nUSAGE:\n   nubira "
              "cux cryptounit-audit [--all]\n\nOPTIONS:\n   --all   Everything.\n");
    // --help counts after another flag too, and -h means the same.
    const std::vector<std::vector<std::string>> asks = {
        {"cryptounit-audit", "--help"},
        {"cryptounit-audit", "-h"},
        {"cryptounit-audit", "--all", "--help"},
    };
    for (const auto& args : asks) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> argv = {nubira, "cux"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProcess(argv, plugin.env(home));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, help.out);
    }
    for (const std::string& start : plugin.started()) EXPECT_EQ(start, "SendMetadata");

    // After "--" a --help is the command's own argument, and the command starts.
    const auto passed = RunProcess({nubira, "cux", "mks", "--", "--help"}, plugin.env(home));
    EXPECT_EQ(passed.exitStatus, 0);
    // The host takes off its own word "cux" and passes on the rest, the "--" included. Earlier
    // starts were all for metadata, so the last line is the one to look at.
    EXPECT_EQ(plugin.started().back(), "mks -- --help");

    // The real plug-in: the zeroize's question never comes, and no command ran
    // (any command would have created the host configuration).
    ProcessOptions real = hostEnv(home);
    // From here the real program answers, with the same empty home folder as before.
    real.env["CUX_BIN"] = BinaryPath("cux");
    const auto zeroize = RunProcess({nubira, "cux", "cryptounit-zeroize", "--help"}, real);
    EXPECT_EQ(zeroize.exitStatus, 0) << zeroize.err;
    // This command has no flags in the metadata, so the help ends after the usage, without an
    // OPTIONS part.
    EXPECT_EQ(zeroize.out,
              "NAME:\n   cryptounit-zeroize - Zeroizes the selected crypto units.\n\nUSAGE:\n   "
              "nubira cux cryptounit-zeroize\n");
    EXPECT_TRUE(isEmptyFolder(home.path()));
}
