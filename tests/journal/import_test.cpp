// The import record: an import's request line keeps what is needed to check
// its signatures and bind its answer, and nothing of a key part.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ceremony.h"
#include "common/digests.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/importWK.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/qx40cprb.h"

namespace {

using journal_test::TheCeremony;

// The base64 texts of `raw` starting at each of the three byte alignments, cut
// to whole groups: whichever way a value was encoded inside a longer text, one
// of them stands in it.
std::vector<std::string> base64Forms(const sdk::Bytes& raw, bool urlSafe) {
    std::vector<std::string> out;
    for (std::size_t skip = 0; skip < 3; ++skip) {
        const std::size_t n = (raw.size() - skip) / 3 * 3;
        std::string b64(4 * n / 3 + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), raw.data() + skip,
                        static_cast<int>(n));
        b64.resize(4 * n / 3);
        if (urlSafe) {
            for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
        }
        out.push_back(b64);
    }
    return out;
}

TEST(ImportRecord, HoldsNoKeyPartNorItsEncryption) {
    const journal_test::Ceremony& c = TheCeremony();
    ASSERT_EQ(c.encryptedParts.size(), 4u);  // two parts into two units

    std::vector<std::pair<std::string, std::string>> needles;  // what, text
    const auto add = [&](const std::string& what, const sdk::Bytes& raw) {
        needles.push_back({what + " raw", sdk::AsString(raw)});
        needles.push_back({what + " hex", sdk::HexLower(raw)});
        needles.push_back({what + " HEX", sdk::HexUpper(raw)});
        for (const bool url : {false, true}) {
            for (const std::string& b : base64Forms(raw, url)) {
                needles.push_back({what + (url ? " base64url" : " base64"), b});
            }
        }
    };
    for (std::size_t i = 0; i < c.clearParts.size(); ++i) {
        add("key part " + std::to_string(i + 1), c.clearParts[i]);
    }
    for (std::size_t i = 0; i < c.encryptedParts.size(); ++i) {
        const sdk::Bytes& e = c.encryptedParts[i];
        add("encrypted part " + std::to_string(i + 1), e);
        // Any 16 bytes of it are as telling as the whole.
        add("a piece of encrypted part " + std::to_string(i + 1),
            sdk::Bytes(e.begin() + 100, e.begin() + 116));
        // What stands in its place: its digest, so the record is about this part.
        EXPECT_NE(c.text.find(journal_test::Sha256Hex(e)), std::string::npos);
    }
    for (const std::string& pw : c.passwords) needles.push_back({"password " + pw, pw});
    for (const auto& [what, text] : needles) {
        EXPECT_EQ(c.text.find(text), std::string::npos) << what;
    }
}

TEST(ImportRecord, ReadsOnlyAnImportCarryingOnePartPerLabel) {
    // A carrier of one unsigned part, made here with the import builders.
    qx40cmds::AdminBlk carrier{qx40cmds::IdBytes(qx40cmds::XCP_ADM_IMPORT_WK),
                               sdk::Bytes(8, 0x05),
                               sdk::Bytes(16, 0x41),
                               sdk::Bytes(8, 0x00),
                               {}};
    const auto wrap = [](const qx40cmds::AdminBlk& block) {
        const qx40cmds::AdminReq req{qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
                                     sdk::Bytes(4, 0x05),
                                     qx40cmds::Encode(block),
                                     {}};
        return qx40cmds::NewXPNUMRequest(3, 5, qx40cmds::Encode(req));
    };
    const std::vector<qx40cmds::KeyPartLabel> one = {{1, "part 1", "00"}};
    const std::vector<qx40cmds::KeyPartLabel> two = {{1, "part 1", "00"}, {2, "part 2", "00"}};

    const sdk::Bytes encrypted(256, 0x5A);
    qx40cmds::RecipientInfo2048 info;
    info.Initialize(sdk::Bytes(32, 0x11), encrypted);
    auto partBlock = qx40cmds::ImportWKRequest(carrier.DomainID, carrier.ModuleID,
                                               carrier.TransactionCounter, info);
    ASSERT_TRUE(partBlock);
    const qx40cmds::AdminReq part{qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
                                  sdk::Bytes(4, 0x05),
                                  qx40cmds::Encode(*partBlock),
                                  {}};
    carrier.CmdInput = qx40cmds::Encode(part);

    auto record = qx40cmds::ImportRecord(wrap(carrier), one);
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ((*record)["parts"][0]["encrypted_part_sha256"], journal_test::Sha256Hex(encrypted));
    EXPECT_EQ((*record)["counter"], "0000000000000000");
    EXPECT_EQ(record->dump().find(sdk::HexLower(encrypted).substr(0, 32)), std::string::npos);

    qx40cmds::AdminBlk notImport = carrier;
    notImport.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADM_COMMIT_WK);
    const struct {
        const char* why;
        std::string text;
        std::vector<qx40cmds::KeyPartLabel> labels;
    } refused[] = {
        {"more parts named than carried", wrap(carrier), two},
        {"more parts carried than named", wrap(carrier), {}},
        {"not an import", wrap(notImport), one},
        {"not a request text", "97;PCI request;XPNUM   ;3;        ;ZZ", one},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(qx40cmds::ImportRecord(r.text, r.labels));
    }
}

}  // namespace
