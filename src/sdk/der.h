// The DER tags this system writes and reads, and one reader for DER elements
// (BER's indefinite lengths too, where a format allows them). Constructed
// elements are read through open(), which hands their content to the caller and
// then refuses whatever the caller left unread in them: no element carries
// trailing data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "sdk/bytes.h"
#include "sdk/result.h"

namespace sdk {

// One byte each: no tag number above 30 occurs in what we read or write.
inline constexpr std::uint8_t ASN1_INTEGER_TAG = 0x02;
inline constexpr std::uint8_t ASN1_BIT_STRING_TAG = 0x03;
inline constexpr std::uint8_t ASN1_OCTET_STRING_TAG = 0x04;
inline constexpr std::uint8_t ASN1_NULL_TAG = 0x05;
inline constexpr std::uint8_t ASN1_OID_TAG = 0x06;
inline constexpr std::uint8_t ASN1_PRINTABLE_STRING_TAG = 0x13;
inline constexpr std::uint8_t ASN1_GENERALIZED_TIME_TAG = 0x18;
inline constexpr std::uint8_t ASN1_SEQUENCE_TAG = 0x30;
inline constexpr std::uint8_t ASN1_SET_TAG = 0x31;
// Context-specific, primitive, number 0; with ASN1_CONSTRUCTED it wraps elements.
inline constexpr std::uint8_t ASN1_CONTEXT_SPECIFIC_TAG = 0x80;
inline constexpr std::uint8_t ASN1_CONSTRUCTED = 0x20;

// Why an element could not be read. Each format words these in its own texts.
enum class DerFault {
    Missing,        // the data ends where an element should start
    WrongTag,       // the element carries another tag
    NoLength,       // the data ends right after the tag
    LengthCut,      // the data ends inside a long-form length
    Indefinite,     // the indefinite form where the format or the element has none
    LengthTooLong,  // more length bytes than the format allows
    Overrun,        // the content reaches beyond the data
    Trailing,       // data left inside an element after its last part
    NoEndMarker,    // an indefinite element without its end-of-contents octets
};

// The text of a fault; `what` is the caller's name for the element read, or for
// the element being closed (Trailing, NoEndMarker).
using DerTexts = std::function<Error(DerFault fault, std::string_view what)>;

struct DerRules {
    // Constructed elements may use the indefinite form, closed by 00 00.
    bool indefinite = false;
    // A long-form length holds at most this many bytes (never more than a size_t).
    std::size_t maxLengthBytes = 4;
};

struct DerElement {
    std::uint8_t tag = 0;
    ByteView content;
    ByteView whole;  // tag, length and content
};

// Takes elements off the front of its input. Results are views into the input;
// nothing is read past its end.
class DerReader {
  public:
    DerReader(ByteView in, DerTexts texts, DerRules rules = {});

    // The next element, which must carry `tag` and a definite length.
    [[nodiscard]] Result<DerElement> element(std::uint8_t tag, std::string_view what);
    // The next element whatever its tag (a parameter the format leaves open).
    [[nodiscard]] Result<DerElement> any(std::string_view what);
    // Opens the next element, which must carry `tag`, runs `read` over its
    // content, and then requires `read` to have taken all of it.
    [[nodiscard]] Status open(std::uint8_t tag, std::string_view what,
                              const std::function<Status(DerReader&)>& read);
    // Nothing may be left.
    [[nodiscard]] Status end(std::string_view what);

    bool at(std::uint8_t tag) const { return !m_in.done() && m_in.rest()[0] == tag; }
    bool done() const { return m_in.done(); }
    ByteView rest() const { return m_in.rest(); }
    // What this reader's last failed call found wrong; empty when the failure
    // came from the caller's own `read` inside open(), or there was none.
    std::optional<DerFault> fault() const { return m_fault; }

  private:
    struct Header {
        std::uint8_t tag = 0;
        bool indefinite = false;
        std::size_t length = 0;
    };
    Result<Header> header(std::optional<std::uint8_t> tag, std::string_view what,
                          bool indefiniteAllowed);
    Result<Header> lengthField(std::uint8_t tag, std::string_view what, bool indefiniteAllowed);
    Result<DerElement> definite(std::optional<std::uint8_t> tag, std::string_view what);
    Error fail(DerFault fault, std::string_view what);

    ByteReader m_in;
    DerTexts m_texts;
    DerRules m_rules;
    std::optional<DerFault> m_fault;
};

}  // namespace sdk
