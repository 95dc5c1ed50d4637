// mk-add: creates a master key part, random or typed, and saves it under a
// password.
#include <openssl/rand.h>

#include <string>

#include "common/keyfiles.h"
#include "common/mkpartfile.h"
#include "common/workstation.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/journalnotes.h"
#include "cuxfuncs/steps/mkparts.h"
#include "cuxfuncs/steps/prompts.h"
#include "sdk/ossl.h"
#include "sdk/plugin.h"

namespace cuxfuncs {

namespace {

// Counted in bytes by std::string::size(), so in UTF-8 text 15 two-byte letters already fill the
// limit.
constexpr std::size_t kMaxDescBytes = 30;

sdk::Result<sdk::SecureBytes> randomKeyPart() {
    sdk::SecureBytes part(common::kMkPartBytes);
    // RAND_priv_bytes reports success only with 1; 0 and -1 are both failures, and the buffer must
    // not be used as a key part then.
    if (RAND_priv_bytes(part.data(), static_cast<int>(part.size())) != 1) {
        return sdk::OpensslError("Could not draw a random key part.");
    }
    return part;
}

// Asks again until the text fits: 30 bytes pass, 31 do not. The only other way out is an answer
// that cannot be read, which ends the command.
sdk::Result<std::string> askDescription(sdk::UI& ui) {
    for (;;) {
        auto desc = Ask(ui, "Enter a description for the key part:\n");
        if (!desc) return desc.error();
        // An empty description is accepted.
        if (desc->size() <= kMaxDescBytes) return desc;
        ui.Say("Key part descriptions are limited to 30 characters.\n");
    }
}

}  // namespace

sdk::Result<Done> Mkadd(const sdk::CommandRun& run, sdk::UI& ui, sdk::PasswordSource& secrets,
                        const Args& args) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    // The size test comes first so that args[1] is not read when no argument was given.
    if (args.size() != 2 || (args[1] != "--random" && args[1] != "--value")) {
        sdk::PrintUsage(ui, "mk-add");
        return Done::Usage();
    }
    sdk::SecureBytes part;
    if (args[1] == "--value") {
        auto value = secrets.Ask("Enter the key part value:\n");
        if (!value) return value.error();
        // Two hexadecimal digits make one byte, so the 64 characters asked for decode to a 32-byte
        // part.
        if (!common::DecodeSecretHex(value->view(), common::kMkPartBytes, part)) {
            return Done::Said(
                "Invalid key part.  The key part must be entered as 64 hexadecimal characters.");
        }
    } else {
        auto drawn = randomKeyPart();
        if (!drawn) return drawn.error();
        // Moved into the same variable the typed value fills, so the steps below do not depend on
        // where the part came from.
        part = std::move(*drawn);
    }
    auto desc = askDescription(ui);
    if (!desc) return desc.error();
    auto password = AskNewPassword(ui, secrets, "Enter a password to protect the key part:\n");
    if (!password) return password.error();
    auto content = common::NewMkPartFile(*desc, part, *password);
    if (!content) return content.error();
    // Description, password and file content are all ready by now, so a failure in any of those
    // steps leaves no key file behind.
    auto written = common::WriteNewKeyFile(common::kMkPartSuffix, *content);
    if (!written) return written.error();
    NoteKeyPart(run, *written, *content);

    return Done::Ok("A key part was created.", ShowMKFilesAgain);
}

}  // namespace cuxfuncs
