// The SignerInfo: who signed (by subject key identifier), with which
// algorithms, and the signature. Administrators' SignerInfos are built for the
// commands they sign; the module's SignerInfo is read back from its answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/keyfiles.h"
#include "sdk/bytes.h"
#include "sdk/passwords.h"
#include "sdk/result.h"
#include "sdk/run.h"

namespace qx40cmds {

inline constexpr std::uint8_t VERSION_3 = 3;

// Complete OBJECT IDENTIFIER encodings (tag, length, content).
inline const sdk::Bytes OID_sha512{0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03};
inline const sdk::Bytes OID_ecdsaWithSHA512{0x06, 0x08, 0x2A, 0x86, 0x48,
                                            0xCE, 0x3D, 0x04, 0x03, 0x04};
inline const sdk::Bytes OID_sha256{0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01};
inline const sdk::Bytes OID_rsaEncryption{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                          0xF7, 0x0D, 0x01, 0x01, 0x01};

struct SignerInfo {
    sdk::Bytes Encoded;  // the whole SignerInfo, as read
    std::uint8_t Version = 0;
    sdk::Bytes SubjectKeyID;
    sdk::Bytes DigestAlgorithmID;     // the whole OID element
    sdk::Bytes SignatureAlgorithmID;  // the whole OID element
    sdk::Bytes Signature;             // the OCTET STRING's content
    sdk::Bytes SignatureR;            // INTEGER content as stored, a leading zero included;
    sdk::Bytes SignatureS;            // both empty where the signature was kept as it is
};

// One SignerInfo per key file, concatenated in the order of the list; each
// file is opened through `secrets` once per run, and each key goes
// into the run's `journal` once it is unlocked (SignWithSignatureKey). Empty
// for an empty list.
[[nodiscard]] sdk::Result<sdk::Bytes> CreateSignerInfo(sdk::PasswordSource& secrets,
                                                       sdk::RunJournal* journal,
                                                       sdk::ByteView dataToSign,
                                                       const std::vector<std::string>& sigkeyFiles);

// The five element encodings of one SignerInfo, in order.
[[nodiscard]] sdk::Result<std::vector<sdk::Bytes>> CreateP521ECSignerInfoFields(
    sdk::PasswordSource& secrets, sdk::RunJournal* journal, sdk::ByteView dataToSign,
    const std::string& skfn, const common::KeyFileFields& skfields);
[[nodiscard]] sdk::Result<std::vector<sdk::Bytes>> Create2048RSASignerInfoFields(
    sdk::PasswordSource& secrets, sdk::RunJournal* journal, sdk::ByteView dataToSign,
    const std::string& skfn, const common::KeyFileFields& skfields);

// Reads a SignerInfo whose signature is an ECDSA (r, s) pair, as a module
// signs. The input is the SignerInfo, whole, and no element in it may hold
// more than its parts. The algorithms and the identifier are returned for the
// caller to judge.
[[nodiscard]] sdk::Result<SignerInfo> DecodeSignerInfo(sdk::ByteView signerInfoBytes);

// The administrators' SignerInfos of an AdminReq, concatenated without a
// wrapper, each read as DecodeSignerInfo reads one but with its signature kept
// as it is: an administrator signs with either key kind, and an RSA signature
// is no (r, s) pair. Empty for an empty input.
[[nodiscard]] sdk::Result<std::vector<SignerInfo>> ReadAdminSignerInfos(sdk::ByteView signerInfos);

}  // namespace qx40cmds
