// One exchange with an emulated crypto module: the HTP request text and its CPRB
// are checked as the service would check them, the payload as the module would,
// and every answer goes back in a response CPRB inside an HTP response text.
#include "lib/module.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

#include "lib/module_commands.h"
#include "lib/module_crypto.h"
#include "lib/module_der.h"

namespace sim {

namespace {

// Bytes before the payload: 12 fixed ones, the domain index at 12, the return and reason codes at
// 16 and 18 (zero in a request), eight zero bytes at 20 and the payload length at 28.
constexpr std::size_t kCprbHeader = 32;
// CPRB return code for a request header the module cannot take; the reason
// code names the field.
constexpr std::uint16_t kCprbBadRequest = 8;
// Early refusals of the administrative layer (AdminRspError return values).
constexpr std::uint32_t kBadArguments = 7;
constexpr std::uint32_t kBadDomain = 3;
constexpr std::uint32_t kNotSupported = 84;

// Gives exactly `width` characters. Longer text loses its end, even when it is right-aligned; "8"
// in a width of 8 becomes seven spaces and the digit.
std::string fixed(std::string text, std::size_t width, bool rightAlign) {
    if (text.size() >= width) return text.substr(0, width);
    const std::string fill(width - text.size(), ' ');
    return rightAlign ? fill + text : text + fill;
}

// The widths are fixed and add up to 2 + 8 + 8 + 8 + 30 + 100 = 156 characters, whatever the texts
// hold.
std::string statusRecord(const std::string& errorType, std::uint32_t rc, std::uint32_t rs,
                         const std::string& location, const std::string& text) {
    return fixed(errorType, 2, true) + fixed(std::to_string(rc), 8, true) +
           fixed(std::to_string(rs), 8, true) + "CUXSIM01" + fixed(location, 30, false) +
           fixed(text, 100, false);
}

// Field 0 counts the characters after itself, as the request's does.
std::string responseText(const std::string& status, const std::string& cprbHex) {
    // The leading semicolon is part of the count: a status record of 156 characters alone gives
    // 157, and a CPRB of 32 bytes adds a semicolon and 64 hex digits, giving 222.
    std::string rest = ";" + status;
    if (!cprbHex.empty()) rest += ";" + cprbHex;
    return std::to_string(rest.size()) + rest;
}

// SignerInfos that cannot be parsed count as none; the number is only recorded and decides nothing
// here.
std::size_t signerCount(sdk::ByteView signerInfos) {
    auto signers = ParseSignerInfos(signerInfos);
    return signers ? signers->size() : 0;
}

// The SignerInfos a request carries, for the request log. A master key import
// is not signed itself; each key part inside it is.
std::size_t signatureCount(const AdminRequest& req) {
    if (req.command != XCP_ADM_IMPORT_WK) return signerCount(req.signerInfos);
    std::size_t n = 0;
    DerReader parts{req.block[4]};
    while (!parts.done()) {
        // The walk ends at the first element that cannot be read and keeps the count so far, while
        // an element that is not a record of four fields is passed over.
        auto part = parts.next();
        if (!part) break;
        auto fields = DecodeRecord(part->whole, 4);
        if (fields) n += signerCount((*fields)[3]);
    }
    return n;
}

// Refuses signs, spaces and leading zeros: "0" and "42" pass, "042" does not. The limit of nine
// digits keeps the value below 2^32, so decimal() cannot overflow.
bool isCanonicalDecimal(std::string_view s) {
    if (s.empty() || s.size() > 9) return false;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return s.size() == 1 || s[0] != '0';
}

// The result of from_chars is not looked at, so the text must have passed isCanonicalDecimal
// first.
std::uint32_t decimal(std::string_view s) {
    std::uint32_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// True for an empty text as well; the length has to be judged elsewhere.
bool isUpperHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Big-endian, so 00 00 00 2A is 42. The caller must make sure that four bytes are there.
std::uint32_t readU32(sdk::ByteView b) {
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// A field of any other length gives no value, and an empty optional equals no constant, so callers
// can compare the result directly and a misshapen field counts as a mismatch.
std::optional<std::uint32_t> u32Field(const sdk::Bytes& b) {
    if (b.size() != 4) return std::nullopt;
    return readU32(b);
}

// Names a request from its payload without running it or checking its signatures. The name goes
// into the outcome and, through HTPRequestKind, can also be used to choose faults.
std::string peekKind(sdk::ByteView payload) {
    auto fields = DecodeRecord(payload, 0);
    if (!fields || fields->empty()) return "malformed";
    // The first field alone decides here, so a domain-information query keeps its name even when
    // its other fields are wrong.
    if (u32Field((*fields)[0]) == FNID_GET_XCP_INFO) return "query:domain-info";
    if (fields->size() != 4) return "malformed";
    auto block = DecodeRecord((*fields)[2], 5);
    if (!block) return "malformed";
    const auto cmd = u32Field((*block)[0]);
    if (!cmd) return "malformed";
    // This command is split by its payload: with one it is named here, without one it takes its
    // name from CommandKind like the rest.
    if (*cmd == XCP_ADMQ_DOMADMIN && !(*block)[4].empty()) return "query:admin";
    return CommandKind(*cmd);
}

// Handles one request. run, envelope, cprbRequest and request each check and remove one wrapping,
// and the answer is wrapped again through cprbAnswer and responseText. m_out is filled in along
// the way, so an object must not be used for a second request. The module and the fault are held
// by reference and must outlive it.
class Exchange {
  public:
    Exchange(ModuleState& module, std::uint32_t domainIndex, const ModuleFault& fault)
        : m_module(module), m_domainIndex(domainIndex), m_fault(fault) {
        // Stands for every request refused before its payload is reached.
        m_out.kind = "malformed";
    }

    HTPOutcome run(std::string_view text) {
        // Looked up before the text is read, so all later steps can use m_domain without a null
        // check.
        m_domain = FindDomain(m_module, m_domainIndex);
        if (!m_domain) {
            return serviceError(5, "unit", "Domain index is not within the allowed range.");
        }
        return envelope(text);
    }

  private:
    // A refusal by the service: the response text holds the status record alone, without a CPRB.
    HTPOutcome serviceError(std::uint32_t rc, const std::string& location,
                            const std::string& text) {
        m_out.layer = "service";
        m_out.returnCode = rc;
        m_out.reasonCode = 0;
        m_out.responseText = responseText(statusRecord(" 9", rc, 0, location, text), "");
        return m_out;
    }

    HTPOutcome cprbAnswer(std::uint16_t rc, std::uint16_t rs, sdk::ByteView payload) {
        // The fixed bytes are those of a request except for the sixth, which is 0x00 here and 0x80
        // there. With the index, codes, zeros and length appended, the header comes to 32 bytes.
        sdk::Bytes cprb = {0x00, 0x20, 0x04, 0x00, 0x00, 0x00, 0x54, 0x34, 0, 0, 0, 0};
        const sdk::Bytes di = U32Bytes(m_domainIndex);
        cprb.insert(cprb.end(), di.begin(), di.end());
        cprb.insert(cprb.end(),
                    {static_cast<std::uint8_t>(rc >> 8), static_cast<std::uint8_t>(rc),
                     static_cast<std::uint8_t>(rs >> 8), static_cast<std::uint8_t>(rs)});
        cprb.insert(cprb.end(), 8, 0);
        const sdk::Bytes len = U32Bytes(static_cast<std::uint32_t>(payload.size()));
        cprb.insert(cprb.end(), len.begin(), len.end());
        cprb.insert(cprb.end(), payload.begin(), payload.end());
        // Zero codes leave the layer and codes in m_out alone, so a caller that reports a refusal
        // inside the payload can set them before calling this.
        if (rc != 0 || rs != 0) {
            m_out.layer = "cprb";
            m_out.returnCode = rc;
            m_out.reasonCode = rs;
        }
        // The status record reports success even when the CPRB or the module refuses; a client
        // must look inside the CPRB to find that out.
        m_out.responseText = responseText(statusRecord("00", 0, 0, "", ""), sdk::HexUpper(cprb));
        return m_out;
    }

    HTPOutcome cprbError(std::uint16_t reason) { return cprbAnswer(kCprbBadRequest, reason, {}); }

    // The request text: N;PCI request;XPNUM   ;index;        ;HEX, where N counts
    // everything from the first semicolon on.
    HTPOutcome envelope(std::string_view text) {
        // Example: in "5;abcd" the semicolon is at 1 and the text has 6 characters, so the count
        // must be 6 - 1 = 5.
        const std::size_t semi = text.find(';');
        if (semi == std::string_view::npos || !isCanonicalDecimal(text.substr(0, semi)) ||
            decimal(text.substr(0, semi)) != text.size() - semi) {
            return serviceError(27, "request length", "Invalid TCP/IP message length.");
        }
        std::vector<std::string_view> fields;
        std::string_view rest = text.substr(semi + 1);
        for (;;) {
            const std::size_t p = rest.find(';');
            // With no semicolon left, p is npos and substr takes the whole rest, so the last field
            // is kept before the loop ends. Empty fields are kept too, and a trailing semicolon
            // makes a sixth field that fails the count.
            fields.push_back(rest.substr(0, p));
            if (p == std::string_view::npos) break;
            rest = rest.substr(p + 1);
        }
        // The padding blanks belong to the comparison; a field with its blanks trimmed is refused.
        if (fields.size() != 5 || fields[0] != "PCI request" || fields[1] != "XPNUM   " ||
            fields[3] != "        ") {
            return serviceError(3, "request fields",
                                "Crypto module information length is not valid.");
        }
        if (!isCanonicalDecimal(fields[2])) {
            return serviceError(1, "module index", "Crypto Module index is not an integer.");
        }
        if (decimal(fields[2]) != m_module.index) {
            return serviceError(2, "module index",
                                "Crypto Module index is not within the allowed range.");
        }
        // Tested ahead of the digits so that an odd length gets its own code, 13, rather than 12.
        if (fields[4].size() % 2 != 0) {
            return serviceError(13, "CPRB", "Length of PKSC command is not even.");
        }
        // The CPRB travels in upper-case hex; anything else is a client fault.
        if (!isUpperHex(fields[4])) {
            return serviceError(12, "CPRB", "Invalid hex data in PKSC command.");
        }
        auto cprb = sdk::HexDecode(fields[4]);
        if (!cprb) return serviceError(12, "CPRB", "Invalid hex data in PKSC command.");
        return cprbRequest(*cprb);
    }

    HTPOutcome cprbRequest(const sdk::Bytes& cprb) {
        if (cprb.size() < kCprbHeader) return cprbError(1);
        static constexpr std::uint8_t kFixed[12] = {0x00, 0x20, 0x04, 0x00, 0x00, 0x80,
                                                    0x54, 0x34, 0x00, 0x00, 0x00, 0x00};
        for (std::size_t i = 0; i < 12; ++i) {
            // The reason code is 2 plus the offset of the first wrong byte: a wrong byte at offset
            // 5 gives 7. The codes 2 to 13 therefore stay clear of 1, 16 and 28.
            if (cprb[i] != kFixed[i]) return cprbError(static_cast<std::uint16_t>(2 + i));
        }
        const sdk::ByteView view{cprb};
        // A domain that differs from the one addressed is refused by the service, not in a CPRB.
        if (readU32(view.subspan(12)) != m_domainIndex) {
            return serviceError(5, "CPRB domain", "Domain index is not within the allowed range.");
        }
        if (!std::all_of(cprb.begin() + 16, cprb.begin() + 28,
                         [](std::uint8_t b) { return b == 0; })) {
            return cprbError(16);
        }
        // The length must match exactly, so bytes after the payload are refused as well. The size
        // was checked at the top, which keeps the subtraction from wrapping.
        if (readU32(view.subspan(28)) != cprb.size() - kCprbHeader) return cprbError(28);
        const sdk::ByteView payload = view.subspan(kCprbHeader);
        // Set before the forced CPRB codes are applied, so that an answer changed by a fault still
        // carries the kind of its request.
        m_out.kind = peekKind(payload);
        if (m_fault.cprbReturn || m_fault.cprbReason) {
            return cprbAnswer(m_fault.cprbReturn.value_or(0), m_fault.cprbReason.value_or(0), {});
        }
        return request(payload);
    }

    // Refusals go out unsigned through adminRspError until the command block has been decoded;
    // from then on they are signed answers from adminAnswer.
    HTPOutcome request(sdk::ByteView payload) {
        auto fields = DecodeRecord(payload, 0);
        if (!fields || fields->empty()) return adminRspError({}, kBadArguments);
        const auto fn = u32Field((*fields)[0]);
        if (fn == FNID_GET_XCP_INFO) return domainInfo(*fields);
        // Domain-information queries have left by now, so a ShortRefusal fault never touches them.
        if (fn != FNID_ADMIN) return adminRspError((*fields)[0], kNotSupported);
        // Written in the module's place, without running the request.
        if (m_fault.shortRefusal) return adminRspError((*fields)[0], *m_fault.shortRefusal);
        if (fields->size() != 4) return adminRspError((*fields)[0], kBadArguments);
        if ((*fields)[1] != U32Bytes(m_domainIndex)) return adminRspError((*fields)[0], kBadDomain);
        auto block = DecodeRecord((*fields)[2], 5);
        if (!block) return adminRspError((*fields)[0], kBadArguments);
        // The forced code takes the place of the command, so the module's state does not change,
        // yet the answer is signed like a real one.
        if (m_fault.moduleReturn) {
            CommandAnswer forced{*m_fault.moduleReturn, m_fault.moduleReason, {}, false};
            return adminAnswer((*block)[0], forced);
        }
        const auto cmd = u32Field((*block)[0]);
        if (!cmd) {
            return adminAnswer((*block)[0], CommandAnswer{kBadArguments, std::nullopt, {}, false});
        }
        AdminRequest req{*cmd, (*fields)[2], *block, (*fields)[3]};
        // Counted before the command runs, so the number is there for refused commands too.
        m_out.signatures = signatureCount(req);
        const CommandAnswer answer =
            RunAdminRequest(m_module, *m_domain, req, m_fault.chain, m_fault.combineRepeatedParts);
        return adminAnswer((*block)[0], answer);
    }

    // The module-information query travels without an AdminReq and its answer is
    // not signed; a refusal therefore goes into the CPRB, where a client sees it.
    HTPOutcome domainInfo(const std::vector<sdk::Bytes>& f) {
        // The reason codes are 40 for a wrong number of fields and otherwise 40 plus the position
        // of the wrong field: 41 for the domain index, 42 for the query type, 43 for the last
        // field.
        if (f.size() != 4) return cprbError(40);
        if (f[1] != U32Bytes(m_domainIndex)) return cprbError(41);
        if (u32Field(f[2]) != CK_Orvan_XCPQ_DOMAIN) return cprbError(42);
        if (f[3] != sdk::Bytes(4, 0)) return cprbError(43);
        if (m_fault.moduleReturn) {
            const sdk::Bytes rsp = EncodeRecord({f[0], f[1], U32Bytes(*m_fault.moduleReturn), {}});
            // The CPRB codes stay zero here, so cprbAnswer does not overwrite what is recorded.
            m_out.layer = "command";
            m_out.returnCode = *m_fault.moduleReturn;
            m_out.reasonCode = m_fault.moduleReason.value_or(0);
            return cprbAnswer(0, 0, rsp);
        }
        const sdk::Bytes rsp =
            EncodeRecord({f[0], f[1], U32Bytes(0), DomainInfoPayload(*m_domain)});
        return cprbAnswer(0, 0, rsp);
    }

    // The unsigned short form has three fields where a full answer has five. The command id is
    // sent back as it came, or empty if it could not be read.
    HTPOutcome adminRspError(const sdk::Bytes& cmdId, std::uint32_t rv) {
        m_out.layer = "admin";
        m_out.returnCode = rv;
        const sdk::Bytes rsp = EncodeRecord({cmdId, U32Bytes(m_domainIndex), U32Bytes(rv)});
        return cprbAnswer(0, 0, rsp);
    }

    HTPOutcome adminAnswer(const sdk::Bytes& blockCmdId, const CommandAnswer& a) {
        m_out.stateChanged = a.changed;
        if (a.returnCode != 0) {
            m_out.layer = "command";
            m_out.returnCode = a.returnCode;
            m_out.reasonCode = a.reasonCode.value_or(0);
        }
        // A refusal puts its reason code where the output would be.
        const sdk::Bytes output = a.returnCode == 0 ? a.output
                                  : a.reasonCode    ? U32Bytes(*a.reasonCode)
                                                    : sdk::Bytes{};
        // Built after the command has run, so the transaction counter is the one the domain holds
        // now.
        const sdk::Bytes block =
            EncodeRecord({blockCmdId, m_domain->domainId, m_module.moduleId,
                          m_domain->transactionCounter, U32Bytes(a.returnCode), output});
        // A missing key is turned into an error of `sig`, so the one check below covers both steps
        // and *signer can be used after it.
        auto signer = ModuleSigningKey(m_module);
        auto sig = signer ? SignWithModuleKey((*signer)->key.get(), block)
                          : sdk::Result<sdk::Bytes>(signer.error());
        // stateChanged keeps its value on this path, since the command may already have changed
        // the module.
        if (!sig) {
            // Only a broken world gets here; the module reports an internal error.
            return adminRspError(blockCmdId, 0x80010002);
        }
        // Changing one bit after signing keeps the signature's length and leaves the signed block
        // as it is, so only the verification fails.
        if (m_fault.badSignature && !sig->empty()) sig->back() ^= 0x01;
        const sdk::Bytes signerInfo =
            EncodeSignerInfo({(*signer)->ski, kOidSha512, kOidEcdsaWithSha512, *sig});
        const sdk::Bytes rsp = EncodeRecord(
            {U32Bytes(FNID_ADMIN), U32Bytes(m_domainIndex), U32Bytes(0), block, signerInfo});
        return cprbAnswer(0, 0, rsp);
    }

    ModuleState& m_module;
    std::uint32_t m_domainIndex;
    const ModuleFault& m_fault;
    // Null until run has found the domain.
    DomainState* m_domain = nullptr;
    HTPOutcome m_out;
};

}  // namespace

// Reads only what follows the last semicolon and checks neither the length count nor the header
// bytes, so it can name a request that HandleHTPRequest would refuse.
std::string HTPRequestKind(std::string_view requestText) {
    const std::size_t semi = requestText.rfind(';');
    if (semi == std::string_view::npos) return "malformed";
    auto cprb = sdk::HexDecode(requestText.substr(semi + 1));
    if (!cprb || cprb->size() < kCprbHeader) return "malformed";
    return peekKind(sdk::ByteView{*cprb}.subspan(kCprbHeader));
}

// Follows the same path as HTPRequestKind down to the command block, whose fourth field is the
// counter. Domain-information queries carry none, and an empty field counts as none.
std::optional<sdk::Bytes> HTPRequestCounter(std::string_view requestText) {
    const std::size_t semi = requestText.rfind(';');
    if (semi == std::string_view::npos) return std::nullopt;
    auto cprb = sdk::HexDecode(requestText.substr(semi + 1));
    if (!cprb || cprb->size() < kCprbHeader) return std::nullopt;
    auto fields = DecodeRecord(sdk::ByteView{*cprb}.subspan(kCprbHeader), 4);
    if (!fields || u32Field((*fields)[0]) != FNID_ADMIN) return std::nullopt;
    auto block = DecodeRecord((*fields)[2], 5);
    if (!block || (*block)[3].empty()) return std::nullopt;
    return (*block)[3];
}

// Commands act directly on `module`. The Exchange lives only for this call, so the references it
// keeps to its arguments stay valid throughout.
HTPOutcome HandleHTPRequest(ModuleState& module, std::uint32_t domainIndex,
                            std::string_view requestText, const ModuleFault& fault) {
    return Exchange(module, domainIndex, fault).run(requestText);
}

}  // namespace sim
