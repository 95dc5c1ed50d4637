/*
 * Signs with private keys that stay on a PKCS #11 token and are named by a "pkcs11:" URI. Parsing
 * is strict, so that what the URI says is what gets applied. A key is opened in fixed steps: the
 * URI, a logged-in session, the single private key that matches, then its public key, which
 * together make a TokenKey. Creating a key file and opening one share those steps; opening also
 * compares key type and identifier with the file. TokenKey::Sign checks each signature against the
 * public key before returning it. A TokenKey works through its session, which has to stay open as
 * long as the key is used.
 */
#include "common/tokenkeys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <p11-kit/uri.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/asn1.h"
#include "common/digests.h"
#include "common/fingerprints.h"
#include "common/p521.h"
#include "common/signer.h"
#include "sdk/screentext.h"
#include "sdk/text.h"

namespace common {

namespace {

constexpr std::size_t kMaxUriChars = 2048;
constexpr std::size_t kRSABytes = 256;
// CKM_ECDSA returns r and s side by side, each at the full width of a coordinate: 521 bits need 66
// bytes, so 132 in all.
constexpr std::size_t kP521SignatureBytes = 2 * kP521CoordinateLength;
// DER of the named curve P-521, OID 1.3.132.0.35.
const sdk::Bytes kP521Params{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
// Big-endian and without leading zeros, so a token's value is stripped the same way before it is
// compared: 00 01 00 01 matches too.
const sdk::Bytes kExponent65537{0x01, 0x00, 0x01};

struct FreeUri {
    void operator()(P11KitUri* u) const noexcept { p11_kit_uri_free(u); }
};
using UriPtr = std::unique_ptr<P11KitUri, FreeUri>;
// p11_kit_uri_format hands over a string from malloc, so it goes back with free and not with
// delete.
struct FreeText {
    void operator()(char* p) const noexcept { std::free(p); }
};

sdk::Error uriError(const std::string& why) {
    return sdk::Error("The PKCS #11 URI cannot be used: " + why);
}

// The attributes cux applies; every one of them narrows which token or key
// is meant, and one that cux did not apply would only seem to.
const std::set<std::string> kPathAttributes = {"token",  "manufacturer", "model", "serial",
                                               "object", "id",           "type"};

// Without a "=" the whole piece is the name, since substr then runs to the end. The caller has to
// test for the "=" itself.
std::string nameOf(std::string_view piece) {
    return std::string(piece.substr(0, piece.find('=')));
}

// What the parser would take or drop without a word: checked before it runs.
sdk::Status checkAttributeNames(std::string_view text) {
    const std::size_t q = text.find('?');
    // Without a "?" q is npos, and the path is the whole text.
    const std::string_view path = text.substr(0, q);
    if (q != std::string_view::npos) {
        // Both branches return, so the first piece after the "?" settles the refusal and no query
        // attribute gets through. The messages quote only what stands before the "=", which keeps
        // the value of pin-value off the screen.
        for (const std::string_view piece : sdk::SplitAt(text.substr(q + 1), '&')) {
            const std::string name = nameOf(piece);
            if (name == "pin-value" || name == "pin-source") {
                return uriError("it carries the PIN (" + name +
                                "). Leave the PIN out: cux asks for it when the token needs it.");
            }
            return uriError("it names \"" + sdk::WithoutControlCharactersOnOneLine(name) +
                            "\", which cux does not use. Name the token and the key only.");
        }
    }
    // A name given twice would leave it open which value counts, so the second one ends the check.
    std::set<std::string> seen;
    for (const std::string_view piece : sdk::SplitAt(path, ';')) {
        const std::string name = nameOf(piece);
        if (piece.find('=') == std::string_view::npos || !kPathAttributes.contains(name)) {
            return uriError("it names \"" + sdk::WithoutControlCharactersOnOneLine(name) +
                            "\", which cux does not use. Name the token (token, manufacturer, "
                            "model, serial) and the key (object, id) only.");
        }
        // The name is quoted as it is here: it has passed the test against kPathAttributes and can
        // hold no control characters.
        if (!seen.insert(name).second) return uriError("it names \"" + name + "\" twice.");
    }
    return {};
}

// The text fields of CK_TOKEN_INFO have a fixed width, are filled up with blanks and have no
// terminating zero, so the width must come from the field itself.
std::string padded(const CK_UTF8CHAR* field, std::size_t width) {
    return sdk::PaddedText(field, width);
}

// Text that does not fit is refused and not cut, because a shortened value would name another
// token. The serial number field holds 16 bytes, for example, so a text of 17 is an error. Shorter
// text is followed by blanks, with no zero byte.
sdk::Status setPadded(CK_UTF8CHAR* field, std::size_t width, const std::string& text,
                      const char* what) {
    if (text.size() > width) {
        return sdk::Error(std::string("The token's ") + what + " is longer than a token's.");
    }
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size());
    return {};
}

// Tells an attribute the URI does not have (nullopt) from one it gives without a value (empty
// bytes); ParseTokenKeyUri needs the difference to refuse "id=". The bytes are copied, so the
// result does not depend on the life of the URI object.
std::optional<sdk::Bytes> attributeBytes(P11KitUri* uri, CK_ATTRIBUTE_TYPE type) {
    const CK_ATTRIBUTE* a = p11_kit_uri_get_attribute(uri, type);
    if (a == nullptr) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(a->pValue);
    return p == nullptr ? sdk::Bytes() : sdk::Bytes(p, p + a->ulValueLen);
}

// "the label "alice"", "the id 01", or both: how a text names the key a URI means.
std::string keyWords(const TokenKeyUri& uri) {
    std::string out;
    if (uri.object) {
        // A label can bring in control characters through percent-encoding, so it is cleaned
        // before it goes into a message; an id may be any bytes and is shown in hexadecimal.
        out = "the label \"" + sdk::WithoutControlCharactersOnOneLine(*uri.object) + "\"";
    }
    if (uri.id) {
        if (!out.empty()) out += " and ";
        out += "the id " + sdk::HexLower(*uri.id);
    }
    return out;
}

// CK_ATTRIBUTE values point into what they describe: the holders outlive
// every template made of them.
struct KeyTemplate {
    CK_OBJECT_CLASS cls;
    std::string label;
    sdk::Bytes id;
    std::vector<CK_ATTRIBUTE> attrs;

    // Label and id are copied into the members first, and the attributes then point at those
    // copies. Neither member may change afterwards, or the pointers and lengths in attrs no longer
    // fit. A label or id the URI lacks adds no attribute and so does not narrow the search.
    KeyTemplate(CK_OBJECT_CLASS c, const TokenKeyUri& uri) : cls(c) {
        attrs.push_back({CKA_CLASS, &cls, sizeof cls});
        if (uri.object) {
            label = *uri.object;
            attrs.push_back({CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())});
        }
        if (uri.id) {
            id = *uri.id;
            attrs.push_back({CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())});
        }
    }
    // The attributes of a copy would still point into the object it was copied from. Deleting the
    // copy operations also keeps the compiler from supplying moves.
    KeyTemplate(const KeyTemplate&) = delete;
    KeyTemplate& operator=(const KeyTemplate&) = delete;
};

// The token gives the value as raw bytes in the memory form of a CK_ULONG. An absent value and one
// of another size end in the same error, and the size is checked before the bytes are copied.
sdk::Result<CK_ULONG> ulongAttribute(sdk::TokenSession& s, CK_OBJECT_HANDLE o,
                                     CK_ATTRIBUTE_TYPE type, const std::string& what) {
    auto value = s.Attribute(o, type);
    if (!value) return value.error();
    if (!*value || (*value)->size() != sizeof(CK_ULONG)) {
        return sdk::Error("The key on " + sdk::TokenName(s.token()) + " does not say its " + what +
                          ".");
    }
    CK_ULONG out = 0;
    std::memcpy(&out, (*value)->data(), sizeof out);
    return out;
}

// An attribute of the private key, or else of the one public key that shares
// its id (or, without an id, its label): a module need not give the public
// values with the private key.
sdk::Result<std::optional<sdk::Bytes>> publicValue(sdk::TokenSession& s, CK_OBJECT_HANDLE priv,
                                                   CK_KEY_TYPE keyType, CK_ATTRIBUTE_TYPE type) {
    // There are three outcomes: an error when the token call fails, nullopt when the value cannot
    // be had or tied to this key, and otherwise the value. An empty value on the private key
    // counts as none and leads on to the public key.
    auto own = s.Attribute(priv, type);
    if (!own) return own.error();
    if (*own && !(*own)->empty()) return own;
    auto id = s.Attribute(priv, CKA_ID);
    if (!id) return id.error();
    auto label = s.Attribute(priv, CKA_LABEL);
    if (!label) return label.error();
    // The template points at these locals and at the id and label read above, so they all have to
    // live until Find returns.
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_KEY_TYPE kt = keyType;
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &cls, sizeof cls},
                                       {CKA_KEY_TYPE, &kt, sizeof kt}};
    // The id goes first and the label serves only when there is no id. The key type is part of the
    // match, so an RSA public key with the same id as an elliptic-curve key is not taken for its
    // partner.
    if (*id && !(*id)->empty()) {
        match.push_back({CKA_ID, (*id)->data(), static_cast<CK_ULONG>((*id)->size())});
    } else if (*label && !(*label)->empty()) {
        match.push_back({CKA_LABEL, (*label)->data(), static_cast<CK_ULONG>((*label)->size())});
    } else {
        return std::optional<sdk::Bytes>();
    }
    auto found = s.Find(match);
    if (!found) return found.error();
    // With two or more matches nothing says which public key belongs to the private one, so none
    // is used.
    if (found->size() != 1) return std::optional<sdk::Bytes>();
    return s.Attribute(found->front(), type);
}

// The bits of an unsigned big-endian number without leading zero bytes.
std::size_t bitLength(sdk::ByteView n) {
    // Expects leading zero bytes to be stripped already: with a first byte of 0 the loop below
    // would never see a top bit and not end. Example: 01 00 starts at 16 bits, 01 is shifted 7
    // times until its top bit is set, and the result is 9.
    if (n.empty()) return 0;
    std::size_t bits = n.size() * 8;
    for (std::uint8_t top = n[0]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) {
        --bits;
    }
    return bits;
}

// CKA_EC_POINT is the DER OCTET STRING of the point; some modules give the
// bare point.
std::optional<sdk::Bytes> ecPoint(const sdk::Bytes& value) {
    // 0x04 is both the mark of an uncompressed point and the tag of an OCTET STRING, so the length
    // has to decide. A bare P-521 point is 1 + 2 * 66 = 133 bytes; the wrapped one starts 04 81 85
    // and has 136.
    if (value.size() == kP521PointLength && value[0] == 0x04) return value;
    sdk::DerReader r{value, Asn1Error};
    auto octets = r.element(sdk::ASN1_OCTET_STRING_TAG, "OCTET STRING");
    // Bytes left over after the OCTET STRING make the value unreadable; they are not ignored.
    if (!octets || !r.done()) return std::nullopt;
    return sdk::ToBytes(octets->content);
}

// The public key of the private key `priv`, which must be a P-521 key or an
// RSA key of 2048 bits with exponent 65537.
sdk::Result<std::pair<SigKeyType, sdk::EvpPkeyPtr>> publicKeyOf(sdk::TokenSession& s,
                                                                CK_OBJECT_HANDLE priv,
                                                                const std::string& which) {
    const std::string where = " on " + sdk::TokenName(s.token());
    auto keyType = ulongAttribute(s, priv, CKA_KEY_TYPE, "key type");
    if (!keyType) return keyType.error();
    if (*keyType == CKK_EC) {
        auto params = publicValue(s, priv, CKK_EC, CKA_EC_PARAMS);
        if (!params) return params.error();
        // The parameters are compared byte for byte, so only the named-curve form of P-521 passes;
        // the same curve spelled out as explicit parameters does not.
        if (!*params || **params != kP521Params) {
            return sdk::Error("The key with " + which + where +
                              " is an elliptic-curve key on another curve than P-521, which crypto "
                              "units do not take.");
        }
        auto point = publicValue(s, priv, CKK_EC, CKA_EC_POINT);
        if (!point) return point.error();
        // A point that is absent, one that cannot be unwrapped and one that P521PublicKey does not
        // accept all end as a null key and share the message below.
        std::optional<sdk::Bytes> bare = *point ? ecPoint(**point) : std::nullopt;
        sdk::EvpPkeyPtr key = bare ? P521PublicKey(*bare) : nullptr;
        if (!key) {
            return sdk::Error("The public key of the key with " + which + where +
                              " cannot be read from the token.");
        }
        return std::make_pair(SigKeyType::P521EC, std::move(key));
    }
    if (*keyType == CKK_RSA) {
        auto modulus = publicValue(s, priv, CKK_RSA, CKA_MODULUS);
        if (!modulus) return modulus.error();
        auto exponent = publicValue(s, priv, CKK_RSA, CKA_PUBLIC_EXPONENT);
        if (!exponent) return exponent.error();
        if (!*modulus || !*exponent) {
            return sdk::Error("The public key of the key with " + which + where +
                              " cannot be read from the token.");
        }
        // Some encodings put a zero byte before a modulus whose top bit is set, which makes 257
        // bytes of a 2048-bit number; stripping it lets the length be judged. Both views point
        // into modulus and exponent, which must outlive them.
        const sdk::ByteView n = sdk::WithoutLeadingZeros(**modulus);
        const sdk::ByteView e = sdk::WithoutLeadingZeros(**exponent);
        // 256 bytes with the top bit set are exactly 2048 bits; a 2047-bit modulus also fills 256
        // bytes and fails on that bit. The length is tested first, so n[0] is read only when it
        // exists. This form of std::equal also compares the lengths.
        if (n.size() != kRSABytes || (n[0] & 0x80) == 0 ||
            !std::equal(e.begin(), e.end(), kExponent65537.begin(), kExponent65537.end())) {
            return sdk::Error("The key with " + which + where + " is an RSA key of " +
                              std::to_string(bitLength(n)) + " bits with exponent " +
                              sdk::HexLower(e) +
                              " (hexadecimal); crypto units take RSA keys of 2048 bits with "
                              "exponent 65537.");
        }
        auto key = RSAPublicKey(
            n, e, "The public key of the key with " + which + where + " is not usable.");
        if (!key) return key.error();
        return std::make_pair(SigKeyType::RSA2048, std::move(*key));
    }
    return sdk::Error("The key with " + which + where +
                      " is neither a P-521 nor an RSA key, which crypto units do not take.");
}

// The one private key on the token that the URI names.
sdk::Result<CK_OBJECT_HANDLE> privateKeyOf(sdk::TokenSession& s, const TokenKeyUri& uri) {
    // The class is part of the template, so a public key with the same label or id does not count
    // as a second match.
    const KeyTemplate match(CKO_PRIVATE_KEY, uri);
    auto found = s.Find(match.attrs);
    if (!found) return found.error();
    const std::string where = sdk::TokenName(s.token());
    if (found->empty()) {
        return sdk::Error("No private key on " + where + " has " + keyWords(uri) + ".");
    }
    if (found->size() > 1) {
        return sdk::Error(std::to_string(found->size()) + " private keys on " + where + " have " +
                          keyWords(uri) +
                          ": the key's URI must name one of them, for example by its id.");
    }
    return found->front();
}

// The public key is read at opening, so that a TokenKey can check its own signatures and its
// identifier can be calculated without asking the token again.
sdk::Result<TokenKey> openKey(sdk::TokenSession& s, const TokenKeyUri& uri) {
    auto priv = privateKeyOf(s, uri);
    if (!priv) return priv.error();
    auto pub = publicKeyOf(s, *priv, keyWords(uri));
    if (!pub) return pub.error();
    return TokenKey(s, *priv, pub->first, std::move(pub->second));
}

// In lower-case hexadecimal this is the "ski" of a key file: NewTokenSigKeyFile writes it and
// OpenTokenKeyFile compares it.
sdk::Result<sdk::Bytes> identifier(const TokenKey& key) {
    return key.type() == SigKeyType::P521EC ? CalculateECKeyHash(key.publicKey())
                                            : CalculateRSAKeyHash(key.publicKey());
}

// --generate: a P-521 key pair that only signs and never leaves the token.
sdk::Status generateKeyPair(sdk::TokenSession& s, const TokenKeyUri& uri) {
    // Public keys are searched too: one left over with the same id would make two matches in
    // publicValue after the new pair is made, and publicValue then gives no value.
    for (const CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        const KeyTemplate match(cls, uri);
        auto found = s.Find(match.attrs);
        if (!found) return found.error();
        if (!found->empty()) {
            return sdk::Error("A key with " + keyWords(uri) + " is on " +
                              sdk::TokenName(s.token()) +
                              " already; --generate makes a key only where none matches the URI.");
        }
    }
    // The attributes hold pointers to these locals, so they must stay in scope until
    // GenerateKeyPair has returned. The curve parameters are copied because pValue is not a
    // pointer to const.
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_KEY_TYPE ec = CKK_EC;
    sdk::Bytes params = kP521Params;
    // Both halves get the label and id of the URI. That is how privateKeyOf finds the private key
    // later and how publicValue finds its partner.
    const KeyTemplate pubNames(CKO_PUBLIC_KEY, uri);
    const KeyTemplate privNames(CKO_PRIVATE_KEY, uri);
    std::vector<CK_ATTRIBUTE> pub(pubNames.attrs.begin(), pubNames.attrs.end());
    // CKA_TOKEN makes the key outlast the session. CKA_PRIVATE is off for the public half, so
    // reading it needs no login.
    pub.insert(pub.end(), {{CKA_KEY_TYPE, &ec, sizeof ec},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &no, sizeof no},
                           {CKA_EC_PARAMS, params.data(), static_cast<CK_ULONG>(params.size())},
                           {CKA_VERIFY, &yes, sizeof yes},
                           {CKA_ENCRYPT, &no, sizeof no},
                           {CKA_WRAP, &no, sizeof no},
                           {CKA_DERIVE, &no, sizeof no}});
    std::vector<CK_ATTRIBUTE> priv(privNames.attrs.begin(), privNames.attrs.end());
    // CKA_SENSITIVE with CKA_EXTRACTABLE off keeps the private value on the token. Signing is
    // allowed, and the other uses listed here are turned off one by one.
    priv.insert(priv.end(), {{CKA_KEY_TYPE, &ec, sizeof ec},
                             {CKA_TOKEN, &yes, sizeof yes},
                             {CKA_PRIVATE, &yes, sizeof yes},
                             {CKA_SENSITIVE, &yes, sizeof yes},
                             {CKA_EXTRACTABLE, &no, sizeof no},
                             {CKA_SIGN, &yes, sizeof yes},
                             {CKA_SIGN_RECOVER, &no, sizeof no},
                             {CKA_DECRYPT, &no, sizeof no},
                             {CKA_UNWRAP, &no, sizeof no},
                             {CKA_DERIVE, &no, sizeof no}});
    // The new handles are not passed on: NewTokenSigKeyFile looks the key up again by its URI, so
    // a generated key goes through the same checks as one that was there before.
    auto made = s.GenerateKeyPair(CKM_EC_KEY_PAIR_GEN, std::move(pub), std::move(priv));
    if (!made) return made.error();
    return {};
}

sdk::Error notVerified(const TokenKey& key) {
    return sdk::Error("The signature of the key on " + sdk::TokenName(key.token()) +
                      " does not verify with its public key: the token's key, its public key "
                      "or its signing mechanism is not what cux expects, and the key is not used.");
}

}  // namespace

sdk::Result<TokenKeyUri> ParseTokenKeyUri(std::string_view text) {
    if (text.size() > kMaxUriChars) return uriError("it is longer than cux reads.");
    if (!text.starts_with("pkcs11:")) return uriError("it does not start with \"pkcs11:\".");
    // Accepts 0x21 to 0x7E only. This also keeps out zero bytes, at which the C string handed to
    // the parser below would end early, leaving the rest of the text unread.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            return uriError(
                "it holds a blank or a character that a URI writes with %, as in "
                "token=Admin%20card.");
        }
    }
    if (sdk::Status st = checkAttributeNames(text.substr(7)); !st) return st.error();

    const UriPtr uri{p11_kit_uri_new()};
    if (!uri) return sdk::Error("Could not read the PKCS #11 URI: out of memory.");
    // A string_view need not end in a zero byte, and the parser takes a C string.
    const std::string zero(text);
    const int rc = p11_kit_uri_parse(zero.c_str(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, uri.get());
    if (rc != P11_KIT_URI_OK) {
        const char* why = p11_kit_uri_message(rc);
        return uriError(std::string(why ? why : "it is not valid") + ".");
    }
    if (p11_kit_uri_any_unrecognized(uri.get())) {
        return uriError("it names attributes cux does not use.");
    }

    TokenKeyUri out;
    // The token information belongs to the URI object, so its fields are copied out. An attribute
    // that was not given has to arrive as empty text: the checks below and FormatTokenKeyUri read
    // empty as "not named".
    const CK_TOKEN_INFO* info = p11_kit_uri_get_token_info(uri.get());
    out.token.label = padded(info->label, sizeof info->label);
    out.token.manufacturer = padded(info->manufacturerID, sizeof info->manufacturerID);
    out.token.model = padded(info->model, sizeof info->model);
    out.token.serial = padded(info->serialNumber, sizeof info->serialNumber);
    if (auto label = attributeBytes(uri.get(), CKA_LABEL)) {
        out.object = std::string(label->begin(), label->end());
    }
    out.id = attributeBytes(uri.get(), CKA_ID);
    // A URI without a type is accepted. The type is not kept in the result, because lookups set
    // their own object class and FormatTokenKeyUri writes it anyway.
    if (auto cls = attributeBytes(uri.get(), CKA_CLASS)) {
        CK_OBJECT_CLASS value = 0;
        if (cls->size() == sizeof value) std::memcpy(&value, cls->data(), sizeof value);
        if (cls->size() != sizeof value || value != CKO_PRIVATE_KEY) {
            return uriError("its type is not \"private\": it must name a private key.");
        }
    }
    // An empty label or id would match only keys that have one so, not any key.
    if ((out.object && out.object->empty()) || (out.id && out.id->empty())) {
        return uriError("it gives an empty label (object=) or id (id=).");
    }
    // Manufacturer and model alone are not enough, as many tokens share them. A label without a
    // serial number passes here, which lets NewTokenSigKeyFile start from it; the rules for key
    // files ask for the serial number as well.
    if (out.token.label.empty() && out.token.serial.empty()) {
        return uriError(
            "it names no token: give its label (token=) or its serial number (serial=).");
    }
    if (!out.object && !out.id) {
        return uriError("it names no key: give its label (object=) or its id (id=).");
    }
    return out;
}

sdk::Result<std::string> FormatTokenKeyUri(const TokenKeyUri& in) {
    const UriPtr uri{p11_kit_uri_new()};
    if (!uri) return sdk::Error("Could not write the PKCS #11 URI: out of memory.");
    CK_TOKEN_INFO* info = p11_kit_uri_get_token_info(uri.get());
    // The rows point straight into the token information of the URI object and refer to the texts
    // of the argument, so filling a field changes the URI itself.
    const struct {
        CK_UTF8CHAR* field;
        std::size_t width;
        const std::string& text;
        const char* what;
    } fields[] = {
        {info->label, sizeof info->label, in.token.label, "label"},
        {info->manufacturerID, sizeof info->manufacturerID, in.token.manufacturer, "manufacturer"},
        {info->model, sizeof info->model, in.token.model, "model"},
        {info->serialNumber, sizeof info->serialNumber, in.token.serial, "serial number"},
    };
    for (const auto& f : fields) {
        // Left unset (zero bytes) is left out of the text.
        if (f.text.empty()) continue;
        if (sdk::Status st = setPadded(f.field, f.width, f.text, f.what); !st) return st.error();
    }
    // The type is written even if the URI that was parsed had none, so stored URIs say outright
    // that they mean a private key.
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE type{CKA_CLASS, &cls, sizeof cls};
    (void)p11_kit_uri_set_attribute(uri.get(), &type);
    std::string label = in.object.value_or("");
    if (in.object) {
        CK_ATTRIBUTE a{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())};
        (void)p11_kit_uri_set_attribute(uri.get(), &a);
    }
    sdk::Bytes id = in.id.value_or(sdk::Bytes());
    if (in.id) {
        CK_ATTRIBUTE a{CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())};
        (void)p11_kit_uri_set_attribute(uri.get(), &a);
    }
    char* raw = nullptr;
    const int rc = p11_kit_uri_format(uri.get(), P11_KIT_URI_FOR_OBJECT_ON_TOKEN, &raw);
    // The text gets its owner before the result code is looked at, so it is freed on the error
    // path too.
    const std::unique_ptr<char, FreeText> text{raw};
    if (rc != P11_KIT_URI_OK || !text) return sdk::Error("Could not write the PKCS #11 URI.");
    return std::string(text.get());
}

// Looks only at whether the member is there. A file with an unusable URI still counts as a token
// key file, so SignWithSignatureKey sends it to OpenTokenKeyFile, which names what is wrong with
// it.
bool IsTokenKeyFile(const KeyFileFields& fields) {
    return fields.contains(kPkcs11Member);
}

// The same conditions that OpenTokenKeyFile puts before its login, given as yes or no and without
// touching a token. Change both together, or a listed file may be one that cannot be opened.
bool IsValidTokenKeyFields(const KeyFileFields& fields) {
    if (fields.contains("seaSalt") || fields.contains("enckey")) return false;
    auto uri = ParseTokenKeyUri(FieldOrEmpty(fields, kPkcs11Member));
    return uri && !uri->token.serial.empty();
}

// Empty in two cases: the URI cannot be used, or it names its token by serial number without a
// label.
std::string TokenLabelOf(const KeyFileFields& fields) {
    auto uri = ParseTokenKeyUri(FieldOrEmpty(fields, kPkcs11Member));
    return uri ? uri->token.label : std::string();
}

// The result has the same form as a signature by a key kept in a file: DER for P-521, 256 bytes
// for RSA. It is returned only after it verifies with the public key read at opening; otherwise
// the caller gets an error and no signature.
sdk::Result<sdk::Bytes> TokenKey::Sign(sdk::ByteView data) const {
    if (m_type == SigKeyType::P521EC) {
        const sdk::Bytes digest = Sha512(data);
        auto raw = m_session->Sign(CKM_ECDSA, m_key, digest);
        if (!raw) return raw.error();
        // Any other length could not be split into r and s at the middle.
        if (raw->size() != kP521SignatureBytes) return notVerified(*this);
        const sdk::ByteView rs(*raw);
        const sdk::Bytes der =
            EcdsaSignatureDer(rs.first(kP521CoordinateLength), rs.subspan(kP521CoordinateLength));
        // As SignP521SHA512 signs: the whole digest, no digest set on the context.
        const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(m_public.get(), nullptr)};
        const bool ok =
            ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
            EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
        // A failed check leaves entries in OpenSSL's error queue; cleared here, they cannot turn
        // up in the message of a later, unrelated failure.
        sdk::ClearOpensslErrors();
        if (!ok) return notVerified(*this);
        return der;
    }
    const sdk::Bytes digest = Sha256(data);
    // For the 32-byte digest the block is 6B, 220 times BB, BA, the digest from byte 222, then 34
    // CC: 256 bytes.
    auto block = PadANSIX931(digest, 0, digest.size(), kRSABytes * 8);
    if (!block) return block.error();
    // CKM_RSA_X_509 is the bare RSA operation, so the token adds no padding of its own. The number
    // must be below the modulus, and it is: the block starts with 6B, while publicKeyOf requires a
    // modulus with its top bit set.
    auto sig = m_session->Sign(CKM_RSA_X_509, m_key, *block);
    if (!sig) return sig.error();
    // Has to come before the padding: with a longer signature the unsigned subtraction below would
    // wrap to a huge count.
    if (sig->size() > kRSABytes) return notVerified(*this);
    // The value, padded on the left to the modulus' length, as Signature256 gives it.
    sig->insert(sig->begin(), kRSABytes - sig->size(), 0);
    const sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new(m_public.get(), nullptr)};
    sdk::Bytes recovered(kRSABytes);
    std::size_t len = recovered.size();
    // The public operation without padding turns the signature back into the number that was
    // signed, so all 256 bytes must equal the block, not just the digest inside it.
    const bool ok =
        ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &len, sig->data(), sig->size()) == 1 &&
        len == block->size() && CRYPTO_memcmp(recovered.data(), block->data(), len) == 0;
    sdk::ClearOpensslErrors();
    if (!ok) return notVerified(*this);
    return std::move(*sig);
}

// Everything that can be judged from the file alone is checked before the login, so a damaged file
// does not lead to a PIN prompt. The key found on the token is then held against the file's
// "keyType" and "ski".
sdk::Result<TokenKey> OpenTokenKeyFile(sdk::PasswordSource& secrets, const std::string& fileName,
                                       const KeyFileFields& fields) {
    // A file that also holds a sealed key says two things about one key.
    if (fields.contains("seaSalt") || fields.contains("enckey")) {
        return sdk::Error("The signature key file " + fileName +
                              " names a key on a token and holds a sealed key as well.",
                          sdk::ErrorKind::KeyFileDamaged);
    }
    auto uri = ParseTokenKeyUri(FieldOrEmpty(fields, kPkcs11Member));
    if (!uri) {
        return sdk::Error("The signature key file " + fileName +
                              " names its token with a URI that "
                              "cannot be used: " +
                              uri.error().text(),
                          sdk::ErrorKind::KeyFileDamaged);
    }
    // Two tokens can carry the same label, so a label alone does not tie the file to one token.
    if (uri->token.serial.empty()) {
        return sdk::Error(
            "The signature key file " + fileName + " does not name the serial number of its token.",
            sdk::ErrorKind::KeyFileDamaged);
    }
    auto session = secrets.tokens().LoggedIn(uri->token, secrets);
    if (!session) return session.error();
    auto key = openKey(**session, *uri);
    if (!key) return key.error();
    // A file without "keyType" counts as RSA, so a P-521 key on the token is refused for it.
    if (key->type() != SigKeyTypeOf(fields)) {
        return sdk::Error("The key on " + sdk::TokenName(key->token()) + " is " +
                          (key->type() == SigKeyType::P521EC ? "a P-521 key" : "an RSA key") +
                          ", which the signature key file " + fileName + " does not say.");
    }
    auto ski = identifier(*key);
    if (!ski) return ski.error();
    // The comparison is of text in lower case: a "ski" written in capitals does not match, even
    // for the right key.
    if (sdk::HexLower(*ski) != FieldOrEmpty(fields, "ski")) {
        return sdk::Error("Miscompare on saved and calculated Subject Key Identifier.");
    }
    return std::move(*key);
}

// Nothing is written to disk here; the caller gets the content of the key file. With `generate`
// the pair is made first, and from there new and existing keys take the same way.
sdk::Result<std::string> NewTokenSigKeyFile(sdk::PasswordSource& secrets, const TokenKeyUri& uri,
                                            const std::string& name, bool generate) {
    auto session = secrets.tokens().LoggedIn(uri.token, secrets, generate);
    if (!session) return session.error();
    if (generate) {
        if (sdk::Status st = generateKeyPair(**session, uri); !st) return st.error();
    }
    auto key = openKey(**session, uri);
    if (!key) return key.error();
    // A test digest, signed on the token and verified here.
    sdk::Bytes test(32);
    if (RAND_bytes(test.data(), static_cast<int>(test.size())) != 1) {
        return sdk::OpensslError("Could not draw the test data to sign.");
    }
    // The signature itself is dropped. Sign succeeds only if the result verifies, so this shows
    // that the private key works and belongs to the public key before a file names it.
    if (auto sig = key->Sign(test); !sig) return sig.error();
    auto ski = identifier(*key);
    if (!ski) return ski.error();

    // The URI as given, and the serial number of the token it found: from now
    // on only that token is this key's.
    TokenKeyUri stored = uri;
    // A URI that gave only a label gains the serial number here; OpenTokenKeyFile would refuse the
    // file without it.
    stored.token.serial = key->token().serial;
    auto text = FormatTokenKeyUri(stored);
    if (!text) return text.error();
    // There is no "seaSalt" or "enckey", since a token key file that has either is taken as
    // damaged.
    const KeyFileFields fields = {
        {"keyType", key->type() == SigKeyType::P521EC ? kP521KeyType : kRSA2048KeyType},
        {"name", name},
        {kPkcs11Member, *text},
        {"ski", sdk::HexLower(*ski)},
    };
    return EncodeKeyFileFields(fields);
}

}  // namespace common
