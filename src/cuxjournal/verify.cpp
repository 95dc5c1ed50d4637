#include "cuxjournal/verify.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/counters.h"
#include "common/digests.h"
#include "common/journal.h"
#include "cuxjournal/journalFile.h"
#include "qx40cmds/adminExchange.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/moduleChain.h"
#include "qx40cmds/moduleKeys.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"

namespace cuxjournal {

namespace {

constexpr std::size_t kSKILength = 32;
// The most bytes of the block's DomainID that the rebuilt carrier of an import takes over; see
// checkImport.
constexpr std::size_t kReqDomainIDLength = 4;

// What a request leaves behind for its answer: the answer must name the same unit, and `kind` and
// `text` decide how its content is checked.
struct PendingRequest {
    common::DomainEntry unit;
    std::string kind;
    // The request text the answer is checked against; for an import, the
    // carrier rebuilt from its recorded fields, without its key parts.
    std::string text;
    // Set by the first answer line. A second one is refused, and Unanswered counts the requests
    // where this is still false.
    bool answered = false;
};

// A crypto module as a listing learns it, through a unit of its: its own
// certificate from the unsigned answer, the key the run then records for it,
// its serial number from an answer signed with that key, and what it answered
// for each certificate of its chain above its own.
struct LearntModule {
    std::optional<sdk::Bytes> certificate;
    std::string key;
    std::string serial;
    std::map<std::uint32_t, sdk::Result<sdk::Bytes>> parents;
};

struct RunState {
    std::string command;
    std::vector<common::DomainEntry> units;         // with the module keys the run recorded
    std::map<std::string, std::string> moduleKeys;  // module (partial location) -> key
    std::map<sdk::Bytes, sdk::Bytes> signers;       // SKI -> public key
    std::map<std::uint64_t, PendingRequest> requests;
    std::map<std::string, LearntModule> learnt;  // module (partial location), listings only
    // The administrators its admin-add and admin-remove requests carried, by
    // SKI (hexadecimal): the name an installation's certificate holds, or
    // none for a removal, which names the SKI alone.
    std::map<std::string, std::optional<std::string>> administratorsSent;
    bool ended = false;
};

// Who the runs were made as: the signed-in user and the account.
struct SignIn {
    std::string user;
    std::string guid;
    std::string name;
    std::uint64_t seq = 0;  // of the run line that named them first
};

// A crypto unit as its module names it in a signed answer: module serial
// number and domain index.
using UnitId = std::pair<std::string, std::uint32_t>;

struct SeenCounter {
    sdk::Bytes counter;
    std::uint64_t seq = 0;  // of the answer that showed it
};

// The module's chain walked again, with the answers the journal recorded in
// place of the module, up to the root keys built into this program.
sdk::Status verifyRecordedChain(const LearntModule& m) {
    const qx40cmds::DeviceCertificateFetcher fetch =
        [&m](std::uint32_t index) -> sdk::Result<sdk::Bytes> {
        const auto it = m.parents.find(index);
        if (it == m.parents.end()) {
            return sdk::Error("the journal holds no answer for certificate " +
                              std::to_string(index) + " of its chain.");
        }
        return it->second;
    };
    auto verdict = qx40cmds::VerifyModuleChain(fetch, *m.certificate);
    if (!verdict) return verdict.error();
    return *verdict;
}

sdk::Error because(const std::string& what, const sdk::Error& e) {
    return sdk::Error(what + e.text());
}

// The key cux checked the unit's answers with: the selected unit's recorded
// key, or else the key the run learnt for its module.
std::string moduleKeyFor(const RunState& run, const common::DomainEntry& unit) {
    // The three members that make up the unit's address are compared, not its serial number or
    // key. The first match decides and its key is returned as recorded; the module's key is looked
    // up when no unit matches. With no key for the module either, the result is empty.
    for (const common::DomainEntry& u : run.units) {
        if (u.Crypto_instance_id == unit.Crypto_instance_id && u.Hsm_id == unit.Hsm_id &&
            u.Location == unit.Location) {
            return u.Public_key;
        }
    }
    const auto it = run.moduleKeys.find(ModuleOf(unit.Location));
    return it == run.moduleKeys.end() ? std::string() : it->second;
}

std::string signerName(const sdk::Bytes& ski) {
    return "the signer with SKI " + sdk::HexLower(ski).substr(0, 16) + "…";
}

class Verifier {
  public:
    sdk::Status Check(const Line& line);
    VerifyCounts& counts() { return m_counts; }
    std::uint64_t Unanswered() const;
    std::uint64_t EstablishedKeys() const { return m_established.size(); }

  private:
    sdk::Status runLine(const Line& line);
    sdk::Status checkSignIn(const Line& line, const nlohmann::json& account);
    sdk::Status keyLine(RunState& run, const Line& line);
    sdk::Status requestLine(RunState& run, const Line& line);
    sdk::Status answerLine(RunState& run, const Line& line);
    sdk::Status resultLine(RunState& run, const Line& line);
    sdk::Status checkNotes(const RunState& run, const nlohmann::json& result);
    sdk::Status checkSignature(const RunState& run, const qx40cmds::SignerInfo& info,
                               sdk::ByteView digest);
    sdk::Status checkSignedRequest(const RunState& run, std::string_view text, bool& isSigned);
    sdk::Result<std::string> checkImport(const RunState& run, const nlohmann::json& record,
                                         bool& isSigned);
    sdk::Status checkCounter(const qx40cmds::AdminRspBlk& block, const std::string& unitName,
                             std::uint64_t seq, bool& older);
    void learn(RunState& run, const PendingRequest& request,
               const sdk::Result<qx40cmds::AdminRspBlk>& block, bool unsignedFetch);
    void establish(const RunState& run);

    std::map<std::string, RunState> m_runs;
    VerifyCounts m_counts;
    // (serial number, key) of every module whose chain a listing recorded and
    // this program verified again: the keys later runs may check answers with.
    std::set<std::pair<std::string, std::string>> m_established;
    std::map<UnitId, SeenCounter> m_counters;
    std::optional<SignIn> m_signIn;
    // Each module key the journal records is built once, for its key line and
    // every answer checked with it.
    qx40cmds::ModuleKeyMap m_moduleKeys;
};

// Counts over all runs, ended or not, as they stand at the call, so the figure is final only after
// the last line was checked.
std::uint64_t Verifier::Unanswered() const {
    std::uint64_t n = 0;
    for (const auto& [id, run] : m_runs) {
        for (const auto& [seq, request] : run.requests) n += request.answered ? 0 : 1;
    }
    return n;
}

sdk::Status Verifier::Check(const Line& line) {
    // A run line is taken first because it is the one type that must not find its run; the others
    // need a run that is open.
    if (line.type == "run") return runLine(line);
    const auto it = m_runs.find(line.run);
    if (it == m_runs.end()) {
        return sdk::Error("its run " + line.run + " has no run line before it.");
    }
    RunState& run = it->second;
    // This also stops a second result line, since the first one sets `ended`.
    if (run.ended) {
        return sdk::Error("its run " + line.run + " ended with a result line before it.");
    }
    if (line.type == "key") return keyLine(run, line);
    if (line.type == "request") return requestLine(run, line);
    if (line.type == "answer") return answerLine(run, line);
    if (line.type == "result") return resultLine(run, line);
    return sdk::Error("its type \"" + line.type + "\" is not a journal line's.");
}

sdk::Status Verifier::runLine(const Line& line) {
    if (m_runs.count(line.run) != 0) {
        return sdk::Error("its run " + line.run + " began before, with another run line.");
    }
    for (const char* name : {"command", "version", "user"}) {
        if (auto t = TextMember(line.json, name); !t) return t.error();
    }
    auto args = ArrayMember(line.json, "args");
    if (!args) return args.error();
    for (const auto& a : **args) {
        if (!a.is_string()) return sdk::Error("its \"args\" are not all texts.");
    }
    auto account = ObjectMember(line.json, "account");
    if (!account) return account.error();
    for (const char* name : {"guid", "name"}) {
        if (auto t = TextMember(**account, name); !t) return because("its account: ", t.error());
    }
    RunState run;
    run.command = *TextMember(line.json, "command");
    auto units = ArrayMember(line.json, "units");
    if (!units) return units.error();
    for (const auto& u : **units) {
        auto unit = ReadUnit(u);
        if (!unit) return because("its units: ", unit.error());
        auto key = TextMember(u, "public_key");
        if (!key) return because("its units: a unit: ", key.error());
        unit->Public_key = std::move(*key);
        run.units.push_back(std::move(*unit));
    }
    auto signers = ArrayMember(line.json, "signers");
    if (!signers) return signers.error();
    for (const auto& s : **signers) {
        if (!s.is_object()) return sdk::Error("its signers are not all objects.");
        for (const char* name : {"file", "description", "ski"}) {
            if (auto t = TextMember(s, name); !t) return because("its signers: ", t.error());
        }
    }
    if (sdk::Status st = checkSignIn(line, **account); !st) return st;
    // A module key is trusted only as a listing of this journal learnt it, from
    // a chain this program verified again: a run recorded elsewhere, against
    // another module, cannot be passed off as one of this ceremony's.
    for (const common::DomainEntry& unit : run.units) {
        if (m_established.count({unit.Serial_num, unit.Public_key}) != 0) continue;
        return sdk::Error(
            UnitName(unit) + " (serial " + unit.Serial_num +
            ") is checked with a module key that this journal does not establish: no listing "
            "before it learnt that key from a certificate chain that verifies.");
    }
    m_runs.emplace(line.run, std::move(run));
    ++m_counts.runs;
    return {};
}

// The runs of one journal are one ceremony, made by one signed-in user in one
// account. No line records a change of sign-in, so a run made as anyone else
// fails. A run made signed out (user and account empty: a workstation-only
// command) names no one and changes nothing here.
sdk::Status Verifier::checkSignIn(const Line& line, const nlohmann::json& account) {
    SignIn now{*TextMember(line.json, "user"), *TextMember(account, "guid"),
               *TextMember(account, "name"), line.seq};
    if (now.user.empty() && now.guid.empty() && now.name.empty()) return {};
    if (!m_signIn) {
        m_signIn = std::move(now);
        return {};
    }
    if (now.user != m_signIn->user) {
        return sdk::Error("its run was made as " + now.user + ", but the journal's runs as " +
                          m_signIn->user + " (since seq " + std::to_string(m_signIn->seq) +
                          "): no line records a change of the signed-in user.");
    }
    if (now.guid != m_signIn->guid || now.name != m_signIn->name) {
        return sdk::Error("its run was made in the account " + now.name + " (" + now.guid +
                          "), but the journal's runs in " + m_signIn->name + " (" + m_signIn->guid +
                          ", since seq " + std::to_string(m_signIn->seq) +
                          "): no line records a change of account.");
    }
    return {};
}

sdk::Status Verifier::keyLine(RunState& run, const Line& line) {
    auto of = TextMember(line.json, "of");
    if (!of) return of.error();
    if (*of == "module") {
        auto module = TextMember(line.json, "module");
        if (!module) return module.error();
        auto key = TextMember(line.json, "public_key");
        if (!key) return key.error();
        if (auto pkey = m_moduleKeys.Key(*key); !pkey) {
            return because("the key of crypto module " + *module + " is not usable: ",
                           pkey.error());
        }
        // Only a listing learns a module's key, and only from the module's own
        // certificate, fetched in the same run just before.
        if (!IsListing(run.command)) {
            return sdk::Error("it records the key of crypto module " + *module + ", but a " +
                              run.command + " run learns no module keys; only a listing does.");
        }
        LearntModule& learnt = run.learnt[*module];
        if (!learnt.certificate || !learnt.key.empty()) {
            return sdk::Error("it records the key of crypto module " + *module +
                              ", but its run fetched no certificate of that module for it.");
        }
        auto certified = qx40cmds::ModuleCertificateKey(*learnt.certificate);
        if (!certified) {
            return because("the certificate of crypto module " + *module + ": ", certified.error());
        }
        if (*certified != *key) {
            return sdk::Error("the key it records for crypto module " + *module +
                              " is not the one in the certificate its run fetched.");
        }
        learnt.key = *key;
        run.moduleKeys[*module] = *key;
        return {};
    }
    if (*of != "signer") return sdk::Error("its \"of\" is neither \"signer\" nor \"module\".");
    for (const char* name : {"file", "description"}) {
        if (auto t = TextMember(line.json, name); !t) return t.error();
    }
    const std::string description = *TextMember(line.json, "description");
    auto ski = HexMember(line.json, "ski");
    if (!ski) return ski.error();
    auto key = HexMember(line.json, "public_key");
    if (!key) return key.error();
    if (common::Sha256(*key) != *ski) {
        return sdk::Error("the SKI recorded for the signature key \"" + description +
                          "\" is not the SHA-256 of its recorded public key.");
    }
    if (auto kind = qx40cmds::AdminPublicKeyKind(*key); !kind) {
        return because("the signature key \"" + description + "\": ", kind.error());
    }
    run.signers[*ski] = std::move(*key);
    return {};
}

sdk::Status Verifier::checkSignature(const RunState& run, const qx40cmds::SignerInfo& info,
                                     sdk::ByteView digest) {
    const auto it = run.signers.find(info.SubjectKeyID);
    if (it == run.signers.end()) {
        return sdk::Error("it is signed by " + signerName(info.SubjectKeyID) +
                          ", whose public key the run did not record before it.");
    }
    if (sdk::Status st = qx40cmds::VerifyAdminSignature(info, it->second, digest); !st) {
        return because("the signature of " + signerName(info.SubjectKeyID) + ": ", st.error());
    }
    ++m_counts.signatures;
    return {};
}

sdk::Status Verifier::checkSignedRequest(const RunState& run, std::string_view text,
                                         bool& isSigned) {
    auto request = qx40cmds::ReadRequestText(text);
    if (!request) return sdk::Error("The request text cannot be read: " + request.error().text());
    auto req = qx40cmds::DecodeAdminReq(request->payload);
    if (!req || req->CmdID != qx40cmds::IdBytes(qx40cmds::FNID_ADMIN)) return {};
    auto infos = qx40cmds::ReadAdminSignerInfos(req->SignerInfo);
    if (!infos) return infos.error();
    for (const qx40cmds::SignerInfo& info : *infos) {
        auto kind = qx40cmds::SignatureKindOf(info);
        if (!kind) return kind.error();
        const sdk::Bytes digest = qx40cmds::SignedDigest(*kind, req->AdminBlock);
        if (sdk::Status st = checkSignature(run, info, digest); !st) return st;
    }
    isSigned = !infos->empty();
    return {};
}

// The parts' signatures against their recorded digests; the carrier's request
// text rebuilt from its recorded fields, for binding the answer.
sdk::Result<std::string> Verifier::checkImport(const RunState& run, const nlohmann::json& record,
                                               bool& isSigned) {
    if (!record.is_object()) return sdk::Error("its \"import\" is not an object.");
    auto moduleIndex = NumberMember(record, "module_index");
    if (!moduleIndex) return because("its import: ", moduleIndex.error());
    auto domainIndex = NumberMember(record, "domain_index");
    if (!domainIndex) return because("its import: ", domainIndex.error());
    // The limits are those of the casts at the end of this method: a module index of 2147483648,
    // one more than INT32_MAX, would not fit there.
    if (*moduleIndex > INT32_MAX || *domainIndex > UINT32_MAX) {
        return sdk::Error("its import names an index out of range.");
    }
    qx40cmds::AdminBlk block;
    // Ties each member name to the field of `block` it fills, so that one loop can read the four
    // and report errors alike.
    const struct {
        const char* name;
        sdk::Bytes* field;
    } fields[] = {{"cmd", &block.CmdID},
                  {"domain_id", &block.DomainID},
                  {"module_id", &block.ModuleID},
                  {"counter", &block.TransactionCounter}};
    for (const auto& f : fields) {
        auto value = HexMember(record, f.name);
        if (!value) return because("its import: ", value.error());
        *f.field = std::move(*value);
    }
    // For a request text requestLine derives the kind from the text itself; an import has no such
    // text, so the recorded command id has to show that it is one.
    if (block.CmdID != qx40cmds::IdBytes(qx40cmds::XCP_ADM_IMPORT_WK)) {
        return sdk::Error("its import is not an import command.");
    }
    auto parts = ArrayMember(record, "parts");
    if (!parts) return because("its import: ", parts.error());
    for (const auto& part : **parts) {
        if (!part.is_object()) return sdk::Error("its import has a part that is not an object.");
        auto keynum = NumberMember(part, "keynum");
        if (!keynum) return because("its import: a part: ", keynum.error());
        const std::string name = "key part " + std::to_string(*keynum) + ": ";
        for (const char* text : {"description", "vp"}) {
            if (auto t = TextMember(part, text); !t) return because(name, t.error());
        }
        // Checked for their form; neither value enters the signature check below.
        for (const char* hex : {"importer_ski", "encrypted_part_sha256"}) {
            if (auto h = HexMember(part, hex); !h) return because(name, h.error());
        }
        auto digests = ObjectMember(part, "signed_digests");
        if (!digests) return because(name, digests.error());
        auto infos = ArrayMember(part, "signer_infos");
        if (!infos) return because(name, infos.error());
        for (const auto& hex : **infos) {
            if (!hex.is_string()) return sdk::Error(name + "a SignerInfo is not a text.");
            auto bytes = sdk::HexDecode(hex.get<std::string>());
            if (!bytes) return sdk::Error(name + "a SignerInfo is not hexadecimal.");
            auto read = qx40cmds::ReadAdminSignerInfos(*bytes);
            if (!read) return because(name, read.error());
            // One entry must hold exactly one SignerInfo, because just the front one is looked at
            // below. A second one would otherwise pass unchecked.
            if (read->size() != 1) return sdk::Error(name + "an entry is not one SignerInfo.");
            auto kind = qx40cmds::SignatureKindOf(read->front());
            if (!kind) return because(name, kind.error());
            // The digest is taken from the record and not computed. The signature's kind picks it:
            // P521SHA512 uses "sha512", any other kind "sha256". Only the digests that some
            // signature needs have to be there.
            const char* digestName =
                *kind == qx40cmds::AdminSignatureKind::P521SHA512 ? "sha512" : "sha256";
            auto digest = HexMember(**digests, digestName);
            if (!digest) return because(name + "its signed digests: ", digest.error());
            if (sdk::Status st = checkSignature(run, read->front(), *digest); !st) {
                return because(name, st.error());
            }
            // Reached once a signature has verified; an import whose parts list no SignerInfo
            // stays unsigned.
            isSigned = true;
        }
    }
    // The smaller value keeps the range inside the vector: a DomainID of eight bytes gives its
    // first four, one of two bytes gives both.
    const std::size_t idLength = std::min(block.DomainID.size(), kReqDomainIDLength);
    const qx40cmds::AdminReq carrier{
        qx40cmds::IdBytes(qx40cmds::FNID_ADMIN),
        sdk::Bytes(block.DomainID.begin(),
                   block.DomainID.begin() + static_cast<std::ptrdiff_t>(idLength)),
        qx40cmds::Encode(block),
        {}};
    // The casts rest on the range check above. The text carries the recorded fields and no key
    // parts; answerLine needs it to derive what the answer must match.
    return qx40cmds::NewXPNUMRequest(static_cast<int>(*moduleIndex),
                                     static_cast<std::uint32_t>(*domainIndex),
                                     qx40cmds::Encode(carrier));
}

sdk::Status Verifier::requestLine(RunState& run, const Line& line) {
    auto unitJson = ObjectMember(line.json, "unit");
    if (!unitJson) return unitJson.error();
    auto unit = ReadUnit(**unitJson);
    if (!unit) return unit.error();
    auto kind = TextMember(line.json, "kind");
    if (!kind) return kind.error();
    PendingRequest pending{std::move(*unit), *kind, {}, false};
    bool isSigned = false;
    if (const auto record = line.json.find("import"); record != line.json.end()) {
        if (*kind != "command:import") {
            return sdk::Error("it records an import, but its kind is " + *kind + ".");
        }
        auto carrier = checkImport(run, *record, isSigned);
        if (!carrier) return carrier.error();
        pending.text = std::move(*carrier);
    } else {
        auto text = TextMember(line.json, "request");
        if (!text) return text.error();
        auto actual = qx40cmds::RequestKind(*text);
        if (!actual) return actual.error();
        if (*actual != *kind) {
            return sdk::Error("its kind is " + *kind + ", but the request is " + *actual + ".");
        }
        if (sdk::Status st = checkSignedRequest(run, *text, isSigned); !st) return st;
        if (auto admin = AdministratorSent(*kind, *text)) {
            run.administratorsSent[admin->ski] = admin->name;
        }
        pending.text = std::move(*text);
    }
    run.requests.emplace(line.seq, std::move(pending));
    ++m_counts.requests;
    if (isSigned) ++m_counts.signedCommands;
    return {};
}

sdk::Status Verifier::answerLine(RunState& run, const Line& line) {
    auto requestSeq = NumberMember(line.json, "request");
    if (!requestSeq) return requestSeq.error();
    const std::string which = "seq " + std::to_string(*requestSeq);
    const auto it = run.requests.find(*requestSeq);
    if (it == run.requests.end()) {
        return sdk::Error("it answers " + which + ", which is no request of its run before it.");
    }
    PendingRequest& request = it->second;
    if (request.answered) return sdk::Error("it answers " + which + ", which was answered before.");
    auto unitJson = ObjectMember(line.json, "unit");
    if (!unitJson) return unitJson.error();
    auto unit = ReadUnit(**unitJson);
    if (!unit) return unit.error();
    if (!SameUnit(*unit, request.unit)) {
        return sdk::Error("it answers " + which + " for another unit than the request went to.");
    }
    auto verdict = TextMember(line.json, "verdict");
    if (!verdict) return verdict.error();
    auto signature = qx40cmds::ModuleSignature::Verify;
    if (const auto ms = line.json.find("module_signature"); ms != line.json.end()) {
        if (*ms != "not checked") {
            return sdk::Error("its \"module_signature\" is not \"not checked\".");
        }
        // cux takes only the listing's first fetch of a module's own
        // certificate unsigned, before it has a key for the module.
        if (request.kind != "query:device-cert") {
            return sdk::Error("its module signature was not checked, but it answers a " +
                              request.kind + " request.");
        }
        if (!IsListing(run.command) || CertificateIndexOf(request.text) != 0u ||
            run.moduleKeys.count(ModuleOf(request.unit.Location)) != 0) {
            return sdk::Error(
                "its module signature was not checked, but it is not a listing's first fetch of "
                "a module's own certificate.");
        }
        signature = qx40cmds::ModuleSignature::NotChecked;
    }
    request.answered = true;
    ++m_counts.answers;
    const bool recordedOk = *verdict == "ok";

    std::optional<std::string> response;
    if (line.json.contains("response")) {
        auto text = TextMember(line.json, "response");
        if (!text) return text.error();
        response = std::move(*text);
    } else if (line.json.contains("response_hex")) {
        auto bytes = HexMember(line.json, "response_hex");
        if (!bytes) return bytes.error();
        response = sdk::AsString(*bytes);
    }
    // Nothing came back: there is nothing to check again, and nothing to trust.
    if (!response) {
        if (recordedOk) return sdk::Error("it is recorded as ok, but holds no response.");
        ++m_counts.notReceived;
        return {};
    }

    common::DomainEntry de = request.unit;
    de.Public_key = moduleKeyFor(run, de);
    const std::string unitName = UnitName(de);
    sdk::Status today;
    std::optional<sdk::Result<qx40cmds::AdminRspBlk>> block;
    if (request.kind == "query:domain-info") {
        if (auto info = qx40cmds::QueryDomainInfoRsp(*response); !info) today = info.error();
    } else if (auto expect = qx40cmds::ExpectAnswerFrom(de, request.text); !expect) {
        today = expect.error();
    } else {
        // The counter the run held the answer to, as it recorded it.
        if (line.json.contains("counter_floor")) {
            auto floor = HexMember(line.json, "counter_floor");
            if (!floor) return floor.error();
            expect->counterFloor = std::move(*floor);
        }
        block =
            qx40cmds::buildAdminRspBlk(*response, m_moduleKeys, de.Public_key, *expect, signature);
        if (!*block) today = block->error();
    }
    // A signed answer older than one the journal holds for the same unit is
    // what a service that recorded the unit's answers could play back. A
    // certificate is about the module, not one of its units.
    bool older = false;
    if (today && block && signature == qx40cmds::ModuleSignature::Verify &&
        request.kind != "query:device-cert") {
        if (sdk::Status st = checkCounter(**block, unitName, line.seq, older); !st && recordedOk) {
            return st;
        }
    }
    if (!recordedOk) {
        // What ends every chain a listing walks is the module's signed "not
        // found" past the last certificate: expected, and counted apart from
        // the answers cux refused.
        const auto& codes = today ? std::optional<sdk::VerbCodes>() : today.error().codes();
        const bool chainEnd =
            codes && codes->vouched &&
            IsChainEnd(run.command, request.kind, request.text, codes->returnCode);
        ++(chainEnd ? m_counts.chainEnds : m_counts.rejected);
    }
    if (block && IsListing(run.command) && today.ok() == recordedOk && !older) {
        learn(run, request, *block, signature == qx40cmds::ModuleSignature::NotChecked);
    }
    if (today && recordedOk) return {};
    if (today) {
        // cux refuses such an answer as well: evidence of what the service sent.
        if (older) return {};
        return sdk::Error("the answer for " + unitName + " is recorded as rejected (" + *verdict +
                          "), but it passes the check.");
    }
    if (recordedOk) {
        return sdk::Error("the answer for " + unitName +
                          " is recorded as ok, but it fails the check: " + today.error().text());
    }
    if (AsWritten(today.error().text()) != *verdict) {
        return sdk::Error("the answer for " + unitName + " is recorded as rejected with \"" +
                          *verdict + "\", but the check gives \"" + today.error().text() + "\".");
    }
    return {};
}

// Transaction counters per unit never go back across the file: an accepted
// signed answer shows at least the highest counter an earlier one showed for
// the same unit (module serial number and domain index, as the module signs
// them). `older` says that this one goes back; the error says how.
sdk::Status Verifier::checkCounter(const qx40cmds::AdminRspBlk& block, const std::string& unitName,
                                   std::uint64_t seq, bool& older) {
    if (block.TransactionCounter.empty() || block.DomainID.size() < 4) return {};
    auto serial = block.GetSerialNumber();
    if (!serial) return {};
    std::uint32_t domain = 0;
    for (std::size_t i = 0; i < 4; ++i) domain = (domain << 8) | block.DomainID[i];
    const UnitId id{*serial, domain};
    const auto seen = m_counters.find(id);
    if (seen == m_counters.end()) {
        m_counters.emplace(id, SeenCounter{block.TransactionCounter, seq});
        return {};
    }
    const int order = common::CompareCounters(block.TransactionCounter, seen->second.counter);
    if (order > 0) seen->second = SeenCounter{block.TransactionCounter, seq};
    if (order >= 0) return {};
    older = true;
    return sdk::Error("the answer for " + unitName + " (module " + *serial + ", domain " +
                      std::to_string(domain) + ") shows transaction counter " +
                      sdk::HexLower(block.TransactionCounter) + ", lower than the " +
                      sdk::HexLower(seen->second.counter) + " that the answer of seq " +
                      std::to_string(seen->second.seq) +
                      " showed: an answer older than one seen before.");
}

// What a listing's answers teach of a module: its own certificate, its serial
// number, and the certificates of its chain.
void Verifier::learn(RunState& run, const PendingRequest& request,
                     const sdk::Result<qx40cmds::AdminRspBlk>& block, bool unsignedFetch) {
    const std::string module = ModuleOf(request.unit.Location);
    if (request.kind == "query:device-cert") {
        const auto index = CertificateIndexOf(request.text);
        if (!index) return;
        LearntModule& m = run.learnt[module];
        if (unsignedFetch) {
            if (block) m.certificate = block->CmdOutput;
            return;
        }
        // Only answers checked with the key this run learnt for the module;
        // a refusal is kept too, since one ends the chain.
        if (*index == 0 || m.key.empty()) return;
        if (block) {
            m.parents.emplace(*index, block->CmdOutput);
        } else {
            m.parents.emplace(*index, block.error());
        }
        return;
    }
    if (request.kind == "query:attributes" && block) {
        const auto found = run.learnt.find(module);
        if (found == run.learnt.end() || found->second.key.empty()) return;
        if (auto serial = block->GetSerialNumber()) found->second.serial = std::move(*serial);
    }
}

// At the end of a listing: every module whose chain the run recorded and that
// verifies again is established, under the serial number it signed.
void Verifier::establish(const RunState& run) {
    for (const auto& [module, m] : run.learnt) {
        if (!m.certificate || m.key.empty() || m.serial.empty()) continue;
        if (verifyRecordedChain(m)) m_established.insert({m.serial, m.key});
    }
}

sdk::Status Verifier::resultLine(RunState& run, const Line& line) {
    auto outcome = TextMember(line.json, "outcome");
    if (!outcome) return outcome.error();
    if (*outcome != "OK" && *outcome != "FAILED" && *outcome != "STOPPED") {
        return sdk::Error("its outcome is not OK, FAILED or STOPPED.");
    }
    if (auto text = TextMember(line.json, "text"); !text) return text.error();
    if (line.json.contains("units")) {
        auto units = ArrayMember(line.json, "units");
        if (!units) return units.error();
        for (const auto& u : **units) {
            if (!u.is_object()) return sdk::Error("its units are not all objects.");
            auto unit = ObjectMember(u, "unit");
            if (!unit) return unit.error();
            if (auto de = ReadUnit(**unit); !de) return de.error();
            auto fate = TextMember(u, "fate");
            if (!fate) return fate.error();
            if (*fate != "changed" && *fate != "unchanged" && *fate != "failed" &&
                *fate != "not tried") {
                return sdk::Error("a unit's fate is not changed, unchanged, failed or not tried.");
            }
        }
    }
    if (sdk::Status st = checkNotes(run, line.json); !st) return st;
    run.ended = true;
    if (IsListing(run.command)) establish(run);
    return {};
}

// What the result line names of what the run made or sent: each entry well
// formed, and every administrator its requests carried named there, under the
// name its certificate holds; an administrator named but never sent is one
// the run failed before sending.
sdk::Status Verifier::checkNotes(const RunState& run, const nlohmann::json& result) {
    const struct {
        const char* member;
        std::vector<const char*> texts;
        const char* digest;
    } kinds[] = {
        {"administrators", {"name"}, "ski"},
        {"signature_keys", {"file", "description"}, "ski"},
        {"key_parts", {"file", "description"}, "vp"},
    };
    std::map<std::string, std::string> named;  // administrators: SKI -> name
    for (const auto& kind : kinds) {
        if (!result.contains(kind.member)) continue;
        auto entries = ArrayMember(result, kind.member);
        if (!entries) return entries.error();
        for (const auto& e : **entries) {
            const std::string where = std::string("its ") + kind.member + ": ";
            if (!e.is_object()) return sdk::Error(where + "an entry is not an object.");
            for (const char* name : kind.texts) {
                if (auto t = TextMember(e, name); !t) return because(where, t.error());
            }
            auto digest = HexMember(e, kind.digest);
            if (!digest) return because(where, digest.error());
            if (digest->size() != kSKILength) {
                return sdk::Error(where + "a \"" + kind.digest + "\" is not 32 bytes.");
            }
            if (std::string_view(kind.member) == "administrators") {
                named[sdk::HexLower(*digest)] = *TextMember(e, "name");
            }
        }
    }
    for (const auto& [ski, name] : run.administratorsSent) {
        const auto it = named.find(ski);
        if (it == named.end()) {
            return sdk::Error("its run sent the administrator with SKI " + ski +
                              ", but the result line does not name it.");
        }
        if (name && *name != it->second) {
            return sdk::Error("its run sent the administrator with SKI " + ski + " as \"" + *name +
                              "\", but the result line names it \"" + it->second + "\".");
        }
    }
    return {};
}

// Takes the result by value and hands it back marked as failed, so that counts already put into it
// are kept.
VerifyResult failAt(VerifyResult r, std::uint64_t seq, std::string reason) {
    r.ok = false;
    r.seq = seq;
    r.reason = std::move(reason);
    return r;
}

}  // namespace

// Tells whether the text is made up of hexadecimal digits and blanks, not whether it is a whole
// digest: "3fa9 01" passes here, while NormalizeHead refuses it for its length.
bool IsHexGroup(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ' ') return false;
    }
    return true;
}

// Drops blanks and lowers letters, so that a head written in groups can be compared as plain text.
// The result has 64 digits or there is none: "AB 12" becomes "ab12", which is four digits, and
// gives no value.
std::optional<std::string> NormalizeHead(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ') continue;
        if (c >= '0' && c <= '9') {
            out += c;
        } else if (c >= 'a' && c <= 'f') {
            out += c;
        } else if (c >= 'A' && c <= 'F') {
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            return std::nullopt;
        }
    }
    if (out.size() != 64) return std::nullopt;
    return out;
}

VerifyResult VerifyJournal(std::istream& in, const std::optional<std::string>& head) {
    VerifyResult result;
    Verifier verifier;
    LineReader reader(in);
    std::string prev = common::JournalFirstPrev;
    std::uint64_t seq = 1;
    std::optional<std::uint64_t> headAt;  // the seq whose digest is the head given
    for (;; ++seq) {
        auto next = reader.Next();
        if (!next) return failAt(std::move(result), seq, next.error().text());
        if (!*next) break;
        auto line = ParseLine(std::move(**next));
        if (!line) return failAt(std::move(result), seq, line.error().text());
        if (line->seq != seq) {
            return failAt(std::move(result), seq,
                          "the line holds seq " + std::to_string(line->seq) +
                              ": lines were removed, added or reordered before it.");
        }
        if (line->prev != prev) {
            return failAt(std::move(result), seq,
                          seq == 1
                              ? std::string("its prev is not 64 zeros: it is not the first "
                                            "line the journal was begun with.")
                              : "its prev is not the digest of seq " + std::to_string(seq - 1) +
                                    ": seq " + std::to_string(seq - 1) +
                                    " was changed, or lines were removed or reordered.");
        }
        if (sdk::Status st = verifier.Check(*line); !st) {
            result.counts = verifier.counts();
            return failAt(std::move(result), seq, st.error().text());
        }
        prev = common::JournalLineDigest(line->text);
        if (head && prev == *head) headAt = seq;
        ++verifier.counts().lines;
    }
    result.counts = verifier.counts();
    result.counts.unanswered = verifier.Unanswered();
    result.counts.moduleKeys = verifier.EstablishedKeys();
    if (result.counts.lines > 0) result.head = prev;
    if (head && !headAt) {
        return failAt(std::move(result), result.counts.lines,
                      result.counts.lines == 0
                          ? std::string("the journal is empty, so it has no head.")
                          : "no line of it has the head given as its digest: lines were cut off "
                            "its end, or it is another journal.");
    }
    if (headAt) {
        result.headSeq = *headAt;
        result.extendedBy = result.counts.lines - *headAt;
    }
    result.ok = true;
    return result;
}

}  // namespace cuxjournal
