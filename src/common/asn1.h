// Byte-level DER building blocks for the structures assembled by hand: the
// SignerInfo, the module's SignerInfo read back, and administrator certificates.
// They know six tags and the DER length forms, nothing more. The offset-based
// readers serve single look-ups; a structure is read with sdk::DerReader and
// these texts (Asn1Error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/bytes.h"
#include "sdk/der.h"
#include "sdk/result.h"

namespace common {

using sdk::ASN1_BIT_STRING_TAG;
using sdk::ASN1_CONTEXT_SPECIFIC_TAG;
using sdk::ASN1_INTEGER_TAG;
using sdk::ASN1_OCTET_STRING_TAG;
using sdk::ASN1_OID_TAG;
using sdk::ASN1_SEQUENCE_TAG;

// Building. Lengths are byte counts, so a negative length cannot be expressed.
sdk::Bytes Asn1EncodeLength(std::size_t length);
sdk::Bytes Asn1FormOctetString(sdk::ByteView source);
// One leading zero byte: no unused bits.
sdk::Bytes Asn1FormBitString(sdk::ByteView source);
// The elements are complete encodings already; they are concatenated, not wrapped again.
sdk::Bytes Asn1FormSequence(const std::vector<sdk::Bytes>& elements);

// The texts of these helpers for a reader's faults: "Expected SEQUENCE tag not
// found" and the like, with `what` the tag's name ("SEQUENCE", "INTEGER").
sdk::Error Asn1Error(sdk::DerFault fault, std::string_view what);

// Reading. `offset` is the position of the length field for Asn1GetLength and of
// the tag byte for the others. Results are views into `source`; nothing is copied,
// and nothing past the end of `source` is read.
[[nodiscard]] sdk::Result<std::size_t> Asn1GetLength(sdk::ByteView source, std::size_t offset);
[[nodiscard]] sdk::Result<sdk::ByteView> Asn1GetSequenceBytes(sdk::ByteView source,
                                                              std::size_t offset);
[[nodiscard]] sdk::Result<std::size_t> Asn1SkipSequence(sdk::ByteView source, std::size_t offset);
[[nodiscard]] sdk::Result<sdk::ByteView> Asn1GetOctetStringBytes(sdk::ByteView source,
                                                                 std::size_t offset);
// The content is returned as stored, a leading zero byte included.
[[nodiscard]] sdk::Result<sdk::ByteView> Asn1GetIntegerBytes(sdk::ByteView source,
                                                             std::size_t offset);
[[nodiscard]] sdk::Result<std::size_t> Asn1SkipInteger(sdk::ByteView source, std::size_t offset);

}  // namespace common
