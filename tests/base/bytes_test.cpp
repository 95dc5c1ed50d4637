/*
 * Checks bounded reading from a buffer, hex text in both directions, and replacing a file as a
 * whole. The two reader tests walk tables of ranges and build a fresh ByteReader for each row, so
 * no row depends on the position another left behind. The file test writes twice to one path in a
 * temporary directory, then looks at the content, the mode and the directory's entries.
 */
#include "sdk/bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "sdk/files.h"
#include "support/testing.h"

using sdk::ByteReader;

TEST(ByteReader, RefusesToReadPastTheEnd) {
    const std::uint8_t buf[4] = {0, 0, 0, 7};
    const struct {
        const char* why;
        std::size_t skip, want;
        bool ok;
    } cases[] = {
        {"exact length", 0, 4, true},
        {"one byte short", 1, 4, false},
        {"empty read at end", 4, 0, true},
        {"length that would wrap", 1, SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ByteReader r{buf};
        // Each skip lies within the four bytes, so the outcome below depends on `want` alone. With
        // 1 skipped, 1 + SIZE_MAX wraps to 0, which a bounds check by addition would accept.
        ASSERT_TRUE(r.take(c.skip));
        EXPECT_EQ(static_cast<bool>(r.take(c.want)), c.ok);
    }
    ByteReader r{buf};
    // Big-endian: 00 00 00 07 reads as 7, where the other byte order would give 0x07000000.
    auto v = r.u32be();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 7u);
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.u8());
}

TEST(ByteReader, SubReaderTakesOnlyARangeInsideWhatIsLeft) {
    const std::uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        const char* why;
        std::uint64_t offset, n;
        bool ok;
        std::size_t first;  // the first byte of the range, when it has one
    } cases[] = {
        {"the whole rest", 0, 5, true, 2},
        {"a range in the middle", 1, 3, true, 3},
        {"empty at the end", 5, 0, true, 0},
        {"one byte past the end", 1, 5, false, 0},
        {"an offset past the end", 6, 0, false, 0},
        {"a length that would wrap the sum", 2, UINT64_MAX, false, 0},
        {"an offset that would wrap the sum", UINT64_MAX, 2, false, 0},
        {"beyond 32 bits", 1ull << 32, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ByteReader r{buf};
        // Moves off the start so that offsets count from the reader's position: offset 1 then
        // begins at the byte 3, not 2.
        ASSERT_TRUE(r.skip(1));
        auto part = r.sub(c.offset, c.n);
        ASSERT_EQ(static_cast<bool>(part), c.ok);
        // The reader it came from has not moved.
        EXPECT_EQ(r.left(), 5u);
        if (!c.ok) {
            EXPECT_EQ(part.error().text(), "The data is shorter than its fields say.");
            continue;
        }
        EXPECT_EQ(part->left(), c.n);
        if (c.n > 0) {
            EXPECT_EQ(part->rest()[0], c.first);
        }
        // The range is a reader of its own: it ends where the range does.
        EXPECT_FALSE(part->take(c.n + 1));
    }
}

TEST(Hex, DecodesEitherCaseAndRefusesOddOrForeignText) {
    auto b = sdk::HexDecode("00aBfF");
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (sdk::Bytes{0x00, 0xab, 0xff}));
    EXPECT_EQ(sdk::HexLower(*b), "00abff");
    EXPECT_EQ(sdk::HexUpper(*b), "00ABFF");
    EXPECT_FALSE(sdk::HexDecode("abc"));
    EXPECT_FALSE(sdk::HexDecode("zz"));
    EXPECT_TRUE(sdk::HexDecode(""));
}

TEST(WriteFileAtomic, ReplacesWholeFileWithExactMode) {
    testing_support::TempDir dir;
    const std::string path = dir.file("SIGKEYS");
    ASSERT_TRUE(sdk::WriteFileAtomic(path, std::string_view("first, longer content"), 0644));
    // Shorter content and a tighter mode than the first write, so a leftover tail or a kept 0644
    // would show.
    ASSERT_TRUE(sdk::WriteFileAtomic(path, std::string_view("second"), 0600));
    EXPECT_EQ(testing_support::ReadFile(path), "second");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    // A missing parent directory is an error; it is not created on the way.
    EXPECT_FALSE(sdk::WriteFileAtomic(dir.file("missing/dir/file"), std::string_view("x"), 0644));
}
