/*
 * Adds administrators and key files to the result line of a run's journal. The public functions
 * feed two paths: certificates are decoded and passed to NoteAdministrator, and key files go
 * through noteKeyFile with the member names that suit their kind. None of them returns a status,
 * so a note that cannot be made does not reach the caller.
 */
#include "cuxfuncs/steps/journalnotes.h"

#include "common/keyfiles.h"
#include "qx40cmds/adminCertificate.h"
#include "sdk/journaling.h"

namespace cuxfuncs {

namespace {

void noteKeyFile(const sdk::CommandRun& run, const char* member, const std::string& file,
                 std::string_view content, const char* description, const char* digest) {
    if (run.journal == nullptr) return;
    auto fields = common::ParseKeyFileFields(content);
    if (!fields) return;
    // `digest` serves both as the key file's member and as the journal's label, while the
    // description is always labelled "description", whichever member it came from.
    run.journal->NoteResult(member, {{"file", file},
                                     {"description", common::FieldOrEmpty(*fields, description)},
                                     {digest, common::FieldOrEmpty(*fields, digest)}});
}

}  // namespace

void NoteAdministratorCertificate(const sdk::CommandRun& run, sdk::ByteView certificate) {
    // Checked here as well as in NoteAdministrator, to spare the decoding when there is no
    // journal.
    if (run.journal == nullptr) return;
    auto cert = qx40cmds::DecodeCertificate(certificate);
    if (!cert) return;
    NoteAdministrator(run, common::TrimBlanks(cert->GetAdminName()), sdk::HexLower(cert->GetSKI()));
}

void NoteAdministrator(const sdk::CommandRun& run, std::string_view name, std::string_view skiHex) {
    if (run.journal == nullptr) return;
    run.journal->NoteResult("administrators", {{"name", name}, {"ski", skiHex}});
}

void NoteSignatureKey(const sdk::CommandRun& run, const std::string& file,
                      std::string_view content) {
    // The key file's description is its "name": the administrator's name.
    noteKeyFile(run, "signature_keys", file, content, "name", "ski");
}

void NoteKeyPart(const sdk::CommandRun& run, const std::string& file, std::string_view content) {
    // For a key part, the file's "desc" is noted as "description" and its "vp" under that same
    // name.
    noteKeyFile(run, "key_parts", file, content, "desc", "vp");
}

}  // namespace cuxfuncs
