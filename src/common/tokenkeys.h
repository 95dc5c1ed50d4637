// Signature keys held on a token (a smart card, a USB token, a network HSM):
// the private key never leaves it, and the token signs. Such a key's file,
// N.sigkey like any other, holds no sealed key, only where the key is:
//   {"keyType":"p521ec","name":"alice","pkcs11":"pkcs11:…;serial=…","ski":"…"}
// "pkcs11" is a PKCS #11 URI (RFC 7512) naming the token, with the serial
// number of the token the key was registered on (a look-alike token with a
// copied label is another token), and the key by its label (object=) and/or
// its id (id=); "keyType" is "p521ec" or "rsa2048"; "ski" is the key's
// identifier as for a key kept in a file. A cux that predates token keys finds
// no sealed key in it and does not list it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/passwords.h"
#include "sdk/pkcs11.h"
#include "sdk/result.h"

namespace common {

inline constexpr const char* kPkcs11Member = "pkcs11";
// "keyType" of an RSA key on a token (readers take any value but "p521ec" for RSA).
inline constexpr const char* kRSA2048KeyType = "rsa2048";

// A key on a token, as a PKCS #11 URI names it.
struct TokenKeyUri {
    sdk::TokenMatch token;
    std::optional<std::string> object;  // the key's label (CKA_LABEL)
    std::optional<sdk::Bytes> id;       // the key's id (CKA_ID)
};

// Reads a PKCS #11 URI that names one private key on one token: the path
// attributes token, manufacturer, model, serial, object, id and type (which
// must be "private" when given), at least one of token and serial and at
// least one of object and id. Refused: a PIN in the URI (pin-value,
// pin-source; cux asks for the PIN, and a URI travels in arguments and files),
// a module or slot (the module is CUX_PKCS11_MODULE's), and any other
// attribute, since one that cux did not apply would narrow nothing.
[[nodiscard]] sdk::Result<TokenKeyUri> ParseTokenKeyUri(std::string_view text);
// The URI's text in the form a key file stores it.
[[nodiscard]] sdk::Result<std::string> FormatTokenKeyUri(const TokenKeyUri& uri);

// Whether the file's key is on a token: it has a "pkcs11" member.
bool IsTokenKeyFile(const KeyFileFields& fields);
// The listing's rule for a token key file (beside "name" and "ski", which
// IsValidSigKeyFile checks for both kinds): "pkcs11" a URI that
// ParseTokenKeyUri takes, with the token's serial number, and neither
// "seaSalt" nor "enckey".
bool IsValidTokenKeyFields(const KeyFileFields& fields);
// The token's label as the file's URI names it; empty when it names none.
std::string TokenLabelOf(const KeyFileFields& fields);

// A private key found on a logged-in token, and its public key read from the
// token.
class TokenKey {
  public:
    TokenKey(sdk::TokenSession& session, CK_OBJECT_HANDLE key, SigKeyType type,
             sdk::EvpPkeyPtr publicKey)
        : m_session(&session), m_key(key), m_type(type), m_public(std::move(publicKey)) {}

    SigKeyType type() const { return m_type; }
    EVP_PKEY* publicKey() const { return m_public.get(); }
    const sdk::TokenFound& token() const { return m_session->token(); }

    // What a key kept in a file gives (SignP521SHA512, Signature256): for
    // P-521 the token signs the SHA-512 digest of `data` (CKM_ECDSA) and its
    // raw r || s becomes the DER SEQUENCE {r, s}; for RSA it raises the X9.31
    // block of the SHA-256 digest to its private exponent (CKM_RSA_X_509),
    // 256 bytes. Every signature is verified with the public key before it is
    // returned, so that a key and public key that do not belong together, or
    // a mechanism the token applies otherwise, never reach a crypto unit.
    [[nodiscard]] sdk::Result<sdk::Bytes> Sign(sdk::ByteView data) const;

  private:
    sdk::TokenSession* m_session;
    CK_OBJECT_HANDLE m_key;
    SigKeyType m_type;
    sdk::EvpPkeyPtr m_public;
};

// The key of the token key file `fileName`: the token logged in (its PIN
// asked through `secrets` once per token and run), the one private key the
// URI names found, and its public key, which must be of the kind "keyType"
// says and have the file's "ski" ("Miscompare on saved and calculated Subject
// Key Identifier."). No token, no key, several keys, a locked PIN: a sentence
// naming the token.
[[nodiscard]] sdk::Result<TokenKey> OpenTokenKeyFile(sdk::PasswordSource& secrets,
                                                     const std::string& fileName,
                                                     const KeyFileFields& fields);

// sigkey-add --pkcs11: the content of the key file of the key `uri` names,
// after a test signature verified. With `generate`, the key pair is made on
// the token first (P-521; the private key private, sensitive, not
// extractable, for signing only; labelled and identified as the URI says),
// and refused when a key already matches the URI. Accepted: a P-521 key, an
// RSA key of 2048 bits with exponent 65537.
[[nodiscard]] sdk::Result<std::string> NewTokenSigKeyFile(sdk::PasswordSource& secrets,
                                                          const TokenKeyUri& uri,
                                                          const std::string& name, bool generate);

}  // namespace common
