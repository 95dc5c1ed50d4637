/*
 * Carries out one administrative request against a domain's state and gives back a return code, an
 * optional reason and output bytes. RunAdminRequest splits on the command number: queries only
 * read, while commands pass the block checks, the signature checks and the imprint mode gate
 * before a handler may touch the domain. A master key moves through three signed steps that share
 * the domain's new register: import fills it, commit marks it, finalize moves it to the current
 * one. The import needs an importer key generated beforehand. The transaction counter advances
 * after a successful command only, so each accepted block uses up one counter value.
 */
#include "lib/module_commands.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <set>

#include "lib/module_crypto.h"
#include "lib/module_der.h"

namespace sim {

namespace {

// Return codes of the module and the reason codes that go with them.
constexpr std::uint32_t kBadDomain = 3;
constexpr std::uint32_t kBadArguments = 7;
constexpr std::uint32_t kInvalidData = 32;
// Has the same number as kInvalidData. The two differ in the answer by the reason code, which a
// missing administrator carries and invalid data does not.
constexpr std::uint32_t kAdminNotFound = 32;
constexpr std::uint32_t kUnexpectedArguments = 33;
constexpr std::uint32_t kNotAllowed = 80;
constexpr std::uint32_t kSinglePartNotAllowed = 81;
constexpr std::uint32_t kNotSupported = 84;
constexpr std::uint32_t kNotFound = 96;
constexpr std::uint32_t kEndOfSecondFormatChain = 60;
constexpr std::uint32_t kCommitMismatch = 101;
constexpr std::uint32_t kVpMismatchReason = 48;
constexpr std::uint32_t kKeyMissing = 102;
constexpr std::uint32_t kBadCounter = 163;
constexpr std::uint32_t kImprintMode = 179;
constexpr std::uint32_t kInvalidSignature = 192;
constexpr std::uint32_t kMalformedSignature = 193;
constexpr std::uint32_t kTooFewSignatures = 208;
constexpr std::uint32_t kInconsistent = 209;
constexpr std::uint32_t kAlreadyInstalled = 256;
constexpr std::uint32_t kAlreadyInstalledReason = 38;
constexpr std::uint32_t kUnknownSigner = 257;
constexpr std::uint32_t kAdminsFull = 261;
constexpr std::uint32_t kAdminsFullReason = 39;

// Reason codes that accompany kInconsistent when a threshold would be zero or could not be met by
// the installed administrators.
constexpr std::uint32_t kSigThrTooHigh = 57;
constexpr std::uint32_t kRevThrTooHigh = 58;
constexpr std::uint32_t kBelowThreshold = 66;
constexpr std::uint32_t kSigThrZero = 76;
constexpr std::uint32_t kRevThrZero = 77;

// Attribute indexes this file gives a meaning to. setAttributes stores indexes 3 to 5 as well,
// without looking at their values.
constexpr std::uint32_t kAttrSignatureThreshold = 1;
constexpr std::uint32_t kAttrRevocationThreshold = 2;

// Leaves `changed` false, so a handler must return this before it has modified the domain.
CommandAnswer refuse(std::uint32_t rc, std::optional<std::uint32_t> reason = std::nullopt) {
    return CommandAnswer{rc, reason, {}, false};
}

// Sets `changed`, which marks the state as modified; queries build their successful answer by hand
// because they must leave it false.
CommandAnswer done(sdk::Bytes output = {}) {
    return CommandAnswer{0, std::nullopt, std::move(output), true};
}

// An attribute that is not in the list reads as 0. For the signature threshold that means imprint
// mode, the same as a stored 0.
std::uint32_t attribute(const DomainState& d, std::uint32_t index) {
    for (const AttributeEntry& a : d.attributes) {
        if (a.index == index) return a.value;
    }
    return 0;
}

// Overwrites in place, so an index occurs once and keeps its position in the list the attribute
// query reports; an index not yet there is appended.
void setAttribute(DomainState& d, std::uint32_t index, std::uint32_t value) {
    for (AttributeEntry& a : d.attributes) {
        if (a.index == index) {
            a.value = value;
            return;
        }
    }
    d.attributes.push_back({index, value});
}

// Reads big-endian, so 00 00 01 00 gives 256. The caller must make sure that at least four bytes
// are there, as nothing is checked here.
std::uint32_t readU32(sdk::ByteView b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// Compares lengths as well as bytes, so a shortened identifier does not match. The result points
// into the domain's own list and must not be used after an administrator is added or removed.
const Administrator* findAdmin(const DomainState& d, sdk::ByteView ski) {
    for (const Administrator& a : d.administrators) {
        if (std::equal(a.ski.begin(), a.ski.end(), ski.begin(), ski.end())) return &a;
    }
    return nullptr;
}

// Checks the SignerInfos over `signedBytes`: every one must be well formed,
// name an installed administrator and verify; `required` distinct
// administrators must have signed.
std::optional<CommandAnswer> checkSignatures(const DomainState& d, sdk::ByteView signerInfos,
                                             sdk::ByteView signedBytes, std::size_t required) {
    // Parsing comes before counting, so even a command that requires no signature is refused if
    // the SignerInfos it brings are malformed, unknown or wrong.
    auto signers = ParseSignerInfos(signerInfos);
    if (!signers) return refuse(kMalformedSignature);
    // A set of key identifiers, so that one administrator signing twice counts once: two
    // SignerInfos from A and one from B give 2, which is too few for a threshold of 3.
    std::set<sdk::Bytes> valid;
    for (const SignerInfoFields& s : *signers) {
        const Administrator* admin = findAdmin(d, s.ski);
        if (!admin) return refuse(kUnknownSigner);
        if (!VerifyAdminSignature(admin->certificate, s, signedBytes)) {
            return refuse(kInvalidSignature);
        }
        valid.insert(s.ski);
    }
    if (valid.size() < required) return refuse(kTooFewSignatures);
    return std::nullopt;
}

// The identifiers and the counter of a signed block must be the module's own,
// the counter advanced by one: an older or replayed block is refused.
std::optional<CommandAnswer> checkSignedBlock(const ModuleState& m, const DomainState& d,
                                              const std::vector<sdk::Bytes>& block) {
    if (block[1] != d.domainId) return refuse(kBadDomain);
    if (block[2] != m.moduleId) return refuse(kBadArguments);
    if (block[3] != NextCounter(d.transactionCounter)) return refuse(kBadCounter);
    return std::nullopt;
}

// How many administrators must sign. Most commands need the signature
// threshold; removal needs the revocation threshold; the master key steps,
// the importer key and zeroize need one administrator whatever the threshold.
std::size_t requiredSignatures(const DomainState& d, std::uint32_t command) {
    const std::uint32_t sigThr = attribute(d, kAttrSignatureThreshold);
    switch (command) {
        case XCP_ADM_DOM_ADMIN_LOGOUT:
            // Falls to 0 along with the signature threshold after a zeroize, so removal then needs
            // no signature either.
            return attribute(d, kAttrRevocationThreshold);
        case XCP_ADM_DOM_ZEROIZE:
        case XCP_ADM_FINALIZE_WK:
        case XCP_ADM_CLEAR_WK:
        case XCP_ADM_CLEAR_NEXT_WK:
        case XCP_ADM_GEN_IMPORTER:
            // Gives 1 for a threshold of 3 but stays 0 for a threshold of 0, because imprint mode
            // has no administrator who must sign. Commit is not among these cases and takes the
            // full signature threshold.
            return std::min<std::uint32_t>(sigThr, 1);
        case XCP_ADM_IMPORT_WK:
            return 0;  // the carried key parts are signed, the carrier is not
        default:
            return sigThr;
    }
}

// Commands that handle master keys or control points wait until a signature threshold is set.
// Adding and removing administrators, setting attributes and zeroize stay possible, since the
// first two of these and the attributes are how a domain leaves imprint mode.
bool refusedInImprintMode(std::uint32_t command) {
    switch (command) {
        case XCP_ADM_GEN_IMPORTER:
        case XCP_ADM_IMPORT_WK:
        case XCP_ADM_COMMIT_WK:
        case XCP_ADM_FINALIZE_WK:
        case XCP_ADM_CLEAR_WK:
        case XCP_ADM_CLEAR_NEXT_WK:
        case XCP_ADM_DOM_CONTROLPOINT_ADD:
            return true;
        default:
            return false;
    }
}

// ---- queries ----

sdk::Bytes attributesOutput(const DomainState& d) {
    sdk::Bytes out;
    for (const AttributeEntry& a : d.attributes) {
        for (const std::uint32_t v : {a.index, a.value}) {
            const sdk::Bytes b = U32Bytes(v);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    return out;
}

CommandAnswer query(const ModuleState& m, const DomainState& d, const AdminRequest& req,
                    const std::vector<sdk::Bytes>* chain) {
    const sdk::Bytes& input = req.block[4];
    const bool deviceCert = req.command == XCP_ADMQ_DEVICE_CERT;
    // A device certificate belongs to the whole module, so its query names no domain and carries
    // eight zero bytes. The others carry the domain index followed by four zero bytes, not the
    // domain identifier a command has.
    sdk::Bytes expectedDomain = deviceCert ? sdk::Bytes(8, 0) : U32Bytes(d.index);
    if (!deviceCert) expectedDomain.insert(expectedDomain.end(), 4, 0);
    if (req.block[1] != expectedDomain) return refuse(kBadDomain);
    // Queries are unsigned and uncounted: the module identifier, the counter and the SignerInfos
    // must all be empty, not merely ignored.
    if (!req.block[2].empty() || !req.block[3].empty() || !req.signerInfos.empty()) {
        return refuse(kBadArguments);
    }
    switch (req.command) {
        case XCP_ADMQ_DOM_ATTRS:
            if (!input.empty()) return refuse(kUnexpectedArguments);
            return CommandAnswer{0, std::nullopt, attributesOutput(d), false};
        case XCP_ADMQ_DOM_CTRLPOINTS:
            if (!input.empty()) return refuse(kUnexpectedArguments);
            return CommandAnswer{0, std::nullopt, d.controlPoints, false};
        case XCP_ADMQ_DOMADMIN: {
            // One query number serves two questions. Empty input lists the key identifiers back to
            // back, and a 32-byte identifier asks for that administrator's certificate.
            if (input.empty()) {
                sdk::Bytes out;
                for (const Administrator& a : d.administrators) {
                    out.insert(out.end(), a.ski.begin(), a.ski.end());
                }
                return CommandAnswer{0, std::nullopt, out, false};
            }
            const Administrator* admin = input.size() == 32 ? findAdmin(d, input) : nullptr;
            if (!admin) return refuse(kAdminNotFound, kAdminNotFound);
            return CommandAnswer{0, std::nullopt, admin->certificate, false};
        }
        case XCP_ADMQ_DEVICE_CERT: {
            if (input.size() != 4) return refuse(kBadArguments);
            // A replacement chain changes which certificates are served and where the walk ends,
            // but the refusal at its end still follows the module's own format.
            const std::vector<sdk::Bytes>& certs = chain ? *chain : m.oaChain;
            const std::uint32_t index = readU32(input);
            // Indexes start at 0, so with three certificates 0 to 2 are answered and 3 gets the
            // refusal. A reader finds the length of the chain this way.
            if (index >= certs.size()) {
                // Past the last certificate: the refusal that ends a chain walk.
                if (m.oaFormat == 2) return refuse(kNotFound, kEndOfSecondFormatChain);
                return refuse(kNotFound);
            }
            return CommandAnswer{0, std::nullopt, certs[index], false};
        }
        default:
            return refuse(kNotSupported);
    }
}

// ---- commands ----

CommandAnswer addAdministrator(DomainState& d, const sdk::Bytes& cert) {
    // The identifier comes from the certificate's key and must agree with the one the certificate
    // states, so it is fit to look the administrator up by later.
    auto ski = AdminCertificateSKI(cert);
    if (!ski) return refuse(kInvalidData);
    // Checked before the limit, so adding an installed administrator to a full list answers 256
    // rather than 261.
    if (findAdmin(d, *ski)) return refuse(kAlreadyInstalled, kAlreadyInstalledReason);
    if (d.administrators.size() >= d.maxAdministrators) {
        return refuse(kAdminsFull, kAdminsFullReason);
    }
    d.administrators.push_back({*ski, cert});
    return done();
}

CommandAnswer removeAdministrator(DomainState& d, const sdk::Bytes& ski) {
    const Administrator* admin = ski.size() == 32 ? findAdmin(d, ski) : nullptr;
    if (!admin) return refuse(kAdminNotFound, kAdminNotFound);
    // Cannot wrap below zero, because the administrator was just found and the list therefore has
    // at least one entry.
    const std::size_t left = d.administrators.size() - 1;
    // Both thresholds must still be reachable by those who remain. With three administrators and
    // thresholds 2 and 3, removal leaves 2, which is below 3, and is refused; otherwise no later
    // removal could gather its signatures.
    if (left < attribute(d, kAttrSignatureThreshold) ||
        left < attribute(d, kAttrRevocationThreshold)) {
        return refuse(kInconsistent, kBelowThreshold);
    }
    std::erase_if(d.administrators, [&](const Administrator& a) { return a.ski == ski; });
    return done();
}

CommandAnswer setAttributes(DomainState& d, const sdk::Bytes& input) {
    if (input.empty() || input.size() % 8 != 0) return refuse(kBadArguments);
    // Changes collect in a copy, so that a bad pair late in the input leaves the earlier pairs
    // without effect on the domain.
    DomainState next = d;
    const std::size_t admins = d.administrators.size();
    // Input is pairs of a four-byte index and a four-byte value. With two administrators, 00000001
    // 00000002 00000002 00000001 sets the signature threshold to 2 and the revocation threshold to
    // 1. If an index is repeated, the last value stays.
    for (std::size_t i = 0; i < input.size(); i += 8) {
        const std::uint32_t index = readU32(sdk::ByteView(input).subspan(i));
        const std::uint32_t value = readU32(sdk::ByteView(input).subspan(i + 4));
        if (index < 1 || index > 5) return refuse(kInconsistent);
        if (index == kAttrSignatureThreshold) {
            if (value == 0) return refuse(kInconsistent, kSigThrZero);
            // The number of administrators is the upper limit, so a domain without any cannot
            // leave imprint mode: 0 is refused as zero and 1 as too high.
            if (value > admins) return refuse(kInconsistent, kSigThrTooHigh);
        }
        if (index == kAttrRevocationThreshold) {
            if (value == 0) return refuse(kInconsistent, kRevThrZero);
            if (value > admins) return refuse(kInconsistent, kRevThrTooHigh);
        }
        setAttribute(next, index, value);
    }
    d.attributes = next.attributes;
    return done();
}

CommandAnswer addControlPoints(DomainState& d, const sdk::Bytes& input) {
    if (input.empty()) return refuse(kBadArguments);
    // Grows the bit string with zero bytes when the input is longer. It never shrinks, and a
    // shorter input leaves the bytes beyond its end as they were.
    if (d.controlPoints.size() < input.size()) d.controlPoints.resize(input.size(), 0);
    // Combining by OR makes this command add only: 0x80 stored and 0x01 given become 0x81, and a
    // zero bit in the input clears nothing.
    for (std::size_t i = 0; i < input.size(); ++i) d.controlPoints[i] |= input[i];
    return done();
}

// Dropping both thresholds to 0 puts the domain back in imprint mode. The transaction counter is
// not reset but advances as after other successful commands, so numbering continues across a
// zeroize.
CommandAnswer zeroize(DomainState& d) {
    d.administrators.clear();
    setAttribute(d, kAttrSignatureThreshold, 0);
    setAttribute(d, kAttrRevocationThreshold, 0);
    d.currentRegister = MasterKeyRegister{};
    d.newRegister = MasterKeyRegister{};
    d.importerKeyDer.clear();
    return done();
}

// The size test must come first, because the comparison reads input.size() bytes from both
// buffers. CRYPTO_memcmp takes the same time wherever the bytes differ.
bool vpMatches(const MasterKeyRegister& r, const sdk::Bytes& input) {
    return input.size() == r.vp.size() &&
           CRYPTO_memcmp(input.data(), r.vp.data(), input.size()) == 0;
}

// The signers confirm which key they mean by giving its verification pattern. A register that is
// already committed accepts the same pattern again and stays committed.
CommandAnswer commit(DomainState& d, const sdk::Bytes& input) {
    if (d.newRegister.status == kRegisterEmpty) return refuse(kKeyMissing);
    if (!vpMatches(d.newRegister, input)) return refuse(kCommitMismatch, kVpMismatchReason);
    d.newRegister.status = kNewFullCommitted;
    return done();
}

CommandAnswer finalize(DomainState& d, const sdk::Bytes& input) {
    // An uncommitted key is refused just like a missing one, so finalize cannot skip the commit
    // step.
    if (d.newRegister.status != kNewFullCommitted) return refuse(kKeyMissing);
    if (!vpMatches(d.newRegister, input)) return refuse(kCommitMismatch, kVpMismatchReason);
    // The pattern is copied before the new register is emptied below; in the opposite order the
    // current register would receive an empty one. Whatever the current register held is replaced.
    d.currentRegister = MasterKeyRegister{kCurrentValid, d.newRegister.vp};
    d.newRegister = MasterKeyRegister{};
    return done();
}

CommandAnswer generateImporter(DomainState& d, const sdk::Bytes& input) {
    // The input has to be exactly four zero bytes; empty input is refused too.
    if (input != sdk::Bytes(4, 0)) return refuse(kBadArguments);
    auto key = GenerateImporterKey();
    if (!key) return refuse(kKeyMissing);
    // The public half is derived before anything is stored, so a failure here keeps the previous
    // importer key usable.
    auto pub = ImporterPublicKey(*key);
    if (!pub) return refuse(kKeyMissing);
    // Replaces any earlier importer key. Key parts encrypted for that one no longer match by key
    // identifier and importKey refuses them.
    d.importerKeyDer = std::move(*key);
    return done(pub->publicKeyInfo);
}

// The carrier's input is the signed request of each key part, one after the
// other. Each part is checked like a command of its own (the same identifiers
// and counter as the carrier, which were checked against the module's own, and
// an installed administrator's signature), must be encrypted under the one
// importer key of this load, and is then decrypted with it; the parts are
// combined by XOR. The carrier is not signed, so whoever passes it on may
// choose which of the signed parts it holds: a part held twice would cancel
// itself out of the key, and a careful module refuses the carrier (unless
// `combineRepeatedParts`, a careless one's way).
CommandAnswer importKey(const ModuleState& m, DomainState& d, const AdminRequest& carrier,
                        bool combineRepeatedParts) {
    if (d.importerKeyDer.empty()) return refuse(kKeyMissing);
    auto importer = ImporterPublicKey(d.importerKeyDer);
    if (!importer) return refuse(kKeyMissing);
    sdk::SecureBytes key;
    std::size_t parts = 0;
    // Each part's signed block, which holds its encrypted part: the same block
    // twice is one part sent twice, whatever SignerInfo comes with it.
    std::set<sdk::Bytes> seen;
    DerReader all{carrier.block[4]};
    while (!all.done()) {
        auto element = all.next();
        if (!element) return refuse(kBadArguments);
        // A part has the four fields of a full request: function id, domain index, signed block
        // and SignerInfos. The indexes 0 to 3 below refer to these.
        auto req = DecodeRecord(element->whole, 4);
        if (!req || (*req)[0] != U32Bytes(FNID_ADMIN)) return refuse(kBadArguments);
        if ((*req)[1] != U32Bytes(d.index)) return refuse(kBadDomain);
        auto block = DecodeRecord((*req)[2], 5);
        if (!block || (*block)[0] != U32Bytes(XCP_ADM_IMPORT_WK)) return refuse(kBadArguments);
        // All parts carry the same counter value, the stored one plus one, because the counter
        // moves only once the whole load has succeeded.
        if (auto bad = checkSignedBlock(m, d, *block)) return *bad;
        // One signature per part is enough whatever the threshold. As the carrier itself needs
        // none, this is where an import is authorised.
        const std::size_t needed =
            std::min<std::uint32_t>(attribute(d, kAttrSignatureThreshold), 1);
        if (auto bad = checkSignatures(d, (*req)[3], (*req)[2], needed)) return *bad;
        // Recorded after the signature check and before decryption. Where repeats are combined,
        // the second copy also counts as a part.
        if (!seen.insert((*req)[2]).second && !combineRepeatedParts) return refuse(kInconsistent);
        auto info = ParseRecipientInfo2048((*block)[4]);
        if (!info) return refuse(kInvalidData);
        // Compared before decrypting, so a part made for another importer key is refused by its
        // identifier instead of by a failed decryption.
        if (info->ski != importer->ski) return refuse(kInvalidData);
        auto part = ImporterDecrypt(d.importerKeyDer, info->encryptedKey);
        if (!part || part->size() != 32) return refuse(kInvalidData);
        // Starting from zeros lets the first part go through the same XOR as the rest: 00 ^ 5A ^
        // 0F gives 55.
        if (key.empty()) key.assign(32, 0);
        for (std::size_t i = 0; i < 32; ++i) key[i] ^= (*part)[i];
        ++parts;
    }
    // An empty carrier and a single part get different codes. At least two parts are required, so
    // that no one part is the whole key.
    if (parts == 0) return refuse(kUnexpectedArguments);
    if (parts == 1) return refuse(kNotAllowed, kSinglePartNotAllowed);
    // The register keeps only the verification pattern: SHA-256 over 01 || key.
    sdk::SecureBytes vpInput{0x01};
    vpInput.insert(vpInput.end(), key.begin(), key.end());
    // The register is written only here, after all parts passed, so a refused load leaves its
    // earlier content alone. A successful one replaces that content even if it was committed, and
    // the new key has to be committed afresh.
    d.newRegister = MasterKeyRegister{kNewFullUncommitted, Sha256(vpInput)};
    return done();
}

CommandAnswer command(ModuleState& m, DomainState& d, const AdminRequest& req,
                      bool combineRepeatedParts) {
    // Identifiers and counter come first, then signatures, then imprint mode, and only then the
    // handler. A command number without a handler also goes through these checks before it is
    // refused as unsupported.
    if (auto bad = checkSignedBlock(m, d, req.block)) return *bad;
    if (auto bad =
            checkSignatures(d, req.signerInfos, req.blockDer, requiredSignatures(d, req.command))) {
        return *bad;
    }
    if (attribute(d, kAttrSignatureThreshold) == 0 && refusedInImprintMode(req.command)) {
        return refuse(kImprintMode);
    }
    const sdk::Bytes& input = req.block[4];
    switch (req.command) {
        case XCP_ADM_DOM_ADMIN_LOGIN:
            return addAdministrator(d, input);
        case XCP_ADM_DOM_ADMIN_LOGOUT:
            return removeAdministrator(d, input);
        case XCP_ADM_DOM_SET_ATTR:
            return setAttributes(d, input);
        case XCP_ADM_DOM_CONTROLPOINT_ADD:
            return addControlPoints(d, input);
        case XCP_ADM_DOM_ZEROIZE:
            if (!input.empty()) return refuse(kUnexpectedArguments);
            return zeroize(d);
        case XCP_ADM_CLEAR_WK:
            if (!input.empty()) return refuse(kUnexpectedArguments);
            d.currentRegister = MasterKeyRegister{};
            return done();
        case XCP_ADM_CLEAR_NEXT_WK:
            if (!input.empty()) return refuse(kUnexpectedArguments);
            d.newRegister = MasterKeyRegister{};
            return done();
        case XCP_ADM_COMMIT_WK:
            return commit(d, input);
        case XCP_ADM_FINALIZE_WK:
            return finalize(d, input);
        case XCP_ADM_GEN_IMPORTER:
            return generateImporter(d, input);
        case XCP_ADM_IMPORT_WK:
            return importKey(m, d, req, combineRepeatedParts);
        default:
            return refuse(kNotSupported);
    }
}

}  // namespace

// Sees only the command number, so listing administrators and fetching one of them share a name
// here.
std::string CommandKind(std::uint32_t cmd) {
    switch (cmd) {
        case XCP_ADMQ_DOM_ATTRS:
            return "query:attributes";
        case XCP_ADMQ_DOMADMIN:
            return "query:admins";
        case XCP_ADMQ_DOM_CTRLPOINTS:
            return "query:control-points";
        case XCP_ADMQ_DEVICE_CERT:
            return "query:device-cert";
        case XCP_ADM_DOM_ADMIN_LOGIN:
            return "command:admin-add";
        case XCP_ADM_DOM_ADMIN_LOGOUT:
            return "command:admin-remove";
        case XCP_ADM_DOM_SET_ATTR:
            return "command:set-attributes";
        case XCP_ADM_DOM_CONTROLPOINT_ADD:
            return "command:control-point-add";
        case XCP_ADM_DOM_ZEROIZE:
            return "command:zeroize";
        case XCP_ADM_CLEAR_WK:
            return "command:clear-current";
        case XCP_ADM_CLEAR_NEXT_WK:
            return "command:clear-new";
        case XCP_ADM_COMMIT_WK:
            return "command:commit";
        case XCP_ADM_FINALIZE_WK:
            return "command:finalize";
        case XCP_ADM_GEN_IMPORTER:
            return "command:gen-importer";
        case XCP_ADM_IMPORT_WK:
            return "command:import";
        default:
            return "unknown";
    }
}

CommandAnswer RunAdminRequest(ModuleState& module, DomainState& domain, const AdminRequest& req,
                              const std::vector<sdk::Bytes>* chain, bool combineRepeatedParts) {
    // Queries are numbered from 0x00010000 and change nothing.
    if (req.command >= 0x00010000) return query(module, domain, req, chain);
    CommandAnswer answer = command(module, domain, req, combineRepeatedParts);
    // A refused command leaves the counter alone, so the next attempt must use the same value
    // again. An import advances it once, however many parts it carried.
    if (answer.returnCode == 0) domain.transactionCounter = NextCounter(domain.transactionCounter);
    return answer;
}

// The 80 bytes are 4 for the index, 32 for each of the two verification patterns, 4 for the flags
// and 8 zeros. The sum relies on both registers holding a 32-byte pattern, even when empty.
sdk::Bytes DomainInfoPayload(const DomainState& d) {
    sdk::Bytes out = U32Bytes(d.index);
    out.insert(out.end(), d.currentRegister.vp.begin(), d.currentRegister.vp.end());
    out.insert(out.end(), d.newRegister.vp.begin(), d.newRegister.vp.end());
    // Bit 01 (domain active) is always set, so that a reader must pick its bits.
    std::uint8_t flags = 0x01;
    if (d.currentRegister.status == kCurrentValid) flags |= 0x02;
    if (d.newRegister.status == kNewFullUncommitted) flags |= 0x04;
    // A committed key sets the bit for a filled new register as well as its own. With a valid
    // current key the flags become 01 | 02 | 04 | 08 = 0F.
    if (d.newRegister.status == kNewFullCommitted) flags |= 0x04 | 0x08;
    out.insert(out.end(), {0x00, 0x00, 0x00, flags});
    out.insert(out.end(), 8, 0);
    return out;
}

sdk::Bytes NextCounter(const sdk::Bytes& counter) {
    sdk::Bytes next = counter;
    // Adds one from the last byte towards the first and goes on only while a byte wraps to 0: 00
    // FF becomes 01 00, and FF FF becomes 00 00. An empty counter stays empty.
    for (auto it = next.rbegin(); it != next.rend(); ++it) {
        if (++*it != 0) break;
    }
    return next;
}

}  // namespace sim
