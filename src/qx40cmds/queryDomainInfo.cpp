/*
 * Asks a unit for the state of its master key registers and decodes the fixed-offset answer.
 * QueryDomainInfo calls ExchangeHTP directly, so it does its own journalling: the request is
 * entered first, then the answer with the verdict of QueryDomainInfoRsp. A journal error takes
 * precedence over the result of the query.
 */
#include "qx40cmds/queryDomainInfo.h"

#include "common/byteslices.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryExchange.h"
#include "qx40cmds/qx40cprb.h"

namespace qx40cmds {

namespace {

// The single length check against this minimum covers the fixed reads below: the patterns end at
// bytes 36 and 68, and the status byte is at 71.
constexpr std::size_t kPayloadMinimum = 80;
constexpr std::size_t kCurrentVP = 4;
constexpr std::size_t kNewVP = 36;
constexpr std::size_t kVPLength = 32;
constexpr std::size_t kStatusByte = 71;

constexpr std::uint8_t kCurrentValid = 0x02;
constexpr std::uint8_t kNewFull = 0x04;
constexpr std::uint8_t kNewCommitted = 0x08;

}  // namespace

std::string QueryDomainInfoRequest(int cryptoModuleIndex, std::uint32_t domainIndex) {
    const XCPReq req{IdBytes(FNID_GET_XCP_INFO), common::Uint32To4ByteSlice(domainIndex),
                     IdBytes(CK_Orvan_XCPQ_DOMAIN), sdk::Bytes(4, 0x00)};
    return NewXPNUMRequest(cryptoModuleIndex, domainIndex, Encode(req));
}

sdk::Result<DomainInfoRspInfo> QueryDomainInfoRsp(std::string_view theRsp) {
    auto payload = GetRspPayload(theRsp);
    if (!payload) return payload.error();
    auto rsp = DecodeXCPRsp(*payload);
    if (!rsp) return rsp.error();
    const sdk::Bytes& p = rsp->Payload;
    if (p.size() < kPayloadMinimum) {
        return sdk::Error("Query domain information response is too short.");
    }
    DomainInfoRspInfo info;
    info.CurrentMKVP.assign(p.begin() + kCurrentVP, p.begin() + kCurrentVP + kVPLength);
    info.NewMKVP.assign(p.begin() + kNewVP, p.begin() + kNewVP + kVPLength);
    const std::uint8_t status = p[kStatusByte];
    info.CurrentMKStatus = (status & kCurrentValid) ? CMK_STATUS_VALID : MK_STATUS_EMPTY;
    // The committed bit counts only when the full bit is set. Status 0x06 gives a valid current
    // register and a full, uncommitted new one; 0x08 alone leaves both empty.
    if (!(status & kNewFull)) {
        info.NewMKStatus = MK_STATUS_EMPTY;
    } else if (!(status & kNewCommitted)) {
        info.NewMKStatus = NMK_STATUS_FULL_UNCOMMITTED;
    } else {
        info.NewMKStatus = NMK_STATUS_FULL_COMMITTED;
    }
    return info;
}

sdk::Result<DomainInfoRspInfo> QueryDomainInfo(const sdk::CommandRun& run,
                                               const common::DomainEntry& de,
                                               LocationReading reading) {
    auto ix = IndicesOf(de, reading);
    if (!ix) return ix.error();
    const std::string request = QueryDomainInfoRequest(ix->cryptoModuleIndex, ix->domainIndex);
    // Its answer is no administrative one: the journal records the verdict of
    // reading it, as ExchangeAdmin records the answer check's.
    sdk::RunJournal* journal = run.journal;
    // Entered before sending, so a journal that cannot take the request stops it from going out.
    auto mark = JournalRequest(journal, de, request);
    if (!mark) return mark.error();
    auto rsp = ExchangeHTP(run.host, de, request);
    if (!rsp) {
        // A failed exchange has no response text, so the journal gets nullopt and the error.
        if (sdk::Status st = JournalAnswer(journal, *mark, de, std::nullopt, rsp.error()); !st) {
            return st.error();
        }
        return rsp.error();
    }
    auto info = QueryDomainInfoRsp(*rsp);
    // An unreadable answer is still journalled with its text, and its error is returned
    // afterwards.
    const sdk::Status verdict = info ? sdk::Status{} : sdk::Status{info.error()};
    if (sdk::Status st = JournalAnswer(journal, *mark, de, *rsp, verdict); !st) return st.error();
    return info;
}

}  // namespace qx40cmds
