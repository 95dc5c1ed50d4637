/*
 * Imports a master key in parts into a crypto unit, with the parts encrypted under an RSA key that
 * the module generates for the purpose. ImportWK first has the importer key made and reads it from
 * the answer, then queries the unit for its identifiers and counter. It encrypts and signs one
 * request per key part, joins them as the input of an unsigned carrier block and sends that in a
 * single exchange. The importer key's SHA-256 identifier ties the steps together: it is computed
 * when the key is read and travels with the encrypted parts to say which key they are for.
 */
#include "qx40cmds/importWK.h"

#include <openssl/rsa.h>

#include "common/asn1.h"
#include "common/digests.h"
#include "common/fingerprints.h"
#include "common/keyfiles.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "qx40cmds/queryExchange.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signedCommand.h"
#include "qx40cmds/signerInfo.h"

namespace qx40cmds {

namespace {

constexpr std::size_t kSKILength = 32;
constexpr std::uint8_t kRecipientInfoVersion = 2;
constexpr std::uint8_t kBitStringTag = sdk::ASN1_BIT_STRING_TAG;
constexpr std::uint8_t kIntegerTag = sdk::ASN1_INTEGER_TAG;
constexpr std::uint8_t kOidTag = sdk::ASN1_OID_TAG;
constexpr std::uint8_t kSequenceTag = sdk::ASN1_SEQUENCE_TAG;

// Shared opening for structural faults, both around the key and inside it, so the user sees which
// answer was at fault whichever reader found it.
sdk::Error malformed(const std::string& why) {
    return sdk::Error("The importer key in the crypto module's answer is malformed: " + why);
}

// The texts for the structure around the key. The RSA key inside its BIT
// STRING is read with the building blocks' texts, behind the same opening.
sdk::Error importerKeyError(sdk::DerFault fault, std::string_view what) {
    const std::string w(what);
    switch (fault) {
        case sdk::DerFault::Missing:
        case sdk::DerFault::WrongTag:
            return malformed("expected " + w + ".");
        case sdk::DerFault::NoLength:
            return malformed("the " + w + " has no length.");
        case sdk::DerFault::Indefinite:
        case sdk::DerFault::LengthTooLong:
            return malformed("the length of the " + w + " is not supported.");
        case sdk::DerFault::LengthCut:
            return malformed("the length of the " + w + " is cut short.");
        case sdk::DerFault::Overrun:
        case sdk::DerFault::NoEndMarker:
            return malformed("the " + w + " is longer than the answer.");
        // Leaves the switch for the return behind it, which also gives the function a result on
        // its last path.
        case sdk::DerFault::Trailing:
            break;
    }
    return malformed("the " + w + " holds data after its last element.");
}

// Takes the same arguments as importerKeyError, so that a DerReader can be given either one as its
// source of error texts.
sdk::Error rsaKeyError(sdk::DerFault fault, std::string_view what) {
    return malformed(common::Asn1Error(fault, what).text());
}

// INTEGER content as an unsigned number: the sign byte of a positive value goes.
sdk::Bytes unsignedValue(sdk::ByteView v) {
    // DER puts a 00 in front of a positive number whose top bit is set: content 00 C5 is stored as
    // C5. CheckImporterKey2048 relies on this when it counts the modulus bytes.
    return sdk::ToBytes(sdk::WithoutLeadingZeros(v));
}

sdk::Result<sdk::EvpPkeyPtr> rsaPublicKey(const sdk::Bytes& modulus, const sdk::Bytes& exponent) {
    return common::RSAPublicKey(modulus, exponent,
                                "The importer key in the crypto module's answer is not usable.");
}

// The part encrypted for this unit's importer: the clear part is the one the
// run keeps, in its container that wipes itself when the run ends.
sdk::Result<sdk::Bytes> encryptedPart(sdk::PasswordSource& secrets, const common::KeyPartFile& part,
                                      const ImporterKey& importer) {
    auto clear = common::UnsealKeyPart(secrets, part);
    if (!clear) return clear.error();
    // The first star opens the Result and the second the container behind it, so the clear part is
    // passed by reference and not copied here.
    return EncryptForImporter(importer, **clear);
}

// The encoded AdminReq that carries one part to the unit of `latest`: an
// import block with the identifiers and next counter of `latest`, its
// RecipientInfo holding the part encrypted under `importer`, signed by
// `skfiles`.
sdk::Result<sdk::Bytes> keyPartAdminReq(sdk::PasswordSource& secrets, sdk::RunJournal* journal,
                                        const common::KeyPartFile& part,
                                        const ImporterKey& importer, const AdminRspBlk& latest,
                                        const std::vector<std::string>& skfiles) {
    auto encrypted = encryptedPart(secrets, part, importer);
    if (!encrypted) return encrypted.error();

    RecipientInfo2048 keyInfo;
    keyInfo.Initialize(importer.SKI, *encrypted);
    // An empty block is completed just to obtain the identifiers and the next counter; the rest of
    // it is not used. If `latest` shows counter 41, the part carries 42, and ImportWK derives the
    // same 42 for the carrier.
    const AdminBlk ids = CompleteAdminBlk(latest, {});
    auto block = ImportWKRequest(ids.DomainID, ids.ModuleID, ids.TransactionCounter, keyInfo);
    if (!block) return block.error();
    // The signature covers the encoded block, so the encrypted part, the identifiers and the
    // counter must all be in place before this call.
    return SignedAdminReq(secrets, journal, latest, Encode(*block), skfiles);
}

// How the journal names each part in place of its encryption: its KEYNUM and
// what its file says of it (description and verification pattern), nothing
// sealed.
sdk::Result<std::vector<KeyPartLabel>> partLabels(const std::vector<common::KeyPartFile>& parts) {
    // Labels are added in the order of `parts`, the same order in which ImportWK joins the
    // requests, so the two lists correspond by position.
    std::vector<KeyPartLabel> labels;
    for (const common::KeyPartFile& part : parts) {
        auto fields = common::ReadKeyFileFields(part.fileName);
        if (!fields) return fields.error();
        labels.push_back({part.keynum, common::FieldOrEmpty(*fields, "desc"),
                          common::FieldOrEmpty(*fields, "vp")});
    }
    return labels;
}

}  // namespace

sdk::Status ImportWK(const sdk::CommandRun& run, sdk::PasswordSource& secrets,
                     const common::DomainEntry& de, const std::vector<common::KeyPartFile>& parts,
                     const std::vector<std::string>& skfiles) {
    // This is a signed command with a transaction counter of its own, so it has to be finished
    // before the query below reads the counter that the import builds on.
    auto importerRequest =
        CreateSignedHTPRequest(run, secrets, de, GenerateImporterKey2048Request(), skfiles);
    if (!importerRequest) return importerRequest.error();
    auto importerAnswer = ExchangeAdmin(run, de, *importerRequest);
    if (!importerAnswer) return importerAnswer.error();
    // The key is read and checked before a part is unsealed, so an unusable importer key ends the
    // import with the parts still sealed.
    auto importer = GenerateImporterKey2048Response(*importerAnswer);
    if (!importer) return importer.error();

    // One query for the whole import: the carrier and every part it holds
    // name the same identifiers and the same next counter.
    auto latest = QueryDomainAttributes(run, de);
    if (!latest) return latest.error();
    sdk::Bytes adminRequests;
    for (const common::KeyPartFile& part : parts) {
        // Stops at the first part that fails. Nothing of the import has been sent by then, so the
        // unit never receives only some of the parts.
        auto req = keyPartAdminReq(secrets, run.journal, part, *importer, latest->Block, skfiles);
        if (!req) return req.error();
        // The encoded requests are laid end to end with no count or separator added: two parts
        // give the first request's bytes followed directly by the second's.
        adminRequests.insert(adminRequests.end(), req->begin(), req->end());
    }

    const AdminBlk ids = CompleteAdminBlk(latest->Block, {});
    const AdminBlk importBlock =
        BigImportWKRequest(ids.DomainID, ids.ModuleID, ids.TransactionCounter, adminRequests);
    // The carrier itself is not signed: each part inside it is.
    auto carrier = SignedAdminReq(secrets, run.journal, latest->Block, Encode(importBlock), {});
    if (!carrier) return carrier.error();
    auto at = IndicesOf(de);
    if (!at) return at.error();
    // Read before the exchange, so a key file whose fields cannot be read stops the import while
    // nothing of it has gone out.
    auto labels = partLabels(parts);
    if (!labels) return labels.error();
    auto answer = ExchangeImport(
        run, de, NewXPNUMRequest(at->cryptoModuleIndex, at->domainIndex, *carrier), *labels);
    if (!answer) return answer.error();
    return {};
}

// The identifiers and the counter stay empty here, because they depend on the unit and its current
// state, while this block is the same for all units.
AdminBlk GenerateImporterKey2048Request() {
    AdminBlk block;
    block.CmdID = IdBytes(XCP_ADM_GEN_IMPORTER);
    block.CmdInput = sdk::Bytes(4, 0x00);
    return block;
}

// The expected layout is a SEQUENCE of an algorithm SEQUENCE and a BIT STRING, and the BIT STRING
// in turn wraps a SEQUENCE of modulus and exponent. The outer layers and the wrapped key are
// parsed by two separate readers, since the bytes between them are also what the identifier is
// hashed from.
sdk::Result<ImporterKey> ReadImporterKey2048(sdk::ByteView cmdOutput) {
    // PublicKeyRSA2048; bytes after it are not looked at, as for every record.
    sdk::DerReader outer{cmdOutput, importerKeyError};
    // A view into `cmdOutput`, set inside the callback and used after it. What goes into the
    // returned key is copied or computed, so the key does not depend on the answer's buffer.
    sdk::ByteView rsaDer;
    const sdk::Status read =
        outer.open(kSequenceTag, "SEQUENCE", [&](sdk::DerReader& pk) -> sdk::Status {
            const sdk::Status algorithm =
                pk.open(kSequenceTag, "algorithm SEQUENCE", [](sdk::DerReader& alg) -> sdk::Status {
                    if (!alg.at(kOidTag)) {
                        return malformed("the algorithm has no object identifier.");
                    }
                    auto oid = alg.element(kOidTag, "object identifier");
                    if (!oid) return oid.error();
                    // The parameter (NULL) is not judged, but it must be one element.
                    if (alg.done()) return {};
                    auto parameters = alg.any("algorithm parameter");
                    if (!parameters) return parameters.error();
                    return {};
                });
            if (!algorithm) return algorithm;
            auto bits = pk.element(kBitStringTag, "BIT STRING");
            if (!bits) return bits.error();
            // Must come before the subspan below, which needs at least one byte to skip.
            if (bits->content.empty()) return malformed("the BIT STRING is empty.");
            // Content 00 30 82 ... leaves 30 82 ..., the start of the RSA key's own SEQUENCE.
            rsaDer = bits->content.subspan(1);  // after the unused-bits count
            return {};
        });
    if (!read) return read.error();

    ImporterKey key;
    // Hashed over the encoded key exactly as the module sent it, not over a re-encoding. SHA-256
    // gives the 32 bytes that ImportWKRequest insists on.
    key.SKI = common::Sha256(rsaDer);
    // The identifier covers the whole BIT STRING, so it must hold the key and nothing else.
    sdk::DerReader rsa{rsaDer, rsaKeyError};
    const sdk::Status modAndExp =
        rsa.open(kSequenceTag, "SEQUENCE", [&](sdk::DerReader& in) -> sdk::Status {
            auto modulus = in.element(kIntegerTag, "INTEGER");
            if (!modulus) return modulus.error();
            auto exponent = in.element(kIntegerTag, "INTEGER");
            if (!exponent) return exponent.error();
            key.Modulus = unsignedValue(modulus->content);
            key.Exponent = unsignedValue(exponent->content);
            return {};
        });
    if (!modAndExp) return modAndExp.error();
    if (sdk::Status st = rsa.end("BIT STRING"); !st) return st.error();
    // Built last, from the numbers already stored, so that Modulus and Exponent describe the same
    // key that does the encrypting.
    auto pkey = rsaPublicKey(key.Modulus, key.Exponent);
    if (!pkey) return pkey.error();
    key.Key = std::move(*pkey);
    return key;
}

sdk::Status CheckImporterKey2048(const ImporterKey& key) {
    constexpr std::size_t kModulusLength = 2048 / 8;
    // 65537 is 0x010001. The exponent is stored without leading zeros, so a plain comparison of
    // bytes is enough.
    const sdk::Bytes exponent65537 = {0x01, 0x00, 0x01};
    // The modulus is stored without leading zero bytes, so its first byte
    // holds its top bit.
    const bool bits2048 = key.Modulus.size() == kModulusLength && (key.Modulus[0] & 0x80) != 0;
    if (!bits2048 || key.Exponent != exponent65537) {
        return sdk::Error(
            "The importer key in the crypto module's answer is not an RSA key of 2048 bits with "
            "the public exponent 65537.");
    }
    return {};
}

// Reading settles whether the structure is sound, the check whether the size and exponent are the
// wanted ones; a caller gets a key only when both succeed.
sdk::Result<ImporterKey> GenerateImporterKey2048Response(const AdminRspBlk& block) {
    auto key = ReadImporterKey2048(block.CmdOutput);
    if (!key) return key.error();
    if (sdk::Status st = CheckImporterKey2048(*key); !st) return st.error();
    return key;
}

sdk::Result<sdk::Bytes> EncryptForImporter(const ImporterKey& importer,
                                           const sdk::SecureBytes& keyPart) {
    // OpenSSL's two-step pattern: the first encrypt call has no output buffer and only reports the
    // room needed, 256 bytes for a 2048-bit key, and the second one encrypts. PKCS #1 v1.5 padding
    // takes at least 11 bytes, so a part of more than 245 bytes fails with such a key. The padding
    // is random, so encrypting the same part twice gives different bytes.
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(importer.Key.get(), nullptr)};
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &len, keyPart.data(), keyPart.size()) != 1) {
        return sdk::OpensslError("Could not encrypt the key part under the importer key.");
    }
    sdk::Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, keyPart.data(), keyPart.size()) != 1) {
        return sdk::OpensslError("Could not encrypt the key part under the importer key.");
    }
    // The second call sets `len` to the bytes actually written, while the first may have given
    // just an upper bound.
    out.resize(len);
    return out;
}

void RecipientInfo2048::Initialize(sdk::ByteView ski, sdk::ByteView encrKey) {
    Version = kRecipientInfoVersion;
    SKI.assign(ski.begin(), ski.end());
    // Stored already encoded, the RSA object identifier followed by a NULL parameter, so Encode
    // can insert it unchanged.
    AlgID = common::Asn1FormSequence({OID_rsaEncryption, sdk::Bytes{sdk::ASN1_NULL_TAG, 0x00}});
    EncryptedKey.assign(encrKey.begin(), encrKey.end());
}

sdk::Bytes RecipientInfo2048::Encode() const {
    sdk::Bytes ski = common::Asn1FormOctetString(SKI);
    // Implicit tagging: only the tag byte is replaced, and the length and content of the OCTET
    // STRING stay. A 32-byte identifier thus still reads 20 and its 32 bytes after the new tag.
    ski[0] = common::ASN1_CONTEXT_SPECIFIC_TAG;
    // The order of the elements is part of the format. The version is written with a fixed length
    // of one byte, 02 01 02 for version 2, which is right for values up to 127.
    return common::Asn1FormSequence({
        sdk::Bytes{common::ASN1_INTEGER_TAG, 0x01, Version},
        std::move(ski),
        AlgID,
        common::Asn1FormOctetString(EncryptedKey),
    });
}

sdk::Result<AdminBlk> ImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                                      sdk::ByteView transactionCounter,
                                      const RecipientInfo2048& keyInfo) {
    // Checked before encoding, since Encode would wrap an identifier of another length without
    // complaint.
    if (keyInfo.SKI.size() != kSKILength) {
        return sdk::Error("The key part names its importer key by an identifier of " +
                          std::to_string(keyInfo.SKI.size()) + " bytes instead of 32.");
    }
    const sdk::Bytes encoded = keyInfo.Encode();
    // The fields are filled by position: command, domain, module, counter, input. Several of them
    // have the same type, so swapping two would still compile and yield a wrong block.
    return AdminBlk{IdBytes(XCP_ADM_IMPORT_WK), sdk::Bytes(domainID.begin(), domainID.end()),
                    sdk::Bytes(moduleID.begin(), moduleID.end()),
                    sdk::Bytes(transactionCounter.begin(), transactionCounter.end()), encoded};
}

// Uses the same command as ImportWKRequest; the blocks differ in their input, which here is the
// joined signed requests instead of one RecipientInfo. That input is copied in without being
// examined, so the caller must pass complete encoded requests made with the same identifiers and
// counter.
AdminBlk BigImportWKRequest(sdk::ByteView domainID, sdk::ByteView moduleID,
                            sdk::ByteView transactionCounter, sdk::ByteView keyPartRequests) {
    return AdminBlk{IdBytes(XCP_ADM_IMPORT_WK), sdk::Bytes(domainID.begin(), domainID.end()),
                    sdk::Bytes(moduleID.begin(), moduleID.end()),
                    sdk::Bytes(transactionCounter.begin(), transactionCounter.end()),
                    sdk::Bytes(keyPartRequests.begin(), keyPartRequests.end())};
}

}  // namespace qx40cmds
