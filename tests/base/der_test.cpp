/*
 * Feeds hand-written encodings to DerReader and checks the bytes it yields, the fault it records
 * and the error text it returns. Readers are built with `named`, so a failure's text carries the
 * fault's number and the name given for the element, which shows the level that refused the input.
 * Elements are views into the input, so each test keeps the decoded bytes in a local that outlives
 * the reader.
 */
#include "sdk/der.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using sdk::Bytes;
using sdk::DerFault;
using sdk::DerReader;
using sdk::DerRules;

namespace {

Bytes hex(const std::string& text) {
    // Takes the value without a check, so the test inputs must be valid hex.
    return sdk::HexDecode(text).value();
}

// The fault's name and the element's, so a test sees both in the text.
sdk::Error named(DerFault fault, std::string_view what) {
    return sdk::Error(std::to_string(static_cast<int>(fault)) + " " + std::string(what));
}

enum class Read {
    Element,  // one OCTET STRING
    Open,     // a SEQUENCE holding one OCTET STRING
};

}  // namespace

TEST(DerReader, ReadsEachLengthFormAndRefusesWhatReachesPastItsElement) {
    // 400 hex digits make 200 bytes (c8), more than the 127 a short length can state.
    const std::string many(2 * 200, 'a');
    // The default rules stop at four length bytes. Allowing as many as a size_t holds lets an
    // eight-byte length be read, so that case reaches the overrun check: its header of 10 bytes
    // plus ff..ff wraps to 9, which would seem to fit the 11 bytes given.
    const DerRules ber{.indefinite = true, .maxLengthBytes = sizeof(std::size_t)};
    const struct {
        const char* why;
        Read read;
        std::string in;
        DerRules rules;
        std::optional<DerFault> fault;  // none: read, with `content` as the OCTET STRING's
        std::string content;
    } cases[] = {
        {"short length", Read::Element, "0403010203", {}, {}, "010203"},
        {"empty content", Read::Element, "0400", {}, {}, ""},
        {"long length, one byte", Read::Element, "0481c8" + many, {}, {}, many},
        {"long length, not minimal", Read::Element, "048200020102", {}, {}, "0102"},
        {"four length bytes", Read::Element, "04840000000101", {}, {}, "01"},
        {"five length bytes", Read::Element, "0485000000000101", {}, DerFault::LengthTooLong, ""},
        {"length beyond the data", Read::Element, "04050102", {}, DerFault::Overrun, ""},
        {"length that would wrap", Read::Element, "0488ffffffffffffffff00", ber, DerFault::Overrun,
         ""},
        {"length cut short", Read::Element, "048201", {}, DerFault::LengthCut, ""},
        {"no length", Read::Element, "04", {}, DerFault::NoLength, ""},
        {"nothing", Read::Element, "", {}, DerFault::Missing, ""},
        {"other tag", Read::Element, "0201aa", {}, DerFault::WrongTag, ""},
        {"indefinite primitive", Read::Element, "0480aa0000", ber, DerFault::Indefinite, ""},
        {"bytes after the element are the caller's", Read::Element, "0401aaffff", {}, {}, "aa"},
        {"definite SEQUENCE", Read::Open, "30030401aa", {}, {}, "aa"},
        {"indefinite SEQUENCE", Read::Open, "30800401aa0000", ber, {}, "aa"},
        {"indefinite where the format has none",
         Read::Open,
         "30800401aa0000",
         {},
         DerFault::Indefinite,
         ""},
        {"trailing bytes inside", Read::Open, "30050401aa0500", {}, DerFault::Trailing, ""},
        {"trailing byte inside an indefinite SEQUENCE", Read::Open, "30800401aa050000", ber,
         DerFault::Trailing, ""},
        {"no end-of-contents", Read::Open, "30800401aa00", ber, DerFault::NoEndMarker, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Bytes in = hex(c.in);
        DerReader r{in, named, c.rules};
        Bytes content;
        sdk::Status st;
        if (c.read == Read::Element) {
            auto e = r.element(sdk::ASN1_OCTET_STRING_TAG, "octets");
            if (e) {
                content.assign(e->content.begin(), e->content.end());
                // The whole element is a view of the input, tag and length included.
                EXPECT_EQ(e->whole.data(), in.data());
                // For 0401aaffff the element is 3 of the 5 bytes and rest() holds the other 2.
                EXPECT_EQ(e->whole.size(), in.size() - r.rest().size());
            } else {
                // On success `st` keeps its default value, which counts as success.
                st = e.error();
            }
        } else {
            // open() checks what is left once the callback has returned. In 30050401aa0500 the
            // callback reads 0401aa, and the remaining 0500 makes it Trailing. An indefinite
            // SEQUENCE must also end in 0000: a single 00 gives NoEndMarker, while 05 in that
            // place gives Trailing.
            st = r.open(sdk::ASN1_SEQUENCE_TAG, "record", [&](DerReader& inside) -> sdk::Status {
                auto e = inside.element(sdk::ASN1_OCTET_STRING_TAG, "field");
                if (!e) return e.error();
                content.assign(e->content.begin(), e->content.end());
                return {};
            });
        }
        if (!c.fault) {
            ASSERT_TRUE(st) << st.error().text();
            EXPECT_EQ(sdk::HexLower(content), c.content);
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(r.fault(), c.fault);
        // The failing Open rows fail in the SEQUENCE itself, not in its field, so the text must
        // name "record".
        const char* what = c.read == Read::Element ? "octets" : "record";
        EXPECT_EQ(st.error().text(), named(*c.fault, what).text());
    }
}

TEST(DerReader, EndRefusesWhatIsLeft) {
    const Bytes in = hex("0401aa05");
    DerReader r{in, named};
    ASSERT_TRUE(r.element(sdk::ASN1_OCTET_STRING_TAG, "octets"));
    EXPECT_FALSE(r.done());
    // at() looks at the tag alone: the single byte 05 matches although no length follows it.
    EXPECT_TRUE(r.at(sdk::ASN1_NULL_TAG));
    const sdk::Status st = r.end("whole");
    ASSERT_FALSE(st);
    EXPECT_EQ(r.fault(), DerFault::Trailing);
    EXPECT_EQ(st.error().text(), named(DerFault::Trailing, "whole").text());
}

// A failure inside the caller's own reading is the caller's: the reader that
// opened the element reports no fault of its own.
TEST(DerReader, OpenPassesOnTheCallersFailure) {
    // The callback leaves 0500 unread, yet its own error must win over the Trailing fault that an
    // unread rest would otherwise cause.
    const Bytes in = hex("30020500");
    DerReader r{in, named};
    const sdk::Status st = r.open(sdk::ASN1_SEQUENCE_TAG, "record",
                                  [](DerReader&) -> sdk::Status { return sdk::Error("mine"); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "mine");
    EXPECT_FALSE(r.fault());

    // A field whose length reaches past its SEQUENCE, though not past the data.
    const Bytes past = hex("30030402aaaa");
    // The SEQUENCE holds three bytes, 04 02 aa. The field wants two content bytes and the second
    // lies outside the SEQUENCE, so the inner reader must be bounded by the SEQUENCE and not by
    // the input.
    DerReader p{past, named};
    const sdk::Status field =
        p.open(sdk::ASN1_SEQUENCE_TAG, "record", [](DerReader& inside) -> sdk::Status {
            auto e = inside.element(sdk::ASN1_OCTET_STRING_TAG, "field");
            if (!e) return e.error();
            return {};
        });
    ASSERT_FALSE(field);
    EXPECT_EQ(field.error().text(), named(DerFault::Overrun, "field").text());
    // The fault belongs to the inner reader; the outer one passes the error on and records
    // nothing.
    EXPECT_FALSE(p.fault());
}
