// sigkey-add: generates a signature key and saves it under a password; with
// --pkcs11 URI, registers a key held on a token (made there first with
// --generate).
#include <optional>
#include <string>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/journalnotes.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/sigkeys.h"
#include "sdk/pkcs11.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

// A limit in bytes, applied after the blanks around the name are trimmed.
constexpr std::size_t kMaxNameBytes = 30;

sdk::Result<std::string> askAdminName(sdk::UI& ui) {
    for (;;) {
        auto answer =
            Ask(ui, "Enter an administrator name to be associated with the signature key:\n");
        if (!answer) return answer.error();
        // Trimmed before both tests, so an answer of blanks alone counts as empty and outer blanks
        // do not use up the limit. The trimmed name is the one returned.
        std::string name = common::TrimBlanks(*answer);
        if (name.empty()) {
            ui.Say(
                "You must enter an administrator name.  Administrator names can be up to 30 "
                "characters long.\n");
        } else if (name.size() > kMaxNameBytes) {
            ui.Say("Administrator names are limited to 30 characters.\n");
        } else {
            return name;
        }
    }
}

// Exists only when a URI was given, so code that receives one need not test for that.
struct TokenFlags {
    std::string uri;
    bool generate = false;
};

// Nothing after the name: a key in a file. Otherwise --pkcs11 URI (or
// --pkcs11=URI), and --generate with it; anything else is no usage of ours.
std::optional<std::optional<TokenFlags>> tokenFlags(const Args& args) {
    // The two optional levels mean different things: an empty outer one is wrong usage, an empty
    // inner one is a key in a file. Returning std::nullopt here would turn the plain command into
    // a usage error.
    if (args.size() == 1) return std::optional<TokenFlags>();
    std::optional<std::string> uri;
    bool generate = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Each flag is taken once and in either order; a repeated one falls through to the refusal
        // at the end.
        if (a == "--generate" && !generate) {
            generate = true;
        } else if (a == "--pkcs11" && !uri && i + 1 < args.size()) {
            // Takes the next argument as the URI whatever it looks like, so "--pkcs11 --generate"
            // gives the URI "--generate". A --pkcs11 in last place has no value and is refused.
            uri = args[++i];
        } else if (a.starts_with("--pkcs11=") && !uri) {
            // 9 is the length of "--pkcs11=", so "--pkcs11=abc" gives "abc". Nothing after the
            // equals sign gives an empty URI, which still counts as given and goes on to the URI
            // parser.
            uri = a.substr(9);
        } else {
            return std::nullopt;
        }
    }
    // Reached with --generate alone, which names no token to make the key on.
    if (!uri) return std::nullopt;
    return std::optional<TokenFlags>(TokenFlags{*uri, generate});
}

// The token is found before any question, so that a missing module or token
// is said at once.
sdk::Result<Done> addTokenKey(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                              const TokenFlags& flags) {
    auto uri = common::ParseTokenKeyUri(flags.uri);
    if (!uri) return uri.error();
    auto token = secrets.tokens().Find(uri->token);
    if (!token) return token.error();
    auto name = askAdminName(ui);
    if (!name) return name.error();
    // Making a new key and registering an existing one share this call, and flags.generate tells
    // them apart. The key file is written only when it succeeds.
    auto content = common::NewTokenSigKeyFile(secrets, *uri, *name, flags.generate);
    if (!content) return content.error();
    auto written = common::WriteNewKeyFile(common::kSigKeySuffix, *content);
    if (!written) return written.error();
    // Comes after the write, since it needs the name the file was given and should not note a key
    // that was not saved.
    NoteSignatureKey(run, *written, *content);
    const std::string where = sdk::TokenName(*token);
    if (flags.generate) {
        return Done::Ok("A signature key was generated on " + where + " and registered.",
                        ShowSigkeyFilesAgain);
    }
    return Done::Ok("The signature key on " + where + " was registered.", ShowSigkeyFilesAgain);
}

}  // namespace

sdk::Result<Done> Skeyadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                          const Args& args) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    const auto flags = tokenFlags(args);
    if (!flags) {
        sdk::PrintUsage(ui, "sigkey-add");
        return Done::Usage();
    }
    // Tests the inner optional, the outer one having been settled above; the double dereference
    // then reaches the flags themselves.
    if (*flags) return addTokenKey(run, ui, secrets, **flags);
    auto name = askAdminName(ui);
    if (!name) return name.error();
    auto password = AskNewPassword(ui, secrets, "Enter a password to protect the signature key:\n");
    if (!password) return password.error();
    auto content = common::NewP521SigKeyFile(*name, *password);
    if (!content) return content.error();
    // The name, the password and the generated key all precede this write, so giving up at either
    // prompt leaves no file.
    auto written = common::WriteNewKeyFile(common::kSigKeySuffix, *content);
    if (!written) return written.error();
    NoteSignatureKey(run, *written, *content);

    return Done::Ok("A signature key was created.", ShowSigkeyFilesAgain);
}

}  // namespace cuxfuncs
