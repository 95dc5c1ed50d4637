#include "sdk/der.h"

#include <algorithm>
#include <utility>

namespace sdk {

namespace {

constexpr std::uint8_t kIndefiniteLength = 0x80;

}  // namespace

DerReader::DerReader(ByteView in, DerTexts texts, DerRules rules)
    : m_in(in), m_texts(std::move(texts)), m_rules(rules) {
    // Any more length bytes could not be summed without losing the high ones.
    m_rules.maxLengthBytes = std::min(m_rules.maxLengthBytes, sizeof(std::size_t));
}

Error DerReader::fail(DerFault fault, std::string_view what) {
    m_fault = fault;
    return m_texts(fault, what);
}

Result<DerReader::Header> DerReader::header(std::optional<std::uint8_t> tag, std::string_view what,
                                            bool indefiniteAllowed) {
    auto t = m_in.u8();
    if (!t) return fail(DerFault::Missing, what);
    if (tag && *t != *tag) return fail(DerFault::WrongTag, what);
    return lengthField(*t, what, indefiniteAllowed);
}

Result<DerReader::Header> DerReader::lengthField(std::uint8_t tag, std::string_view what,
                                                 bool indefiniteAllowed) {
    auto first = m_in.u8();
    if (!first) return fail(DerFault::NoLength, what);
    if (*first < 0x80) return Header{tag, false, *first};
    // This test must precede the long form: 0x80 & 0x7f is 0, so the byte would otherwise pass as
    // a length of zero.
    if (*first == kIndefiniteLength) {
        // BER allows the form only for constructed elements, and only some formats take it.
        if (indefiniteAllowed && m_rules.indefinite && (tag & ASN1_CONSTRUCTED)) {
            return Header{tag, true, 0};
        }
        return fail(DerFault::Indefinite, what);
    }
    const std::size_t k = *first & 0x7f;
    if (k > m_rules.maxLengthBytes) return fail(DerFault::LengthTooLong, what);
    auto bytes = m_in.take(k);
    if (!bytes) return fail(DerFault::LengthCut, what);
    // Long forms need not be minimal; the length is compared with what is left
    // before anything is taken, so no value can wrap.
    std::size_t length = 0;
    // Big-endian: for 82 01 2C, k is 2 and the length becomes 0x01 << 8 | 0x2C = 300.
    for (const std::uint8_t b : *bytes) length = length << 8 | b;
    return Header{tag, false, length};
}

Result<DerElement> DerReader::definite(std::optional<std::uint8_t> tag, std::string_view what) {
    m_fault.reset();
    const ByteView start = m_in.rest();
    auto h = header(tag, what, false);
    if (!h) return h.error();
    auto content = m_in.take(h->length);
    if (!content) return fail(DerFault::Overrun, what);
    // The bytes used are the difference in what is left: with 13 bytes at the start and 10 after
    // the content, `whole` is the first 3.
    return DerElement{h->tag, *content, start.first(start.size() - m_in.left())};
}

Result<DerElement> DerReader::element(std::uint8_t tag, std::string_view what) {
    return definite(tag, what);
}

Result<DerElement> DerReader::any(std::string_view what) {
    return definite(std::nullopt, what);
}

Status DerReader::open(std::uint8_t tag, std::string_view what,
                       const std::function<Status(DerReader&)>& read) {
    m_fault.reset();
    auto h = header(tag, what, true);
    if (!h) return h.error();
    if (!h->indefinite) {
        auto content = m_in.take(h->length);
        if (!content) return fail(DerFault::Overrun, what);
        DerReader inner{*content, m_texts, m_rules};
        // The callback's error is passed on without fail(), so fault() stays empty here.
        if (Status st = read(inner); !st) return st;
        if (!inner.done()) return fail(DerFault::Trailing, what);
        return {};
    }
    // The content runs up to its end-of-contents octets, which only the
    // elements inside can show.
    DerReader inner{m_in.rest(), m_texts, m_rules};
    if (Status st = read(inner); !st) return st;
    auto eoc = inner.m_in.take(2);
    if (!eoc) return fail(DerFault::NoEndMarker, what);
    if ((*eoc)[0] != 0x00 || (*eoc)[1] != 0x00) return fail(DerFault::Trailing, what);
    // The inner reader ran over the same bytes as m_in, which still stands at the content; without
    // this step the next call would read that content again.
    m_in = ByteReader{inner.m_in.rest()};
    return {};
}

Status DerReader::end(std::string_view what) {
    m_fault.reset();
    if (!m_in.done()) return fail(DerFault::Trailing, what);
    return {};
}

}  // namespace sdk
