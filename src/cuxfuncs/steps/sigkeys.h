// The signature key listing and password check shared by the signature key
// commands and the administration commands.
#pragma once

#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/terminal.h"

namespace cuxfuncs {

// Lists the valid *.sigkey files (KEYNUM, name, start of the identifier),
// rewrites SIGKEYS, says which KEYNUMs are selected, and returns the valid files
// in KEYNUM order (empty when there are none). With `listBadFiles`, each invalid
// file gets a warning. Errors are file-system failures.
[[nodiscard]] sdk::Result<std::vector<std::string>> displaySigkeyFiles(sdk::UI& ui,
                                                                       bool listBadFiles);

// What the listing shows of a key file: its "name", and for a key held on a
// token the token's label after it, "alice (token Admin card)".
std::string SigKeyDescription(const common::KeyFileFields& fields);

// "The available signature keys on this workstation are:" and the listing,
// after a key was added or removed.
[[nodiscard]] sdk::Status ShowSigkeyFilesAgain(sdk::UI& ui);

// Asks for the password of `fn` (shown as KEYNUM `keynum`) and proves that it
// opens the key and that the key matches the stored identifier.
[[nodiscard]] sdk::Status verifySigKeyFile(sdk::PasswordSource& secrets, const std::string& keynum,
                                           const std::string& fn);

}  // namespace cuxfuncs
