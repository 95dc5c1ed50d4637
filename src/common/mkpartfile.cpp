/*
 * Seals a 32-byte key part under a password into the text fields of a key file, and opens it
 * again. NewMkPartFile goes from salt to derived key to sealed bytes and stores salt and result as
 * hexadecimal; OpenMkPart walks the same steps backwards from the stored fields. UnsealKeyPart
 * wraps the opening for a load: it reads the file afresh, prefers a part the run already keeps,
 * and otherwise gets the password and hands the opened part to the password source to keep.
 */
#include "common/mkpartfile.h"

#include "common/envelope.h"
#include "common/fingerprints.h"

namespace common {

namespace {

constexpr std::size_t kMaxDescBytes = 30;
constexpr std::size_t kVpChars = 64;
constexpr std::size_t kSaltChars = 64;
// Nonce, part and tag make 12 + 32 + 16 = 60 bytes, and two hexadecimal digits for each give 120
// characters.
constexpr std::size_t kEnckeyChars = 2 * (12 + kMkPartBytes + 16);

}  // namespace

bool IsValidMkPartFile(const KeyFileFields& fields) {
    // Only lengths are compared. A value of the right length that is not hexadecimal passes here
    // and is refused when OpenMkPart decodes it.
    return FieldOrEmpty(fields, "desc").size() <= kMaxDescBytes &&
           FieldOrEmpty(fields, "vp").size() == kVpChars &&
           FieldOrEmpty(fields, "enckey").size() == kEnckeyChars &&
           FieldOrEmpty(fields, "seaSalt").size() == kSaltChars;
}

sdk::Result<std::vector<std::string>> ListMkPartFiles() {
    return ListFilesWithSuffix(kMkPartSuffix);
}

sdk::Result<std::string> find_fn_mkpart() {
    return FindFreeFileNumber(kMkPartSuffix);
}

sdk::Result<std::string> NewMkPartFile(const std::string& desc, const sdk::SecureBytes& part,
                                       const sdk::Secret& password) {
    // Another length would produce a file the listing rejects: a 16-byte part would give 2 * (12 +
    // 16 + 16) = 88 characters of enckey instead of 120.
    if (part.size() != kMkPartBytes) return sdk::Error("A key part must be 32 bytes long.");
    auto salt = NewSalt();
    if (!salt) return salt.error();
    // Derived from the very text the file stores.
    const std::string saltHex = sdk::HexLower(*salt);
    auto derived = Derive_aes_key(password, saltHex);
    if (!derived) return derived.error();
    auto sealed = Encrypt(part, derived->key);
    if (!sealed) return sealed.error();
    const KeyFileFields fields = {
        {"desc", desc},
        {"enckey", sdk::HexLower(*sealed)},
        {"seaSalt", saltHex},
        {"vp", sdk::HexLower(Calc_vp(part))},
    };
    return EncodeKeyFileFields(fields);
}

sdk::Result<sdk::SecureBytes> OpenMkPart(const std::string& fileName, const KeyFileFields& fields,
                                         const sdk::Secret& password) {
    const auto damaged = [](std::string text) {
        return sdk::Error(std::move(text), sdk::ErrorKind::KeyFileDamaged);
    };
    // Without a salt no password could open the file: it is damaged, and saying
    // "Invalid password." would send the user after the wrong fault.
    const std::string salt = FieldOrEmpty(fields, "seaSalt");
    if (salt.empty()) return damaged("The key part file " + fileName + " has no salt.");
    auto derived = Derive_aes_key(password, salt);
    // The salt comes from the file, so a failed derivation is reported as damage to the file and
    // not as a wrong password.
    if (!derived) {
        return damaged("The salt of the key part file " + fileName +
                       " is not valid: " + derived.error().text());
    }
    auto sealed = sdk::HexDecode(FieldOrEmpty(fields, "enckey"));
    if (!sealed) {
        return damaged("The sealed key part of the file " + fileName +
                       " is not valid hexadecimal.");
    }
    auto part = Decrypt(*sealed, derived->key);
    if (!part) return sdk::Error("Invalid password.", sdk::ErrorKind::WrongPassword);
    // Reached only after the envelope opened, so the password was right and a wrong length can
    // only be the file's content.
    if (part->size() != kMkPartBytes) {
        return damaged("The key part file " + fileName + " does not hold a 32-byte key part.");
    }
    return std::move(*part);
}

sdk::Result<const sdk::SecureBytes*> UnsealKeyPart(sdk::PasswordSource& secrets,
                                                   const KeyPartFile& part) {
    auto fields = ReadKeyFileFields(part.fileName);
    if (!fields) return fields.error();
    const std::string keynum = std::to_string(part.keynum);
    // Tested before the password is fetched, so nobody is asked for the password of a file that
    // has nothing to open.
    if (FieldOrEmpty(*fields, "enckey").empty()) {
        return sdk::Error("Encrypted key field not found in key file " + keynum);
    }
    if (const sdk::SecureBytes* kept = secrets.KeyPart(part.keynum, part.fileName, *fields)) {
        return kept;
    }
    auto password =
        secrets.KeyPartPassword(part.keynum, "Enter the password for key file " + keynum + "\n");
    if (!password) return password.error();
    auto opened = OpenMkPart(part.fileName, *fields, **password);
    if (!opened) return opened.error();
    // The pointer refers to the copy held by the password source, not to a local. The fields are
    // moved only here because OpenMkPart still needed them.
    return &secrets.KeepKeyPart(part.keynum, part.fileName, std::move(*fields), std::move(*opened));
}

}  // namespace common
