/*
 * Turns request texts and unit answers into journal lines, and checks the administrators'
 * signatures that such lines refer to. A request text is decoded in layers, from text to AdminReq
 * to AdminBlk, and the block's command identifier decides the kind it is recorded under. An import
 * takes its own route: its carrier is split into one signed request per key part, and a digest
 * stands in for each encrypted part. JournalRequest or JournalImportRequest has to come before
 * JournalAnswer, because the JournalMark they return holds the sequence number, sync choice and
 * proof that the answer line uses. Signature checks pick P-521 or RSA by the SignerInfo's
 * algorithm pair, not by the key handed in.
 */
#include "qx40cmds/journalRecords.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/asn1.h"
#include "common/digests.h"
#include "common/p521.h"
#include "common/signer.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/signerInfo.h"
#include "sdk/der.h"
#include "sdk/ossl.h"

namespace qx40cmds {

namespace {

// An uncompressed point is the byte 0x04 and two coordinates; 521 bits round up to 66 bytes each,
// so 1 + 66 + 66 = 133.
constexpr std::size_t kPointLength = 133;
// 2048 / 8: the length of the signature, of the rebuilt X9.31 block and of the result of the
// public operation, which verifyRSA compares over this many bytes.
constexpr std::size_t kRSABytes = 256;
constexpr std::uint8_t kContextTag0 = common::ASN1_CONTEXT_SPECIFIC_TAG;

sdk::Error unreadable(const std::string& why) {
    return sdk::Error("The request text cannot be read: " + why);
}

// Handed to DerReader as its source of error texts. The texts are fragments in lower case because
// unreadable puts them after its colon.
sdk::Error derText(sdk::DerFault fault, std::string_view what) {
    const std::string name(what);
    switch (fault) {
        case sdk::DerFault::NoLength:
            return sdk::Error("the " + name + " has no length.");
        case sdk::DerFault::LengthCut:
            return sdk::Error("the length of the " + name + " is cut short.");
        case sdk::DerFault::Indefinite:
        case sdk::DerFault::LengthTooLong:
            return sdk::Error("the length of the " + name + " is not supported.");
        case sdk::DerFault::Overrun:
            return sdk::Error("the " + name + " is longer than its input.");
        default:
            return sdk::Error("expected " + name + ".");
    }
}

// One DER element of `tag` at the reader's position, definite length (cux
// writes DER). `whole`, when given, receives the element with its header.
sdk::Result<sdk::ByteView> element(sdk::ByteReader& r, std::uint8_t tag, const char* what,
                                   sdk::ByteView* whole = nullptr) {
    // The DerReader works on a view of what is left and does not move `r`, so `r` must be advanced
    // by the whole element. For 04 02 AA BB the content is 2 bytes but 4 are taken; taking only
    // the content would start the next read inside this element. Both views point into the input
    // and must not outlive it.
    sdk::DerReader der{r.rest(), derText};
    auto e = der.element(tag, what);
    if (!e) return e.error();
    if (auto taken = r.take(e->whole.size()); !taken) return taken.error();
    if (whole) *whole = e->whole;
    return e->content;
}

// The name of a block's command; whether it is a query is IsQuery's to say.
const char* nameOfBlock(const AdminBlk& block) {
    struct Named {
        const Id4& id;
        const char* name;
    };
    // These names end up in the journal behind a "query:" or "command:" prefix. provenBy compares
    // against "command:commit" and "command:finalize", so renaming either entry here without
    // changing it there would silently drop the "proven" record.
    static const Named kNames[] = {
        {XCP_ADMQ_DOM_ATTRS, "attributes"},
        {XCP_ADMQ_DOM_CTRLPOINTS, "control-points"},
        {XCP_ADMQ_DEVICE_CERT, "device-cert"},
        {XCP_ADM_DOM_ADMIN_LOGIN, "admin-add"},
        {XCP_ADM_DOM_ADMIN_LOGOUT, "admin-remove"},
        {XCP_ADM_DOM_SET_ATTR, "set-attributes"},
        {XCP_ADM_DOM_CONTROLPOINT_ADD, "control-point-add"},
        {XCP_ADM_DOM_ZEROIZE, "zeroize"},
        {XCP_ADM_CLEAR_WK, "clear-current"},
        {XCP_ADM_CLEAR_NEXT_WK, "clear-new"},
        {XCP_ADM_COMMIT_WK, "commit"},
        {XCP_ADM_FINALIZE_WK, "finalize"},
        {XCP_ADM_GEN_IMPORTER, "gen-importer"},
        {XCP_ADM_IMPORT_WK, "import"},
    };
    // The administrators query names one administrator by its input.
    if (block.CmdID == IdBytes(XCP_ADMQ_DOMADMIN)) {
        // One identifier has two names here, which a table row cannot express, so it is settled
        // before the table is searched.
        return block.CmdInput.empty() ? "admins" : "admin";
    }
    for (const Named& n : kNames) {
        if (block.CmdID == IdBytes(n.id)) return n.name;
    }
    // requestKind turns this into an error, and with a journal JournalRequest then fails before
    // the request is sent. A new command therefore needs its row in the table.
    return nullptr;
}

// The query flag is kept beside the text so that the sync choice does not depend on parsing the
// prefix.
struct Kind {
    std::string text;  // "query:attributes"
    bool query = false;
};

sdk::Result<Kind> requestKind(std::string_view htpRequest) {
    auto text = ReadRequestText(htpRequest);
    if (!text) return unreadable(text.error().text());
    // The module information request is an XCPReq, four fields like an AdminReq.
    auto req = DecodeAdminReq(text->payload);
    if (!req) return unreadable(req.error().text());
    // Decided before DecodeAdminBlk, since this request has no administrative block to decode.
    if (req->CmdID == IdBytes(FNID_GET_XCP_INFO)) return Kind{"query:domain-info", true};
    if (req->CmdID != IdBytes(FNID_ADMIN)) {
        return unreadable("it is not an administrative request.");
    }
    auto block = DecodeAdminBlk(req->AdminBlock);
    if (!block) return unreadable(block.error().text());
    const char* name = nameOfBlock(*block);
    if (!name) return unreadable("its command is not one cux sends.");
    const bool query = IsQuery(block->CmdID);
    return Kind{std::string(query ? "query:" : "command:") + name, query};
}

// The kind is passed in rather than worked out here because JournalRequest also needs the query
// flag from the same decoding.
common::JournalEntry requestEntry(const common::DomainEntry& de, std::string_view htpRequest,
                                  const std::string& kind) {
    common::JournalEntry e{"request"};
    e.body["unit"] = common::JournalUnit(de);
    e.body["kind"] = kind;
    e.body["request"] = htpRequest;
    return e;
}

// A text that is not UTF-8 cannot stand in a JSON string as it is.
bool isUtf8(std::string_view text) {
    // With its default error handler dump throws on invalid UTF-8. Only that exception matters;
    // the dumped text is thrown away.
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

sdk::Result<sdk::EvpPkeyPtr> rsaPublicKey(sdk::ByteView der) {
    const unsigned char* p = der.data();
    EVP_PKEY* raw = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
    // Owned at once, so that each early return below frees the key.
    sdk::EvpPkeyPtr key{raw};
    // d2i_PublicKey moves `p` past what it has read. Unless it ends exactly at the end of the
    // input, there were bytes after the key, and the input is refused.
    if (!key || p != der.data() + der.size()) {
        // A failed parse leaves entries in OpenSSL's error queue, where a later call could take
        // them for its own.
        sdk::ClearOpensslErrors();
        return sdk::Error("The signer's public key is not one DER RSA public key.");
    }
    if (EVP_PKEY_get_bits(key.get()) != static_cast<int>(kRSABytes * 8)) {
        return sdk::Error("The signer's RSA public key is not of 2048 bits.");
    }
    return key;
}

sdk::Status verifyP521(const SignerInfo& info, sdk::ByteView publicKey, sdk::ByteView digest) {
    // The size is tested first, so that an empty key is refused before its first byte is read.
    if (publicKey.size() != kPointLength || publicKey[0] != 0x04) {
        return sdk::Error("The signer's public key is not an uncompressed P-521 point.");
    }
    const sdk::EvpPkeyPtr key = common::P521PublicKey(publicKey);
    if (!key) return sdk::Error("The signer's public key is not a point on the P-521 curve.");
    if (digest.size() != 64) return sdk::Error("The signed digest is not a SHA-512 digest.");
    // As signed: no digest set on the context, P-521 takes all 512 bits.
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key.get(), nullptr)};
    // EVP_PKEY_verify returns 1 for a good signature, 0 for a bad one and a negative value for
    // other errors, so only == 1 may count as success. The chain stops at the first failure,
    // including a null context.
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                    EVP_PKEY_verify(ctx.get(), info.Signature.data(), info.Signature.size(),
                                    digest.data(), digest.size()) == 1;
    sdk::ClearOpensslErrors();
    if (!ok) return sdk::Error("The ECDSA signature does not verify.");
    return {};
}

// The signer raised the X9.31 block to its private exponent as it is, so the
// public operation must give back exactly that block.
sdk::Status verifyRSA(const SignerInfo& info, sdk::ByteView publicKey, sdk::ByteView digest) {
    auto key = rsaPublicKey(publicKey);
    if (!key) return key.error();
    if (digest.size() != 32) return sdk::Error("The signed digest is not a SHA-256 digest.");
    if (info.Signature.size() != kRSABytes) {
        return sdk::Error("The RSA signature is not 256 bytes long.");
    }
    // The expected block is rebuilt from the digest at the full 2048 bits, so that it can be
    // compared byte for byte with what the signature yields.
    auto block = common::PadANSIX931(digest, 0, digest.size(), kRSABytes * 8);
    if (!block) return block.error();
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(key->get(), nullptr)};
    sdk::Bytes m(kRSABytes);
    // Goes in as the capacity of `m` and comes back as the length written, which must again be
    // 256.
    std::size_t mLen = m.size();
    // Without padding, verify_recover gives the bare result of the public operation. The padding
    // has to be set after the init and before the recovery; otherwise OpenSSL would expect and
    // strip its default PKCS #1 padding, and an X9.31 block would fail.
    const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx.get(), m.data(), &mLen, info.Signature.data(),
                                            info.Signature.size()) == 1 &&
                    mLen == kRSABytes && CRYPTO_memcmp(m.data(), block->data(), kRSABytes) == 0;
    sdk::ClearOpensslErrors();
    if (!ok) return sdk::Error("The RSA signature does not verify.");
    return {};
}

// One key part's request inside the carrier: what may be kept of it.
sdk::Result<nlohmann::ordered_json> partRecord(sdk::ByteView partRequest,
                                               const KeyPartLabel& label) {
    // A part is a complete AdminReq with its own block and signers, so it is decoded just as the
    // carrier was, and its command is checked on its own.
    auto req = DecodeAdminReq(partRequest);
    if (!req) return req.error();
    auto block = DecodeAdminBlk(req->AdminBlock);
    if (!block) return block.error();
    if (block->CmdID != IdBytes(XCP_ADM_IMPORT_WK)) {
        return sdk::Error("a key part's request is not an import.");
    }
    sdk::ByteReader outer{block->CmdInput};
    auto recipient = element(outer, common::ASN1_SEQUENCE_TAG, "RecipientInfo");
    if (!recipient) return recipient.error();
    // DER fields have no index, so they are read in order. The version and the algorithm are read
    // only to get past them to the identifier and the encrypted part, which the record needs.
    sdk::ByteReader r{*recipient};
    auto version = element(r, common::ASN1_INTEGER_TAG, "RecipientInfo version");
    if (!version) return version.error();
    auto ski = element(r, kContextTag0, "importer key identifier");
    if (!ski) return ski.error();
    auto algorithm = element(r, common::ASN1_SEQUENCE_TAG, "key encryption algorithm");
    if (!algorithm) return algorithm.error();
    auto encrypted = element(r, common::ASN1_OCTET_STRING_TAG, "encrypted key part");
    if (!encrypted) return encrypted.error();

    auto signers = ReadAdminSignerInfos(req->SignerInfo);
    if (!signers) return signers.error();
    // Keyed by hash name, so signers of the same kind share one entry: two P-521 signers and one
    // RSA signer give two digests but three entries in signer_infos. Sharing loses nothing, since
    // the digest depends only on the kind and the part's block.
    nlohmann::ordered_json digests = nlohmann::ordered_json::object();
    nlohmann::ordered_json infos = nlohmann::ordered_json::array();
    for (const SignerInfo& s : *signers) {
        auto kind = SignatureKindOf(s);
        if (!kind) return kind.error();
        const char* name = *kind == AdminSignatureKind::P521SHA512 ? "sha512" : "sha256";
        digests[name] = sdk::HexLower(SignedDigest(*kind, req->AdminBlock));
        infos.push_back(sdk::HexLower(s.Encoded));
    }
    nlohmann::ordered_json part;
    part["keynum"] = label.keynum;
    part["description"] = label.description;
    part["vp"] = label.vp;
    part["importer_ski"] = sdk::HexLower(*ski);
    // Hashes the content of the OCTET STRING, without its tag and length.
    part["encrypted_part_sha256"] = sdk::HexLower(common::Sha256(*encrypted));
    part["signed_digests"] = std::move(digests);
    part["signer_infos"] = std::move(infos);
    return part;
}

// What an ok answer to a commit or a finalize proves of the unit's registers:
// the pattern the command names (its input) is the one the new register held,
// which is now committed, or now the current register's.
std::optional<nlohmann::ordered_json> provenBy(const std::string& kind,
                                               std::string_view htpRequest) {
    // A text that cannot be decoded gives no proof rather than an error; JournalRequest calls this
    // only after requestKind has decoded the same text.
    const bool commit = kind == "command:commit";
    if (!commit && kind != "command:finalize") return std::nullopt;
    auto text = ReadRequestText(htpRequest);
    if (!text) return std::nullopt;
    auto req = DecodeAdminReq(text->payload);
    if (!req) return std::nullopt;
    auto block = DecodeAdminBlk(req->AdminBlock);
    if (!block) return std::nullopt;
    nlohmann::ordered_json proves;
    proves["register"] = commit ? "new" : "current";
    proves["status"] = commit ? "Full Committed" : "Valid";
    proves["vp"] = sdk::HexLower(block->CmdInput);
    return proves;
}

}  // namespace

sdk::Result<std::string> RequestKind(std::string_view htpRequest) {
    auto kind = requestKind(htpRequest);
    if (!kind) return kind.error();
    return std::move(kind->text);
}

sdk::Result<common::JournalEntry> RequestEntry(const common::DomainEntry& de,
                                               std::string_view htpRequest) {
    auto kind = requestKind(htpRequest);
    if (!kind) return kind.error();
    return requestEntry(de, htpRequest, kind->text);
}

sdk::Result<nlohmann::ordered_json> ImportRecord(std::string_view htpRequest,
                                                 const std::vector<KeyPartLabel>& parts) {
    auto text = ReadRequestText(htpRequest);
    if (!text) return unreadable(text.error().text());
    auto carrier = DecodeAdminReq(text->payload);
    if (!carrier) return unreadable(carrier.error().text());
    auto block = DecodeAdminBlk(carrier->AdminBlock);
    if (!block) return unreadable(block.error().text());
    // Both levels must match: the outer request has to be administrative and its block an import.
    if (carrier->CmdID != IdBytes(FNID_ADMIN) || block->CmdID != IdBytes(XCP_ADM_IMPORT_WK)) {
        return unreadable("it is not an import.");
    }
    nlohmann::ordered_json record;
    record["module_index"] = text->cryptoModuleIndex;
    record["domain_index"] = text->domainIndex;
    record["cmd"] = sdk::HexLower(block->CmdID);
    record["domain_id"] = sdk::HexLower(block->DomainID);
    record["module_id"] = sdk::HexLower(block->ModuleID);
    record["counter"] = sdk::HexLower(block->TransactionCounter);
    record["parts"] = nlohmann::ordered_json::array();
    sdk::ByteReader carried{block->CmdInput};
    for (const KeyPartLabel& label : parts) {
        // Receives the part with its SEQUENCE header, because DecodeAdminReq needs the complete
        // request and not just its content.
        sdk::ByteView whole;
        auto content = element(carried, common::ASN1_SEQUENCE_TAG, "key part request", &whole);
        if (!content) return unreadable(content.error().text());
        auto part = partRecord(whole, label);
        if (!part) return unreadable(part.error().text());
        record["parts"].push_back(std::move(*part));
    }
    // Labels and parts are paired by position alone. With two labels and three parts, the third is
    // still unread here and the import is refused; with three labels and two parts, the third read
    // in the loop already fails.
    if (!carried.done()) return unreadable("it carries more key parts than were named.");
    return record;
}

sdk::Result<common::JournalEntry> ImportRequestEntry(const common::DomainEntry& de,
                                                     std::string_view htpRequest,
                                                     const std::vector<KeyPartLabel>& parts) {
    auto record = ImportRecord(htpRequest, parts);
    if (!record) return record.error();
    common::JournalEntry e{"request"};
    e.body["unit"] = common::JournalUnit(de);
    // Can be a constant, because ImportRecord has already refused anything but an import.
    e.body["kind"] = "command:import";
    e.body["import"] = std::move(*record);
    return e;
}

common::JournalEntry AnswerEntry(std::uint64_t requestSeq, const common::DomainEntry& de,
                                 std::optional<std::string_view> response,
                                 const sdk::Status& verdict, ModuleSignature signature,
                                 const std::optional<sdk::Bytes>& counterFloor) {
    common::JournalEntry e{"answer"};
    e.body["request"] = requestSeq;
    e.body["unit"] = common::JournalUnit(de);
    // A missing response leaves out both fields, while an empty one is still recorded as an empty
    // string, so the two cases stay distinct.
    if (response) {
        if (isUtf8(*response)) {
            e.body["response"] = *response;
        } else {
            e.body["response_hex"] = sdk::HexLower(sdk::AsBytes(*response));
        }
    }
    e.body["verdict"] = verdict ? std::string("ok") : verdict.error().text();
    // Written only for this case, to keep an unchecked answer from reading like a checked one.
    if (signature == ModuleSignature::NotChecked) e.body["module_signature"] = "not checked";
    if (counterFloor) e.body["counter_floor"] = sdk::HexLower(*counterFloor);
    return e;
}

sdk::Result<std::optional<JournalMark>> JournalRequest(sdk::RunJournal* journal,
                                                       const common::DomainEntry& de,
                                                       std::string_view htpRequest) {
    // An empty mark is a success, not an error; JournalAnswer accepts it and writes nothing.
    if (!journal) return std::optional<JournalMark>();
    auto kind = requestKind(htpRequest);
    if (!kind) return kind.error();
    auto seq = journal->Append(requestEntry(de, htpRequest, kind->text),
                               kind->query ? common::JournalSync::Later : common::JournalSync::Now);
    if (!seq) return seq.error();
    // The proof is worked out now and carried in the mark, because JournalAnswer is not given the
    // request text.
    return std::optional<JournalMark>(
        JournalMark{*seq, kind->query, provenBy(kind->text, htpRequest)});
}

sdk::Result<std::optional<JournalMark>> JournalImportRequest(
    sdk::RunJournal* journal, const common::DomainEntry& de, std::string_view htpRequest,
    const std::vector<KeyPartLabel>& parts) {
    if (!journal) return std::optional<JournalMark>();
    auto entry = ImportRequestEntry(de, htpRequest, parts);
    if (!entry) return entry.error();
    auto seq = journal->Append(*entry);
    if (!seq) return seq.error();
    // An import is not a query, so its answer will be synced at once, and an ok answer to it adds
    // no "proven" entry.
    return std::optional<JournalMark>(JournalMark{*seq, false, std::nullopt});
}

sdk::Status JournalAnswer(sdk::RunJournal* journal, const std::optional<JournalMark>& request,
                          const common::DomainEntry& de, std::optional<std::string_view> response,
                          const sdk::Status& verdict, ModuleSignature signature,
                          const std::optional<sdk::Bytes>& counterFloor) {
    if (!journal || !request) return {};
    common::JournalEntry entry =
        AnswerEntry(request->seq, de, response, verdict, signature, counterFloor);
    // The proof was prepared before the outcome was known, so it goes into the line only when the
    // verdict is ok.
    if (verdict && request->proves) entry.body["proven"] = *request->proves;
    // Follows the request's own sync choice: the answer to a command is synced now, the answer to
    // a query may wait.
    auto seq = journal->Append(
        entry, request->query ? common::JournalSync::Later : common::JournalSync::Now);
    if (!seq) return seq.error();
    return {};
}

sdk::Result<AdminSignatureKind> SignatureKindOf(const SignerInfo& info) {
    // Both identifiers must match. ECDSA with SHA-512 named as signature algorithm but SHA-256 as
    // digest falls through to the error.
    if (info.SignatureAlgorithmID == OID_ecdsaWithSHA512 && info.DigestAlgorithmID == OID_sha512) {
        return AdminSignatureKind::P521SHA512;
    }
    if (info.SignatureAlgorithmID == OID_rsaEncryption && info.DigestAlgorithmID == OID_sha256) {
        return AdminSignatureKind::RSA2048X931;
    }
    return sdk::Error("A SignerInfo names algorithms that administrators do not sign with.");
}

// Gives 64 or 32 bytes, the very lengths that verifyP521 and verifyRSA insist on, so the digest
// must be made with the same kind as the signature.
sdk::Bytes SignedDigest(AdminSignatureKind kind, sdk::ByteView data) {
    return kind == AdminSignatureKind::P521SHA512 ? common::Sha512(data) : common::Sha256(data);
}

sdk::Result<AdminSignatureKind> AdminPublicKeyKind(sdk::ByteView publicKey) {
    // The two forms cannot be confused: a DER RSAPublicKey starts with the SEQUENCE tag 0x30, not
    // 0x04. Input that looks like a point but is not on the curve is refused here and not tried as
    // RSA.
    if (publicKey.size() == kPointLength && publicKey[0] == 0x04) {
        if (!common::P521PublicKey(publicKey)) {
            return sdk::Error("The public key is not a point on the P-521 curve.");
        }
        return AdminSignatureKind::P521SHA512;
    }
    auto key = rsaPublicKey(publicKey);
    if (!key) {
        return sdk::Error(
            "The public key is neither an uncompressed P-521 point nor a 2048-bit RSA key.");
    }
    return AdminSignatureKind::RSA2048X931;
}

sdk::Status VerifyAdminSignature(const SignerInfo& info, sdk::ByteView publicKey,
                                 sdk::ByteView digest) {
    auto kind = SignatureKindOf(info);
    if (!kind) return kind.error();
    // A key of the other kind needs no check here: an RSA key fails verifyP521's test for length
    // and first byte, and a point fails to parse as DER in verifyRSA.
    if (*kind == AdminSignatureKind::P521SHA512) return verifyP521(info, publicKey, digest);
    return verifyRSA(info, publicKey, digest);
}

}  // namespace qx40cmds
