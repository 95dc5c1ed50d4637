/*
 * Checks how a plugin describes itself to its host and answers it: metadata as JSON, one context
 * value by key, and usage text that comes from the host's own command. The context tests build a
 * CorePluginContext over a temporary configuration folder and compare the exact text GetContext
 * writes. The usage test swaps PATH through a FakeHost, so PrintUsage finds the command its case
 * supplies. PATH belongs to the whole process, so each case puts it back before the next.
 */
#include "sdk/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "sdk/configuration.h"
#include "support/testing.h"

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(EncodeMetadata, KeepsFieldOrderAndTellsAbsentFromEmptyLists) {
    sdk::PluginMetadata m;
    m.Name = "p";
    // A list that is set but empty encodes as [], while Namespaces, which stays unset, encodes as
    // null.
    m.Aliases = std::vector<std::string>{};
    m.Version = {1, 2, 3};
    sdk::Command c;
    c.Name = "c";
    c.Flags = std::vector<sdk::Flag>{{"f", "d", true, false}};
    m.Commands = std::vector<sdk::Command>{c};
    EXPECT_EQ(
        sdk::EncodeMetadata(m),
        R"({"Name":"p","Aliases":[],"Version":{"Major":1,"Minor":2,"Build":3},)"
        R"("MinCliVersion":{"Major":0,"Minor":0,"Build":0},"Namespaces":null,)"
        R"("Commands":[{"Namespace":"","Name":"c","Alias":"","Aliases":null,"Description":"",)"
        R"("Usage":"","Flags":[{"Name":"f","Description":"d","HasValue":true,"Hidden":false}],)"
        R"("Hidden":false,"Stage":""}],"SDKVersion":{"Major":0,"Minor":0,"Build":0},)"
        R"("DelegateBashCompletion":false})");
    EXPECT_EQ((sdk::VersionType{0, 2, 0}).String(), "0.2.0");
    // An all-zero version has no text form, although the JSON above still writes its three zeros.
    EXPECT_EQ((sdk::VersionType{0, 0, 0}).String(), "");
}

TEST(GetContext, PrintsOneValuePerKnownKeyAndNothingElse) {
    TempDir tmp;
    // There is no plain e-mail field here: the address expected for UserEmail has to come out of
    // the IAMToken.
    WriteFile(tmp.file("config.json"),
              R"({"IAMToken":"Bearer h.eyJlbWFpbCI6ImFkYUB1c2Vycy5leGFtcGxlIn0.s",
        "SDKVersion":"0.2.0","APIEndpoint":"https://api.one.example","Region":"eu-de",
        "Account":{"GUID":"acc-1","Name":"Ada's account"},"ResourceGroup":{"GUID":"rg-1","Name":"default"}})");
    // Declared before ctx, because the callback holds a reference to it and must not outlive it.
    std::vector<std::string> errors;
    sdk::CorePluginContext ctx(
        std::make_unique<sdk::CoreConfig>(tmp.path(),
                                          [&](const sdk::Error& e) { errors.push_back(e.text()); }),
        "cux");
    const struct {
        const char* key;
        const char* printed;
    } cases[] = {
        {"IAMToken", "Bearer h.eyJlbWFpbCI6ImFkYUB1c2Vycy5leGFtcGxlIn0.s\n"},
        {"UserEmail", "ada@users.example\n"},
        {"IsLoggedIn", "true\n"},
        {"APIEndpoint", "https://api.one.example\n"},
        {"HasAPIEndpoint", "true\n"},
        {"HasTargetedRegion", "true\n"},
        {"CurrentRegion().Name", "eu-de\n"},
        {"CurrentAccount().GUID", "acc-1\n"},
        {"CurrentAccount().Name", "Ada's account\n"},
        {"CurrentResourceGroup().GUID", "rg-1\n"},
        {"CurrentResourceGroup().Name", "default\n"},
        {"Foo", ""},
        {"iamtoken", ""},
        {"CurrentRegion().MCCPID", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        sdk::StringWriter out;
        sdk::GetContext(ctx, {"cryptounits", "--context", c.key}, out);
        EXPECT_EQ(out.str(), c.printed);
    }
    // Unknown and wrongly cased keys print nothing and are not reported as errors either.
    EXPECT_TRUE(errors.empty());
}

TEST(GetContext, UnsetValuesPrintAsEmptyLines) {
    TempDir tmp;
    sdk::CorePluginContext ctx(
        std::make_unique<sdk::CoreConfig>(tmp.path(), [](const sdk::Error&) {}), "cux");
    for (const char* key : {"IsLoggedIn", "HasAPIEndpoint"}) {
        sdk::StringWriter out;
        sdk::GetContext(ctx, {"cryptounits", "--context", key}, out);
        EXPECT_EQ(out.str(), "false\n");
    }
    sdk::StringWriter out;
    sdk::GetContext(ctx, {"cryptounits", "--context", "UserEmail"}, out);
    // A known key with no value still ends its line, unlike an unknown key, which writes nothing.
    EXPECT_EQ(out.str(), "\n");
}

namespace {

// PATH holding only the given fake `nb` (or none), for one test.
class FakeHost {
  public:
    explicit FakeHost(const char* script) {
        if (script) {
            WriteFile(m_dir.file("nb"), script);
            ::chmod(m_dir.file("nb").c_str(), 0755);
        }
        const char* old = std::getenv("PATH");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        m_oldPath = old ? old : "";
        ::setenv("PATH", m_dir.path().c_str(), 1);
    }
    ~FakeHost() { ::setenv("PATH", m_oldPath.c_str(), 1); }

  private:
    TempDir m_dir;
    std::string m_oldPath;
};

}  // namespace

TEST(PrintUsage, ShowsTheHostsHelpOrSaysItIsUnavailable) {
    const std::string unavailable =
        "Incorrect Usage.\n\nThe help for 'nubira cux mk-add' is not available: the host command "
        "'nb' could not be "
        "run.\n";
    // The first script would print a "read" line if it got any input. Its output loses the outer
    // blank lines and the first line's indent but keeps the indent of "usage". In "nb fails", exit
    // status 3 discards the text already printed.
    const struct {
        const char* why;
        const char* script;
        std::string out;
    } cases[] = {
        {"help trimmed, error output and input kept away",
         "#!/bin/sh\necho noise >&2\nif read -r line; then echo \"read $line\"; fi\n"
         "printf '\\n  NAME: %s %s %s\\n   usage\\n\\n' \"$1\" \"$2\" \"$3\"\n",
         "Incorrect Usage.\n\nNAME: cux help mk-add\n   usage\n"},
        {"nb fails", "#!/bin/sh\necho partial\nexit 3\n", unavailable},
        {"no nb on the path", nullptr, unavailable},
        {"nb is not runnable", "not a script", unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The folder is the whole PATH, so a script can use shell builtins such as echo, read and
        // printf, but no program by its bare name.
        const FakeHost host(c.script);
        testing_support::ScriptedInput in("a line the child must not see\n");
        sdk::StringWriter out, err;
        sdk::TerminalUI ui(in.fd(), out, err);
        sdk::PrintUsage(ui, "mk-add");
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "");
    }
}
