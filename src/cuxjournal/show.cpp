/*
 * Turns a journal into a transcript for people to read, in two passes. The first takes the lines
 * in order and files each under its run, where an answer is joined to its request by the request's
 * seq, so the request has to be read before its answer. The second prints the runs in the order in
 * which they first appeared, with their units, exchanges and outcome. Nothing is verified on the
 * way: members that are missing or malformed show as "?" or are left out, and lines that cannot be
 * parsed are listed at the end. Journal texts are kept raw while reading and mostly filtered when
 * they are printed.
 */
#include "cuxjournal/show.h"

#include <map>
#include <optional>
#include <vector>

#include "common/journal.h"
#include "cuxjournal/journalFile.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/journalRecords.h"
#include "qx40cmds/queryDomainInfo.h"
#include "qx40cmds/qx40cprb.h"
#include "qx40cmds/verbError.h"
#include "sdk/screentext.h"

namespace cuxjournal {

namespace {

constexpr std::size_t kSKIShown = 16;  // hexadecimal digits: enough to tell keys apart aloud
// Shortens only the VP of an imported key part; registers, proven patterns and the result's notes
// print theirs whole.
constexpr std::size_t kVPShown = 16;
// Two blanks deeper than the "    sent" lines, so that what came back stands below its request.
constexpr const char* kIndent = "      ";

// A text that is one line by nature stays on one line: a line feed in it could
// make up a line of the transcript.
std::string oneLine(std::string_view text) {
    return sdk::WithoutControlCharactersOnOneLine(text);
}

// A text of several lines, each after the first indented by `indent`.
std::string indented(std::string_view text, const std::string& indent) {
    // Filtering comes first and keeps the line feeds the loop looks for. With the indent, no later
    // line of a quoted text can start where the transcript's own lines do: "a\nb" with kIndent
    // becomes "a", then six blanks and "b".
    const std::string safe = sdk::WithoutControlCharacters(text);
    std::string out;
    for (const char c : safe) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// The text comes back unfiltered, so callers pass it through oneLine or indented before it is
// printed. A member of the wrong type counts as missing.
std::string textOr(const nlohmann::json& j, const char* name, const char* otherwise = "?") {
    auto t = TextMember(j, name);
    return t ? *t : std::string(otherwise);
}

// One request and what came back for it. The request line fills the first fields; the rest keep
// their defaults until an answer line names the request, so an untouched `answered` prints as "no
// answer recorded".
struct Exchange {
    std::string kind;
    std::string requestText;                 // a device-certificate request's
    std::optional<SentAdministrator> admin;  // what an administrator command sent
    std::vector<sdk::Bytes> signers;         // SKIs, in signing order, repeated per part
    std::string parts;                       // what an import carried
    std::string pattern;                     // what a commit or finalize named, in hexadecimal
    bool answered = false;
    // False while `answered` is true means that the answer line holds no response: "nothing came
    // back".
    bool received = false;
    // Set when the answer line has a module_signature member, whatever its value.
    bool unchecked = false;
    bool chainEnd = false;  // a listing's expected end of a certificate chain
    std::string verdict;
    std::string codes;
    std::vector<std::string> registers;  // what a domain-information answer says
};

constexpr const char* kUnsigned = " (not signed by the crypto module)";

// Exchanges are appended in journal order and not removed, because RunLog::requests refers to them
// by index.
struct UnitLog {
    common::DomainEntry unit;
    std::vector<Exchange> exchanges;
};

// All that the journal says about one run. It can exist without a run line or a result line; the
// printing functions say so where one is missing.
struct RunLog {
    std::string id;
    std::optional<nlohmann::json> run;  // the run line
    // Kept as read, unlike the command that is printed, because IsChainEnd decides by it. Empty
    // until the run line is read.
    std::string command;
    // From the first line seen of the run, replaced by the run line's own time when that comes.
    std::string time;
    std::map<sdk::Bytes, std::string> signerNames;  // SKI -> description
    std::vector<UnitLog> units;
    // Indices instead of pointers: both vectors grow while lines are read, and growing may move
    // their elements.
    std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> requests;  // seq -> unit, exchange
    std::optional<nlohmann::json> result;
};

// Finds the unit or appends it, so units are listed in the order in which requests first named
// them. When SameUnit matches, the record stored first is kept and the new one is dropped.
std::size_t unitIndex(RunLog& run, const common::DomainEntry& unit) {
    for (std::size_t i = 0; i < run.units.size(); ++i) {
        if (SameUnit(run.units[i].unit, unit)) return i;
    }
    run.units.push_back({unit, {}});
    return run.units.size() - 1;
}

// Unwraps the request in three steps: the text gives a payload, the payload an administrator
// request, and that its signer infos. A failure at any step gives an empty list, and the
// transcript then names no signer for the request. Repeated SKIs stay in; signerList drops them.
std::vector<sdk::Bytes> signersOf(std::string_view requestText) {
    std::vector<sdk::Bytes> out;
    auto text = qx40cmds::ReadRequestText(requestText);
    if (!text) return out;
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    if (!req) return out;
    auto infos = qx40cmds::ReadAdminSignerInfos(req->SignerInfo);
    if (!infos) return out;
    for (const auto& info : *infos) out.push_back(info.SubjectKeyID);
    return out;
}

// The pattern a commit or a finalize names: its signed block's input.
std::string patternOf(std::string_view requestText) {
    // Takes the first two steps of signersOf and then opens the signed block. An empty result
    // means it did not decode, and showExchanges then leaves out the "proven" line.
    auto text = qx40cmds::ReadRequestText(requestText);
    if (!text) return "";
    auto req = qx40cmds::DecodeAdminReq(text->payload);
    if (!req) return "";
    auto block = qx40cmds::DecodeAdminBlk(req->AdminBlock);
    if (!block) return "";
    return sdk::HexLower(block->CmdInput);
}

// The registers a domain-information answer reports, one line each. Nothing
// in that answer is signed by the module, and each line says so.
std::vector<std::string> registersOf(const std::string& response) {
    auto info = qx40cmds::QueryDomainInfoRsp(response);
    if (!info) return {};
    // Any status other than the two full ones reads as "Empty".
    const auto newName = [](std::uint32_t status) {
        if (status == qx40cmds::NMK_STATUS_FULL_UNCOMMITTED) return "Full Uncommitted";
        if (status == qx40cmds::NMK_STATUS_FULL_COMMITTED) return "Full Committed";
        return "Empty";
    };
    const char* current = info->CurrentMKStatus == qx40cmds::CMK_STATUS_VALID ? "Valid" : "Empty";
    return {std::string("new register ") + newName(info->NewMKStatus) + ", VP " +
                sdk::HexLower(info->NewMKVP) + kUnsigned,
            std::string("current register ") + current + ", VP " +
                sdk::HexLower(info->CurrentMKVP) + kUnsigned};
}

// The key parts an import carried, and who signed each.
void readImport(const nlohmann::json& record, Exchange& ex) {
    // An import has its signatures in each part, not in one request text, so this fills ex.signers
    // in place of signersOf. Two parts, each signed by A and B, give A, B, A, B, which signerList
    // prints as A, B.
    const auto parts = record.find("parts");
    if (parts == record.end() || !parts->is_array()) return;
    std::string list;
    for (const auto& part : *parts) {
        if (!part.is_object()) continue;
        auto keynum = NumberMember(part, "keynum");
        // Testing the list, not the position, avoids a stray comma when an earlier part was
        // skipped.
        if (!list.empty()) list += ", ";
        // The journal's texts are filtered here already, so showExchanges can print ex.parts as it
        // is.
        list += "KEYNUM " + (keynum ? std::to_string(*keynum) : std::string("?")) + " \"" +
                oneLine(textOr(part, "description")) + "\" (VP " +
                oneLine(textOr(part, "vp").substr(0, kVPShown)) + "…)";
        // A part without readable signer infos is still listed; only its signers are missing.
        const auto infos = part.find("signer_infos");
        if (infos == part.end() || !infos->is_array()) continue;
        for (const auto& hex : *infos) {
            if (!hex.is_string()) continue;
            auto bytes = sdk::HexDecode(hex.get<std::string>());
            if (!bytes) continue;
            auto read = qx40cmds::ReadAdminSignerInfos(*bytes);
            if (!read) continue;
            for (const auto& info : *read) ex.signers.push_back(info.SubjectKeyID);
        }
    }
    ex.parts = list;
}

// The module's codes in an answer, as the module gave them; the signature is
// not judged here.
struct Codes {
    std::string text;
    std::optional<std::uint64_t> returnCode;  // of a refusal
    std::string refusal;                      // the refusal's text, as the check gives it
};

// Parses the answer with the signature check switched off and sorts the outcome: a block means
// return code 0, a verb error is the module's refusal with its codes, and any other error leaves
// all fields empty, so no codes are printed. Domain-information answers are left to registersOf.
Codes codesOf(const std::string& response, const std::string& kind) {
    if (kind == "query:domain-info") return {};
    auto block =
        qx40cmds::buildAdminRspBlk(response, "", {}, qx40cmds::ModuleSignature::NotChecked);
    if (block) return {"return code 0", std::nullopt, ""};
    if (auto verb = qx40cmds::AsVerbError(block.error())) {
        return {"return code " + std::to_string(verb->ReturnCode()) + ", reason code " +
                    std::to_string(verb->ReasonCode()),
                static_cast<std::uint64_t>(verb->ReturnCode()), block.error().text()};
    }
    return {};
}

// Files one parsed line under its run by its type; a line of an unknown type only makes the run
// known. Members that do not read are skipped without a message, since judging the journal is the
// work of the verify command.
void readLine(std::map<std::string, RunLog>& runs, std::vector<std::string>& order,
              const Line& line) {
    // Whatever line comes first creates the run, so one without a run line still shows up. The map
    // sorts by id, hence the separate `order` for the order of appearance.
    auto [it, added] = runs.try_emplace(line.run);
    RunLog& run = it->second;
    if (added) {
        run.id = line.run;
        run.time = line.time;
        order.push_back(line.run);
    }
    if (line.type == "run") {
        run.run = line.json;
        run.command = textOr(line.json, "command", "");
        run.time = line.time;
        if (auto signers = ArrayMember(line.json, "signers")) {
            for (const auto& s : **signers) {
                if (!s.is_object()) continue;
                auto ski = HexMember(s, "ski");
                // Within the run line the first description of a SKI stays; a later key line for
                // the same SKI replaces it.
                if (ski) run.signerNames.try_emplace(*ski, textOr(s, "description"));
            }
        }
    } else if (line.type == "key") {
        auto ski = HexMember(line.json, "ski");
        if (ski) run.signerNames[*ski] = textOr(line.json, "description");
    } else if (line.type == "request") {
        // A request whose unit does not read is dropped whole. Its seq is then not in `requests`,
        // so its answer is dropped as well.
        auto unitJson = ObjectMember(line.json, "unit");
        if (!unitJson) return;
        auto unit = ReadUnit(**unitJson);
        if (!unit) return;
        Exchange ex;
        ex.kind = textOr(line.json, "kind");
        // The import record goes before the request text: when it is there but is not an object,
        // the exchange is still listed, without parts or signers.
        if (const auto record = line.json.find("import"); record != line.json.end()) {
            if (record->is_object()) readImport(*record, ex);
        } else if (auto text = TextMember(line.json, "request")) {
            ex.signers = signersOf(*text);
            if (ex.kind == "command:commit" || ex.kind == "command:finalize") {
                ex.pattern = patternOf(*text);
            }
            ex.admin = AdministratorSent(ex.kind, *text);
            // Kept only for this kind, because IsChainEnd needs it later, when the answer is read.
            if (ex.kind == "query:device-cert") ex.requestText = *text;
        }
        const std::size_t u = unitIndex(run, *unit);
        // `ex` is moved from here, and its index is known only after the push, so the entry in
        // `requests` has to follow.
        run.units[u].exchanges.push_back(std::move(ex));
        run.requests[line.seq] = {u, run.units[u].exchanges.size() - 1};
    } else if (line.type == "answer") {
        auto seq = NumberMember(line.json, "request");
        if (!seq) return;
        // The search covers this run's requests alone: an answer naming a seq of another run finds
        // nothing and is ignored.
        const auto at = run.requests.find(*seq);
        if (at == run.requests.end()) return;
        // The reference stays valid because nothing is added to either vector while this branch
        // runs.
        Exchange& ex = run.units[at->second.first].exchanges[at->second.second];
        ex.answered = true;
        ex.verdict = textOr(line.json, "verdict");
        ex.unchecked = line.json.contains("module_signature");
        std::optional<std::string> response;
        // The response is held either as text or, in response_hex, as hexadecimal bytes. With
        // neither, `received` stays false.
        if (auto text = TextMember(line.json, "response")) {
            response = *text;
        } else if (auto bytes = HexMember(line.json, "response_hex")) {
            response = sdk::AsString(*bytes);
        }
        ex.received = response.has_value();
        // Example: a listing's device-certificate request is refused with return code 96. If the
        // verdict is exactly that refusal's text and IsChainEnd agrees, the exchange is a chain
        // end; with any other verdict, such as a failed signature, it stays rejected. AsWritten is
        // needed since the verdict went through the journal's UTF-8 replacement and the fresh text
        // did not.
        if (response) {
            const Codes codes = codesOf(*response, ex.kind);
            ex.codes = codes.text;
            // The refusal cux took as the module's own word (a signature that
            // failed would be the verdict instead) that ends every chain.
            ex.chainEnd = ex.verdict != "ok" && codes.returnCode &&
                          ex.verdict == AsWritten(codes.refusal) &&
                          IsChainEnd(run.command, ex.kind, ex.requestText, *codes.returnCode);
        }
        if (response && ex.kind == "query:domain-info") ex.registers = registersOf(*response);
    } else if (line.type == "result") {
        // Should a run have several result lines, the last one is shown.
        run.result = line.json;
    }
}

// Names each key once, in the order of first appearance: A, B, A gives A, B. It runs after the
// whole journal was read, so a key line that follows the request still supplies the name.
std::string signerList(const RunLog& run, const std::vector<sdk::Bytes>& skis) {
    std::vector<sdk::Bytes> seen;
    std::string out;
    for (const sdk::Bytes& ski : skis) {
        bool again = false;
        for (const sdk::Bytes& s : seen) again = again || s == ski;
        if (again) continue;
        seen.push_back(ski);
        const auto name = run.signerNames.find(ski);
        if (!out.empty()) out += ", ";
        out += (name == run.signerNames.end() ? std::string("a key the journal does not name")
                                              : oneLine(name->second)) +
               " (SKI " + sdk::HexLower(ski).substr(0, kSKIShown) + "…)";
    }
    return out;
}

// The order of the cases matters: a chain end is also a verdict other than "ok" and would
// otherwise print as rejected. The first line has no indent and the last no line feed;
// showExchanges adds both.
std::string answerText(const Exchange& ex) {
    if (!ex.answered) return "no answer recorded";
    std::string out;
    if (ex.verdict == "ok") {
        out = "answered ok";
        if (ex.unchecked) out += ", module signature not checked (the module's own certificate)";
        if (!ex.codes.empty()) out += " (" + ex.codes + ")";
        return out;
    }
    if (ex.chainEnd) {
        return "the end of the module's certificate chain, as a listing expects (" + ex.codes +
               ": no certificate past the last)";
    }
    out = ex.received ? "answer rejected" : "nothing came back";
    if (!ex.codes.empty()) out += ": " + ex.codes;
    // The verdict is the journal's text and may have several lines, so its further lines get the
    // same indent as its first.
    return out + "\n" + kIndent + indented(ex.verdict, kIndent);
}

std::string unitLine(const common::DomainEntry& u) {
    return oneLine(UnitName(u)) + ": instance " + oneLine(u.Crypto_instance_id) + ", HSM ID " +
           oneLine(u.Hsm_id) + ", location " + oneLine(u.Location) + ", serial " +
           oneLine(u.Serial_num.empty() ? std::string("not known yet") : u.Serial_num);
}

// Without a run line only the id and the time of the first line seen are known. The return leaves
// just the header; ShowJournal still prints the exchanges and the outcome.
void showRunHeader(std::string& out, const RunLog& run) {
    out += "Run " + oneLine(run.id) + " at " + oneLine(run.time) + "\n";
    if (!run.run) {
        out += "  (its run line is missing)\n";
        return;
    }
    const nlohmann::json& r = *run.run;
    std::string account;
    if (auto a = ObjectMember(r, "account")) {
        account =
            ", account " + oneLine(textOr(**a, "name")) + " (" + oneLine(textOr(**a, "guid")) + ")";
    }
    out += "  User:      " + oneLine(textOr(r, "user")) + account + "\n";
    std::string command = oneLine(textOr(r, "command"));
    if (auto args = ArrayMember(r, "args")) {
        for (const auto& a : **args) {
            // Arguments are joined with single blanks and without quotes, so one that holds a
            // blank looks like two.
            if (a.is_string()) command += " " + oneLine(a.get<std::string>());
        }
    }
    out += "  Command:   " + command + "\n";
    out += "  cux:       " + oneLine(textOr(r, "version")) + "\n";
    if (auto units = ArrayMember(r, "units"); units && !(*units)->empty()) {
        const char* label = "  Units:     ";
        for (const auto& u : **units) {
            auto unit = ReadUnit(u);
            if (!unit) continue;
            out += label + unitLine(*unit) + "\n";
            // After the first unit printed, blanks of the same width replace the label. Changing
            // it here, past the check, keeps the label for the first unit that reads.
            label = "             ";
        }
    }
    if (auto signers = ArrayMember(r, "signers"); signers && !(*signers)->empty()) {
        std::vector<sdk::Bytes> skis;
        for (const auto& s : **signers) {
            if (!s.is_object()) continue;
            if (auto ski = HexMember(s, "ski")) skis.push_back(*ski);
        }
        out += "  Signers:   " + signerList(run, skis) + "\n";
    }
}

// The administrators the result line names, by SKI.
std::map<std::string, std::string> namedAdministrators(const RunLog& run) {
    // For a repeated SKI the first name stays. SKIs are compared as text, so the result line has
    // to spell them as the request's do, including upper and lower case.
    std::map<std::string, std::string> out;
    if (!run.result) return out;
    auto admins = ArrayMember(*run.result, "administrators");
    if (!admins) return out;
    for (const auto& a : **admins) {
        if (a.is_object()) out.emplace(textOr(a, "ski", ""), textOr(a, "name"));
    }
    return out;
}

// An administrator a request carried: the name its certificate holds (an
// installation), or the one the result line names for its SKI (a removal).
std::string administratorText(const RunLog& run, const SentAdministrator& admin) {
    // The certificate's name goes first; the result line is asked only when the request carried
    // none. If that does not know the SKI either, the SKI stands alone.
    std::optional<std::string> name = admin.name;
    if (!name) {
        const auto named = namedAdministrators(run);
        if (const auto it = named.find(admin.ski); it != named.end()) name = it->second;
    }
    const std::string ski = "(SKI " + oneLine(admin.ski) + ")";
    return name ? "administrator \"" + oneLine(*name) + "\" " + ski : "the administrator " + ski;
}

void showExchanges(std::string& out, const RunLog& run, const UnitLog& unit) {
    out += "  " + oneLine(UnitName(unit.unit)) + "\n";
    std::vector<std::string> okQueries;  // consecutive queries answered ok, said once
    // Writes the collected queries as one line and empties the list: a, a, b becomes "sent a ×2,
    // b; answered ok". Only neighbours are counted together, so a, b, a stays three entries and
    // the order remains visible.
    const auto flush = [&] {
        if (okQueries.empty()) return;
        std::string list;
        for (std::size_t i = 0; i < okQueries.size();) {
            std::size_t same = 1;
            while (i + same < okQueries.size() && okQueries[i + same] == okQueries[i]) ++same;
            list += (list.empty() ? "" : ", ") + okQueries[i];
            if (same > 1) list += " ×" + std::to_string(same);
            // `same` is at least 1, so the loop moves on in every round.
            i += same;
        }
        out += "    sent " + list + "; answered ok\n";
        okQueries.clear();
    };
    for (const Exchange& ex : unit.exchanges) {
        // Only a query with nothing more to tell is collected. One that was signed, unanswered,
        // refused, not checked or that reports registers gets lines of its own.
        const bool plainQuery = ex.kind.starts_with("query:") && ex.signers.empty() &&
                                ex.answered && ex.verdict == "ok" && !ex.unchecked &&
                                ex.registers.empty();
        if (plainQuery) {
            okQueries.push_back(oneLine(ex.kind));
            continue;
        }
        // Queries collected so far were sent before this exchange, so they have to be written
        // first.
        flush();
        std::string sent = "    sent " + oneLine(ex.kind);
        if (ex.admin) sent += " of " + administratorText(run, *ex.admin);
        if (!ex.parts.empty()) sent += " with key parts " + ex.parts;
        if (!ex.signers.empty()) sent += ", signed by " + signerList(run, ex.signers);
        out += sent + "\n";
        out += std::string(kIndent) + answerText(ex) + "\n";
        for (const std::string& r : ex.registers) out += std::string(kIndent) + r + "\n";
        // The module refuses a commit or finalize whose pattern is not its new
        // register's: answered ok, the signed command's pattern is proven.
        if (ex.answered && ex.verdict == "ok" && !ex.pattern.empty()) {
            // ex.pattern is filled for commit and finalize alone, so whatever is not a commit here
            // is a finalize.
            out += std::string(kIndent) + "proven by the crypto module's signed answer: " +
                   (ex.kind == "command:commit" ? "new register Full Committed"
                                                : "current register Valid") +
                   ", VP " + oneLine(ex.pattern) + "\n";
        }
    }
    // Without this last call, queries at the end of the unit's exchanges would be missing from the
    // transcript.
    flush();
}

// What the result line names of what the run made or sent, whole: the
// witnesses compare the SKIs and patterns with the ones they were shown.
void showNotes(std::string& out, const nlohmann::json& r) {
    if (auto admins = ArrayMember(r, "administrators")) {
        for (const auto& a : **admins) {
            if (!a.is_object()) continue;
            out += "  Admin:     \"" + oneLine(textOr(a, "name")) + "\", SKI " +
                   oneLine(textOr(a, "ski")) + "\n";
        }
    }
    // Both arrays print in the same form and differ in the member that identifies an entry: "ski"
    // for a signature key, "vp" for a key part. Another array of this form needs just one more
    // row.
    const struct {
        const char* member;
        const char* what;
        const char* digest;
        const char* label;
    } made[] = {{"signature_keys", "signature key", "ski", "SKI"},
                {"key_parts", "key part", "vp", "VP"}};
    for (const auto& m : made) {
        auto entries = ArrayMember(r, m.member);
        if (!entries) continue;
        for (const auto& e : **entries) {
            if (!e.is_object()) continue;
            out += std::string("  Made:      ") + m.what + " " + oneLine(textOr(e, "file")) +
                   " \"" + oneLine(textOr(e, "description")) + "\", " + m.label + " " +
                   oneLine(textOr(e, m.digest)) + "\n";
        }
    }
}

void showOutcome(std::string& out, const RunLog& run) {
    // No result line means there are no notes and no fates of units either, so nothing else is
    // left to print.
    if (!run.result) {
        out += "  Outcome:   none recorded (the run ended without a result line)\n";
        return;
    }
    const nlohmann::json& r = *run.result;
    showNotes(out, r);
    // The indent is as wide as the label before the outcome, so further lines of the text line up
    // below it.
    out += "  Outcome:   " + oneLine(textOr(r, "outcome")) + "  " +
           indented(textOr(r, "text"), "             ") + "\n";
    if (auto units = ArrayMember(r, "units")) {
        for (const auto& u : **units) {
            if (!u.is_object()) continue;
            auto unitJson = ObjectMember(u, "unit");
            if (!unitJson) continue;
            auto unit = ReadUnit(**unitJson);
            if (!unit) continue;
            out += "             " + oneLine(UnitName(*unit)) + ": " + oneLine(textOr(u, "fate")) +
                   "\n";
        }
    }
}

}  // namespace

// Reads the journal to its end before printing anything, since the number of runs, the names of
// keys and the result lines may be needed above the place where they were read.
std::string ShowJournal(std::istream& in, const std::string& fileName) {
    std::map<std::string, RunLog> runs;
    std::vector<std::string> order;
    std::vector<std::string> unreadable;
    std::string head;
    std::uint64_t lines = 0;
    LineReader reader(in);
    for (;;) {
        auto next = reader.Next();
        // A failed read, or a line over the limit, ends the reading, but the runs collected so far
        // are still printed. The note counts from the last line that was read.
        if (!next) {
            unreadable.push_back("after line " + std::to_string(lines) + ": " +
                                 next.error().text());
            break;
        }
        if (!*next) break;
        ++lines;
        // The digest has to be taken before ParseLine, which takes the text by move. Lines that do
        // not parse are digested too, so the head belongs to the last line read, readable or not.
        head = common::JournalLineDigest(**next);
        auto line = ParseLine(std::move(**next));
        if (!line) {
            unreadable.push_back("line " + std::to_string(lines) + ": " + line.error().text());
            continue;
        }
        readLine(runs, order, *line);
    }

    std::string out = "Journal " + oneLine(fileName) + ": " + std::to_string(lines) + " lines, " +
                      std::to_string(order.size()) +
                      " runs. This transcript does not verify the journal; 'cux-journal verify' "
                      "does.\n";
    for (const std::string& id : order) {
        // at() finds every id, because readLine adds it to `order` just when it creates the run in
        // the map.
        const RunLog& run = runs.at(id);
        out += "\n";
        showRunHeader(out, run);
        for (const UnitLog& unit : run.units) showExchanges(out, run, unit);
        showOutcome(out, run);
    }
    if (!unreadable.empty()) {
        out += "\nLines that cannot be read:\n";
        for (const std::string& u : unreadable) out += "  " + oneLine(u) + "\n";
    }
    out += "\nHead: " +
           (head.empty() ? std::string("none (the journal is empty)")
                         : common::JournalHeadGroups(head)) +
           "\n";
    return out;
}

}  // namespace cuxjournal
