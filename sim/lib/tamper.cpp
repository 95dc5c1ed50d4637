#include "lib/tamper.h"

#include <algorithm>

#include "lib/module_der.h"
#include "lib/module_state.h"

namespace sim {

namespace {

constexpr std::size_t kCprbHeader = 32;
constexpr std::size_t kCprbLength = 28;  // where the header holds the payload's length

// The domain-information payload: the current register's pattern at 4, the
// new one's at 36, their states in the bits of byte 71.
constexpr std::size_t kInfoLength = 80;
constexpr std::size_t kCurrentVp = 4;
constexpr std::size_t kNewVp = 36;
constexpr std::size_t kStatusByte = 71;
constexpr std::uint8_t kCurrentValidBit = 0x02;
constexpr std::uint8_t kNewFullBit = 0x04;
constexpr std::uint8_t kNewCommittedBit = 0x08;

// An HTP text ("N;...;HEX") taken apart around its CPRB: the fields before
// the CPRB, from the first semicolon on, and the CPRB's payload.
struct Opened {
    std::string fieldsBefore;  // ";PCI request;...;" or ";status;"
    sdk::Bytes header;         // the CPRB's 32 bytes
    sdk::Bytes payload;
};

sdk::Result<Opened> open(std::string_view text) {
    const std::size_t first = text.find(';');
    const std::size_t last = text.rfind(';');
    if (first == std::string_view::npos) return sdk::Error("The text has no fields.");
    auto cprb = sdk::HexDecode(text.substr(last + 1));
    if (!cprb || cprb->size() < kCprbHeader) return sdk::Error("The text carries no CPRB.");
    Opened o;
    o.fieldsBefore = std::string(text.substr(first, last + 1 - first));
    o.header.assign(cprb->begin(), cprb->begin() + kCprbHeader);
    o.payload.assign(cprb->begin() + kCprbHeader, cprb->end());
    return o;
}

// The text again around a new payload; the CPRB's length field and the
// text's leading count follow it.
std::string close(const Opened& o, const sdk::Bytes& payload) {
    sdk::Bytes cprb = o.header;
    const sdk::Bytes length = U32Bytes(static_cast<std::uint32_t>(payload.size()));
    std::copy(length.begin(), length.end(), cprb.begin() + kCprbLength);
    cprb.insert(cprb.end(), payload.begin(), payload.end());
    const std::string rest = o.fieldsBefore + sdk::HexUpper(cprb);
    return std::to_string(rest.size()) + rest;
}

void setBit(std::uint8_t& byte, std::uint8_t bit, bool on) {
    byte = on ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
}

}  // namespace

sdk::Result<std::string> RewriteCarrier(std::string_view requestText,
                                        const std::vector<unsigned>& parts) {
    auto opened = open(requestText);
    if (!opened) return opened.error();
    auto req = DecodeRecord(opened->payload, 4);
    if (!req || (*req)[0] != U32Bytes(FNID_ADMIN)) {
        return sdk::Error("The request is no administrative request.");
    }
    auto block = DecodeRecord((*req)[2], 5);
    if (!block || (*block)[0] != U32Bytes(XCP_ADM_IMPORT_WK)) {
        return sdk::Error("The request is no import carrier.");
    }
    std::vector<sdk::Bytes> held;
    DerReader carried{(*block)[4]};
    while (!carried.done()) {
        auto part = carried.next();
        if (!part) return sdk::Error("The carrier's key part requests cannot be read.");
        held.emplace_back(part->whole.begin(), part->whole.end());
    }
    sdk::Bytes passedOn;
    for (const unsigned place : parts) {
        if (place == 0 || place > held.size()) {
            return sdk::Error("The carrier holds " + std::to_string(held.size()) +
                              " key parts, not one at place " + std::to_string(place) + ".");
        }
        const sdk::Bytes& part = held[place - 1];
        passedOn.insert(passedOn.end(), part.begin(), part.end());
    }
    (*block)[4] = std::move(passedOn);
    (*req)[2] = EncodeRecord(*block);
    return close(*opened, EncodeRecord(*req));
}

sdk::Result<std::string> ForgeDomainInfo(std::string_view responseText, const Fault& forged) {
    auto opened = open(responseText);
    if (!opened) return opened.error();
    auto rsp = DecodeRecord(opened->payload, 4);
    if (!rsp || (*rsp)[0] != U32Bytes(FNID_GET_XCP_INFO) || (*rsp)[3].size() < kInfoLength) {
        return sdk::Error("The answer is no domain-information answer.");
    }
    sdk::Bytes& info = (*rsp)[3];
    if (forged.currentVp.size() == 32) {
        std::copy(forged.currentVp.begin(), forged.currentVp.end(), info.begin() + kCurrentVp);
    }
    if (forged.newVp.size() == 32) {
        std::copy(forged.newVp.begin(), forged.newVp.end(), info.begin() + kNewVp);
    }
    std::uint8_t& status = info[kStatusByte];
    if (forged.currentStatus) {
        setBit(status, kCurrentValidBit, *forged.currentStatus == kCurrentValid);
    }
    if (forged.newStatus) {
        setBit(status, kNewFullBit, *forged.newStatus != kRegisterEmpty);
        setBit(status, kNewCommittedBit, *forged.newStatus == kNewFullCommitted);
    }
    return close(*opened, EncodeRecord(*rsp));
}

}  // namespace sim
