// Byte-level DER building blocks for the structures assembled by hand: the
// SignerInfo and administrator certificates. They know six tags and the DER
// length forms, nothing more. A structure is read with sdk::DerReader and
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

}  // namespace common
