// What a command made or sent, named in its journal's result line for the
// witnesses (common/journal.h: "administrators", "signature_keys",
// "key_parts"). Nothing noted is secret. A run without a journal notes nothing.
#pragma once

#include <string>
#include <string_view>

#include "sdk/bytes.h"
#include "sdk/run.h"

namespace cuxfuncs {

// The administrator of this DER certificate, as cryptounit-admin-add sends it:
// its name and the SKI the module will list it under. A certificate that does
// not read back is noted with neither (the command fails on it anyway).
void NoteAdministratorCertificate(const sdk::CommandRun& run, sdk::ByteView certificate);
// An administrator as the unit lists it, before cryptounit-admin-rm removes it.
void NoteAdministrator(const sdk::CommandRun& run, std::string_view name, std::string_view skiHex);
// A key file just written: a signature key (its description and SKI) or a
// master key part (its description and verification pattern), read from the
// file's `content`.
void NoteSignatureKey(const sdk::CommandRun& run, const std::string& file,
                      std::string_view content);
void NoteKeyPart(const sdk::CommandRun& run, const std::string& file, std::string_view content);

}  // namespace cuxfuncs
