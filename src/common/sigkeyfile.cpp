/*
 * Creates password-sealed signature key files and opens them again, and reads and writes the
 * SELECTED file, a JSON object of names with true or false. Creation takes a new P-521 key through
 * DER and PEM and seals the PEM text under a key derived from the password. Opening goes back the
 * same way: UnsealSigKey gives the PEM, and PrivateKeyFromPEM extracts the DER, parses it and
 * accepts the key only if its hash equals the file's ski. The file's keyType field decides which
 * DER structure is parsed and which hash is taken.
 */
#include "common/sigkeyfile.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "common/asn1.h"
#include "common/envelope.h"
#include "common/fingerprints.h"
#include "common/tokenkeys.h"
#include "sdk/files.h"

namespace common {

namespace {

constexpr std::size_t kMaxNameBytes = 30;
constexpr std::size_t kSkiChars = 64;
constexpr std::size_t kSaltChars = 64;
constexpr std::size_t kMinEnckeyChars = 513;
constexpr const char* kPemType = "PRIVATE KEY";
constexpr std::size_t kPemLineChars = 64;

using BioPtr = std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, sdk::FreeWith<&OSSL_DECODER_CTX_free>>;

// What PEM_read_bio_ex gives back with PEM_FLAG_SECURE lies on OpenSSL's secure
// heap (or its ordinary heap when there is none, which this free handles too).
void freeSecureText(char* p) {
    // OPENSSL_secure_free is a macro, so it has no address to give to FreeWith; this function
    // supplies one.
    OPENSSL_secure_free(p);
}
using SecureOsslText = std::unique_ptr<char, sdk::FreeWith<&freeSecureText>>;

// SEC 1 for P-521 keys, PKCS #1 for RSA keys: the key kind's own structure, which
// OpenSSL calls "type-specific".
sdk::Result<sdk::SecureBytes> typeSpecificDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself and leaves it to the caller to free.
    const int len = i2d_PrivateKey(key, &der);
    if (len <= 0) return sdk::OpensslError("Could not encode the signature key.");
    sdk::SecureBytes out(der, der + len);
    // The buffer holds the private key in plain form, so it is wiped before it is released; the
    // copy in out is the one that lives on.
    OPENSSL_clear_free(der, static_cast<std::size_t>(len));
    return out;
}

// One block, no headers, base64 lines of 64 characters, each ending in a line feed.
sdk::Result<sdk::SecureBytes> pemBlock(const sdk::SecureBytes& der) {
    // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
    // NUL. For 100 bytes that is 4 * 34 + 1 = 137; n is then 136, without the NUL.
    sdk::SecureBytes b64(4 * ((der.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(b64.data(), der.data(), static_cast<int>(der.size()));
    if (n < 0) return sdk::OpensslError("Could not encode the signature key.");
    const std::string begin = std::string("-----BEGIN ") + kPemType + "-----\n";
    const std::string end = std::string("-----END ") + kPemType + "-----\n";
    sdk::SecureBytes pem(begin.begin(), begin.end());
    // Room for the text plus a line feed per line, so the appends below do not move the key text
    // to a new buffer. With n = 136 the lines are 64, 64 and 8 characters, and 136 / 64 + 1 = 3
    // line feeds.
    pem.reserve(begin.size() + static_cast<std::size_t>(n) + static_cast<std::size_t>(n) / 64 + 1 +
                end.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); i += kPemLineChars) {
        const std::size_t take = std::min(kPemLineChars, static_cast<std::size_t>(n) - i);
        pem.insert(pem.end(), b64.begin() + static_cast<std::ptrdiff_t>(i),
                   b64.begin() + static_cast<std::ptrdiff_t>(i + take));
        pem.push_back('\n');
    }
    pem.insert(pem.end(), end.begin(), end.end());
    return pem;
}

// The DER of the first PEM block, which must be of type "PRIVATE KEY".
sdk::Result<sdk::SecureBytes> privateKeyDer(const sdk::SecureBytes& pem) {
    const sdk::Error failed("PEM decode of signature key failed.");
    // BIO_new_mem_buf takes its length as an int, and a negative one would make it look for a
    // terminating NUL instead.
    if (pem.size() > static_cast<std::size_t>(INT32_MAX)) return failed;
    // The BIO reads straight from the caller's bytes without copying them, so pem must outlive it.
    const BioPtr bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (!bio) return sdk::OpensslError("Could not read the signature key.");
    char* rawName = nullptr;
    char* rawHeader = nullptr;
    unsigned char* rawData = nullptr;
    long len = 0;
    // The secure flag keeps the decoded key, and the buffers it passes through,
    // on OpenSSL's secure heap; the compatible flag is what PEM_read_bio sets.
    const int got = PEM_read_bio_ex(bio.get(), &rawName, &rawHeader, &rawData, &len,
                                    PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE);
    // All three buffers are taken over before the result is looked at, so they are released
    // whether or not the read succeeded.
    const SecureOsslText name{rawName};
    const SecureOsslText header{rawHeader};
    sdk::SecureBytes der;
    if (rawData) {
        der.assign(rawData, rawData + len);
        OPENSSL_secure_clear_free(rawData, static_cast<std::size_t>(len));
    }
    // The block's type must match exactly; a block labelled "EC PRIVATE KEY" is refused here,
    // although its DER would be of the accepted kind.
    if (got != 1 || !name || std::string_view(name.get()) != kPemType) {
        sdk::ClearOpensslErrors();
        return failed;
    }
    return der;
}

// Both SEC 1 and PKCS #1 open with a version INTEGER followed by a non-SEQUENCE;
// PKCS #8 follows its version with the AlgorithmIdentifier SEQUENCE. OpenSSL's
// decoder would take either, but these files hold only the former.
bool looksLikePkcs8(sdk::ByteView der) {
    sdk::DerReader r{der, Asn1Error};
    auto body = r.element(ASN1_SEQUENCE_TAG, "SEQUENCE");
    // Bytes that are not even a SEQUENCE are not called PKCS #8; the decoder in parseTypeSpecific
    // refuses them with its own error.
    if (!body) return false;
    sdk::DerReader fields{body->content, Asn1Error};
    // After the outer SEQUENCE header, PKCS #8 goes on with 02 01 00 30, SEC 1 with 02 01 01 04
    // and PKCS #1 with 02 01 00 02. The tag after the version therefore tells them apart.
    return fields.element(ASN1_INTEGER_TAG, "INTEGER").ok() && fields.at(ASN1_SEQUENCE_TAG);
}

// Only the structure "keyType" names is accepted; in particular a PKCS #8 block
// is refused although its PEM type would suggest it.
sdk::Result<sdk::EvpPkeyPtr> parseTypeSpecific(const sdk::SecureBytes& der, const char* keyType,
                                               const std::string& what) {
    if (looksLikePkcs8(der)) {
        return sdk::Error("The signature key is not a valid " + what + " private key.");
    }
    EVP_PKEY* raw = nullptr;
    // The context keeps the address of raw and stores the key there during OSSL_DECODER_from_data,
    // so raw means nothing before that call.
    const DecoderCtxPtr ctx{OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", keyType,
                                                          EVP_PKEY_KEYPAIR, nullptr, nullptr)};
    if (!ctx) return sdk::OpensslError("Could not prepare to read the " + what + " key.");
    const unsigned char* p = der.data();
    std::size_t left = der.size();
    // The decoder advances p and lowers left by what it consumed, which is how bytes behind the
    // key show up in the check of left below.
    const int ok = OSSL_DECODER_from_data(ctx.get(), &p, &left);
    // Owned before ok is tested, so a key delivered together with a failure is still freed.
    sdk::EvpPkeyPtr key{raw};
    if (ok != 1 || !key) {
        return sdk::OpensslError("The signature key is not a valid " + what + " private key.");
    }
    if (left != 0) {
        return sdk::Error("The signature key has data after the " + what + " private key.");
    }
    return key;
}

sdk::Result<sdk::Bytes> keyIdentifier(const EVP_PKEY* key, bool p521) {
    // The two hashes cover different encodings, so the flag must agree with the kind of key that
    // was parsed.
    return p521 ? CalculateECKeyHash(key) : CalculateRSAKeyHash(key);
}

}  // namespace

bool IsValidSigKeyFile(const KeyFileFields& fields) {
    const std::string name = FieldOrEmpty(fields, "name");
    if (name.empty() || name.size() > kMaxNameBytes ||
        FieldOrEmpty(fields, "ski").size() != kSkiChars) {
        return false;
    }
    // Token key files are judged by their own rules, and this must come before the salt and enckey
    // checks, which apply to password-sealed files.
    if (IsTokenKeyFile(fields)) return IsValidTokenKeyFields(fields);
    // The salt has a fixed length, but enckey has only a lower bound because the sealed PEM text
    // differs in length from key to key.
    return FieldOrEmpty(fields, "seaSalt").size() == kSaltChars &&
           FieldOrEmpty(fields, "enckey").size() >= kMinEnckeyChars;
}

sdk::Result<std::vector<std::string>> ListSigKeyFiles() {
    return ListFilesWithSuffix(kSigKeySuffix);
}

sdk::Result<std::string> find_fn_sigkey() {
    return FindFreeFileNumber(kSigKeySuffix);
}

sdk::Result<std::string> NewP521SigKeyFile(const std::string& name, const sdk::Secret& password) {
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    if (!key) return sdk::OpensslError("Could not generate a P-521 key.");
    // Taken from the public half before anything is sealed. PrivateKeyFromPEM repeats this
    // calculation on opening and compares the results.
    auto ski = CalculateECKeyHash(key.get());
    if (!ski) return ski.error();
    auto der = typeSpecificDer(key.get());
    if (!der) return der.error();
    auto pem = pemBlock(*der);
    if (!pem) return pem.error();
    auto salt = NewSalt();
    if (!salt) return salt.error();
    // Derived from the very text the file stores.
    const std::string saltHex = sdk::HexLower(*salt);
    auto derived = Derive_aes_key(password, saltHex);
    if (!derived) return derived.error();
    // The PEM text is sealed, not the DER, so UnsealSigKey hands back text that PrivateKeyFromPEM
    // can read directly.
    auto sealed = Encrypt(*pem, derived->key);
    if (!sealed) return sealed.error();
    const KeyFileFields fields = {
        {"enckey", sdk::HexLower(*sealed)},
        {"keyType", kP521KeyType},
        {"name", name},
        {"seaSalt", saltHex},
        {"ski", sdk::HexLower(*ski)},
    };
    return EncodeKeyFileFields(fields);
}

SigKeyType SigKeyTypeOf(const KeyFileFields& fields) {
    // Any other value, and a missing field too, counts as RSA. An elliptic-curve key in such a
    // file is then refused by the RSA parser.
    return FieldOrEmpty(fields, "keyType") == kP521KeyType ? SigKeyType::P521EC
                                                           : SigKeyType::RSA2048;
}

sdk::Result<sdk::SecureBytes> UnsealSigKey(const std::string& fileName, const KeyFileFields& fields,
                                           const sdk::Secret& password) {
    const auto damaged = [](std::string text) {
        return sdk::Error(std::move(text), sdk::ErrorKind::KeyFileDamaged);
    };
    // Without a salt no password could open the file: it is damaged, and saying
    // "Invalid password." would send the user after the wrong fault.
    const std::string salt = FieldOrEmpty(fields, "seaSalt");
    if (salt.empty()) return damaged("The signature key file " + fileName + " has no salt.");
    // Looked up directly to tell a missing field from one that is present, and done before the
    // 4096 iterations of the key derivation are spent.
    const auto enckey = fields.find("enckey");
    if (enckey == fields.end()) {
        return damaged("The signature key file " + fileName + " has no sealed key.");
    }
    auto derived = Derive_aes_key(password, salt);
    // The salt is the file's own text, so the failure is put down to the file and the password is
    // not questioned.
    if (!derived) {
        return damaged("The salt of the signature key file " + fileName +
                       " is not valid: " + derived.error().text());
    }
    // Decoded separately from decryption so that text that is not hexadecimal is reported as
    // damage; only a failure of Decrypt is reported as a wrong password.
    auto sealed = sdk::HexDecode(enckey->second);
    if (!sealed) {
        return damaged("The sealed key of the signature key file " + fileName +
                       " is not valid hexadecimal.");
    }
    // A tag that does not verify is almost always a mistyped password.
    auto pem = Decrypt(*sealed, derived->key);
    if (!pem) return sdk::Error("Invalid password.", sdk::ErrorKind::WrongPassword);
    return std::move(*pem);
}

sdk::Result<sdk::EvpPkeyPtr> PrivateKeyFromPEM(const sdk::SecureBytes& pem, SigKeyType type,
                                               std::string_view savedSKI) {
    auto der = privateKeyDer(pem);
    if (!der) return der.error();
    const bool p521 = type == SigKeyType::P521EC;
    auto key =
        p521 ? parseTypeSpecific(*der, "EC", "P-521") : parseTypeSpecific(*der, "RSA", "RSA");
    if (!key) return key.error();
    auto ski = keyIdentifier(key->get(), p521);
    if (!ski) return ski.error();
    // The ski field is stored outside the sealed text, so this comparison is what ties the two
    // together. It is exact: the saved value must be lower-case hexadecimal, as NewP521SigKeyFile
    // writes it.
    if (sdk::HexLower(*ski) != savedSKI) {
        return sdk::Error("Miscompare on saved and calculated Subject Key Identifier.");
    }
    return std::move(*key);
}

sdk::Result<sdk::EvpPkeyPtr> OpenSigKey(const std::string& fileName, const KeyFileFields& fields,
                                        const sdk::Secret& password) {
    auto pem = UnsealSigKey(fileName, fields, password);
    if (!pem) return pem.error();
    // Type and identifier come from the same fields as the sealed key, so the key is checked
    // against the file it was read from.
    return PrivateKeyFromPEM(*pem, SigKeyTypeOf(fields), FieldOrEmpty(fields, "ski"));
}

sdk::Result<sdk::EvpPkeyPtr> OpenSigKeyFile(const std::string& fileName,
                                            const sdk::Secret& password) {
    auto fields = ReadKeyFileFields(fileName);
    if (!fields) return fields.error();
    return OpenSigKey(fileName, *fields, password);
}

SelectedFile ReadSelected() {
    SelectedFile out;
    auto text = sdk::ReadWholeFile(kSelectedFileName);
    // A failed read is not marked Invalid: the result goes back as it was constructed, with no
    // problem text.
    if (!text) return out;
    try {
        const nlohmann::json doc = nlohmann::json::parse(*text);
        if (!doc.is_object()) {
            out.state = SelectedFile::State::Invalid;
            out.problem = "the content is not a JSON object";
            return out;
        }
        for (const auto& [key, value] : doc.items()) {
            if (!value.is_boolean()) {
                out.state = SelectedFile::State::Invalid;
                out.problem = "the member \"" + key + "\" is not true or false";
                // Members before the bad one were already inserted. For {"a":true,"b":1}, a is in
                // the map when b is refused, and clearing it keeps a half-read selection from
                // being used.
                out.keys.clear();
                return out;
            }
            out.keys.insert_or_assign(key, value.get<bool>());
        }
        // Set only once every member has passed, so this state means the whole object was
        // accepted; an empty object qualifies too.
        out.state = SelectedFile::State::Parsed;
    } catch (const nlohmann::json::exception& e) {
        // The exception comes from parsing, before the first insertion, so keys is still empty
        // here.
        out.state = SelectedFile::State::Invalid;
        out.problem = std::string("the content is not valid JSON: ") + e.what();
    }
    return out;
}

sdk::Status WriteSelected(const std::map<std::string, bool>& keys) {
    std::string text;
    try {
        // Started as an object because a default-constructed value is null: an empty map must be
        // written as {}, which ReadSelected accepts, whereas it refuses null.
        nlohmann::json doc = nlohmann::json::object();
        for (const auto& [name, on] : keys) doc[name] = on;
        // Names that are not valid UTF-8 are written with replacement characters instead of
        // throwing, so such a name reads back changed.
        text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return sdk::Error(std::string("Could not encode SELECTED: ") + e.what());
    }
    return WriteWorkstationFile(kSelectedFileName, text, kListFileMode);
}

}  // namespace common
