#include "common/signer.h"

#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "common/digests.h"
#include "common/journal.h"
#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/tokenkeys.h"
#include "sdk/ossl.h"

namespace common {

namespace {

constexpr std::size_t kRSABytes = 256;
constexpr std::size_t kSKIPromptChars = 30;

const std::string* field(const KeyFileFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

std::string passwordPrompt(const KeyFileFields& fields, const std::string& ski) {
    const std::string* name = field(fields, "name");
    return "Enter the password for the signature key identified by:\n" +
           (name ? *name : std::string()) + " (" + ski.substr(0, kSKIPromptChars) + "...)\n";
}

// The journal learns a signature key's public key once it is unlocked and
// before the first request it signs goes out: without it, no one could check
// the signatures the journal keeps.
// A key on a token is recorded with where it is (its URI), which holds no PIN.
sdk::Status journalSigner(sdk::RunJournal* journal, const std::string& fileName,
                          const KeyFileFields& fields, const EVP_PKEY* key) {
    if (!journal || !journal->FirstMention("signer " + fileName)) return {};
    const std::string* name = field(fields, "name");
    auto entry = SignerKeyEntry(fileName, name ? *name : std::string(), key);
    if (!entry) return entry.error();
    if (const std::string* uri = field(fields, kPkcs11Member)) entry->body["pkcs11"] = *uri;
    if (auto seq = journal->Append(*entry); !seq) return seq.error();
    return {};
}

// The token signs; its PIN is asked once per token and run, by the run's tokens.
sdk::Result<sdk::Bytes> signWithTokenKey(sdk::PasswordSource& secrets, sdk::RunJournal* journal,
                                         sdk::ByteView dataToSign, const std::string& fileName,
                                         const KeyFileFields& fields) {
    auto key = OpenTokenKeyFile(secrets, fileName, fields);
    if (!key) return key.error();
    if (sdk::Status st = journalSigner(journal, fileName, fields, key->publicKey()); !st) {
        return st.error();
    }
    return key->Sign(dataToSign);
}

// The key of a file this run has not opened yet, kept by the run from then on.
// The file is opened once: each signature costs a PBKDF2 derivation of 4,096
// rounds otherwise, the bulk of a command's own CPU.
sdk::Result<EVP_PKEY*> openSignatureKey(sdk::PasswordSource& secrets, const std::string& fileName,
                                        const KeyFileFields& fields, const std::string& ski) {
    auto password = secrets.SignatureKeyPassword(fileName, passwordPrompt(fields, ski));
    if (!password) return password.error();
    auto pem = UnsealSigKey(fileName, fields, **password);
    if (!pem) {
        // Ask again next time; a damaged file keeps the password it was opened with.
        if (pem.error().kind() == sdk::ErrorKind::WrongPassword) {
            secrets.ForgetSignatureKeyPassword(fileName);
        }
        return pem.error();
    }
    auto key = PrivateKeyFromPEM(*pem, SigKeyTypeOf(fields), ski);
    if (!key) return key.error();
    return secrets.KeepSignatureKey(fileName, fields, std::move(*key));
}

}  // namespace

sdk::Result<sdk::Bytes> SignWithSignatureKey(sdk::PasswordSource& secrets, sdk::RunJournal* journal,
                                             sdk::ByteView dataToSign,
                                             const std::string& fileName) {
    auto fields = ReadKeyFileFields(fileName);
    if (!fields) return fields.error();
    if (IsTokenKeyFile(*fields)) {
        return signWithTokenKey(secrets, journal, dataToSign, fileName, *fields);
    }
    // The prompt shows the first characters of the identifier.
    const std::string* ski = field(*fields, "ski");
    if (!ski || ski->size() < kSKIPromptChars) {
        return sdk::Error("The signature key file " + fileName +
                          " has no valid subject key identifier.");
    }
    EVP_PKEY* key = secrets.SignatureKey(fileName, *fields);
    if (!key) {
        auto opened = openSignatureKey(secrets, fileName, *fields, *ski);
        if (!opened) return opened.error();
        key = *opened;
    }
    if (sdk::Status st = journalSigner(journal, fileName, *fields, key); !st) return st.error();
    if (SigKeyTypeOf(*fields) == SigKeyType::P521EC) return SignP521SHA512(key, dataToSign);
    return Signature256(dataToSign, key);
}

// Both go through the one opener of signature key files, so that signing,
// selection and the administrator certificate give one file one verdict.
sdk::Result<sdk::Bytes> SignWithP521ECKey(sdk::ByteView dataToSign,
                                          const sdk::SecureBytes& pemBytes,
                                          std::string_view savedSKI) {
    auto key = PrivateKeyFromPEM(pemBytes, SigKeyType::P521EC, savedSKI);
    if (!key) return key.error();
    return SignP521SHA512(key->get(), dataToSign);
}

sdk::Result<sdk::Bytes> SignWithRSA2048Key(sdk::ByteView dataToSign,
                                           const sdk::SecureBytes& pemBytes,
                                           std::string_view savedSKI) {
    auto key = PrivateKeyFromPEM(pemBytes, SigKeyType::RSA2048, savedSKI);
    if (!key) return key.error();
    return Signature256(dataToSign, key->get());
}

sdk::Result<sdk::Bytes> SignP521SHA512(EVP_PKEY* ecKey, sdk::ByteView data) {
    const sdk::Bytes hash = Sha512(data);
    // No digest is set on the context: P-521 takes all 512 bits of SHA-512 as they are.
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(ecKey, nullptr)};
    std::size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, hash.data(), hash.size()) != 1) {
        return sdk::OpensslError("Could not sign with the elliptic-curve key.");
    }
    sdk::Bytes sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, hash.data(), hash.size()) != 1) {
        return sdk::OpensslError("Could not sign with the elliptic-curve key.");
    }
    sig.resize(len);
    return sig;
}

sdk::Result<sdk::Bytes> Signature256(sdk::ByteView dataToSign, EVP_PKEY* rsaKey) {
    if (!rsaKey || EVP_PKEY_get_base_id(rsaKey) != EVP_PKEY_RSA ||
        EVP_PKEY_get_bits(rsaKey) != static_cast<int>(kRSABytes * 8)) {
        return sdk::Error("The signature key is not a 2048-bit RSA key.");
    }
    const sdk::Bytes hash = Sha256(dataToSign);
    auto block = PadANSIX931(hash, 0, hash.size(), kRSABytes * 8);
    if (!block) return block.error();
    // The block carries its own padding, so the key is applied to it raw.
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(rsaKey, nullptr)};
    std::size_t len = kRSABytes;
    sdk::Bytes sig(kRSABytes);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, block->data(), block->size()) != 1) {
        return sdk::OpensslError("Could not sign with the RSA key.");
    }
    if (len > kRSABytes) return sdk::Error("The RSA signature is longer than the key.");
    // Keep the value and pad it on the left: s may have leading zero bytes.
    sig.resize(len);
    sig.insert(sig.begin(), kRSABytes - len, 0);
    return sig;
}

sdk::Result<sdk::Bytes> PadANSIX931(sdk::ByteView data, std::size_t offset, std::size_t length,
                                    std::size_t sigbits) {
    if (offset > data.size() || length > data.size() - offset) {
        return sdk::Error("The digest to pad is shorter than its stated length.");
    }
    // Room for 6B, at least BA, and the trailer 34 CC around the digest.
    if (sigbits % 8 != 0 || sigbits / 8 < length + 4) {
        return sdk::Error("The key is too small for the digest to pad.");
    }
    const std::size_t p = sigbits / 8 - length - 2;
    sdk::Bytes block(sigbits / 8, 0xBB);
    block[0] = 0x6B;
    block[p - 1] = 0xBA;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length,
                block.begin() + static_cast<std::ptrdiff_t>(p));
    block[p + length] = 0x34;
    block[p + length + 1] = 0xCC;
    return block;
}

}  // namespace common
