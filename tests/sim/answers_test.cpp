// The simulator's answers against answers it gave before: a fixed world
// (tests/data/sim-answers/world.json) is sent the recorded requests of
// exchanges.json one after the other, and every answer, the world file and the
// request log it leaves must be the recorded ones byte for byte. The only
// bytes that may differ are a module's ECDSA signatures (each signature draws a
// fresh nonce) and the lengths that count them: a signed answer is compared
// without its signature, and its signature must verify, or fail to, as the
// recorded one did.
//
// The requests cover the listing's routes and queries, signed commands and
// their refusals, malformed requests, and every fault the control interface
// sets whose answers are not drawn at random (chains and importer keys are).
// CUX_SIM_RECORD=FOLDER records them afresh into FOLDER, for when the
// simulator's answers are meant to change.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "htp.h"
#include "lib/module_der.h"
#include "sdk/ossl.h"
#include "simfixture.h"

namespace {

using nlohmann::json;
using sdk::Bytes;
using simtest::Cat;
using simtest::HtpText;
using testing_support::ReadFile;
using testing_support::SourcePath;

// Relative to the source tree. The folder holds the starting world, the exchanges, and the world
// file and request log expected at the end.
const char* const kFixture = "tests/data/sim-answers";

// An answer as two runs must give it alike: a signed module answer without
// its signature (and the lengths that count it), any other answer as it is.
struct Masked {
    // What is compared between the recording and the new answer.
    std::string text;
    // Set only for a signed module answer. It is kept beside the text because its signature, left
    // out there, still has to be verified.
    std::optional<simtest::SignedAnswer> answer;
};

Masked mask(const std::string& body) {
    Masked m{body, simtest::ReadSignedAnswer(body)};
    // An answer that cannot be read as a signed one is compared in full, so a signed answer that
    // turns unreadable shows up as a difference.
    if (!m.answer) return m;
    m.text = "signed|" + m.answer->statusRecord + "|" + sdk::HexLower(m.answer->cprbHeader);
    // The bar between the parts keeps their borders in the comparison: without it, "aa" and "bbcc"
    // would look the same as "aabb" and "cc".
    for (std::size_t i = 0; i < 4; ++i) m.text += "|" + sdk::HexLower(m.answer->fields[i]);
    for (const Bytes& part : m.answer->signerInfo) m.text += "|" + sdk::HexLower(part);
    return m;
}

// The module keys of a world file, by the HSM id of each unit.
std::map<std::string, sdk::EvpPkeyPtr> unitKeys(const json& world) {
    std::map<std::string, sdk::EvpPkeyPtr> keys;
    for (const json& u : world.at("units")) {
        // A unit names its module by its position in the list, so two units on one module get the
        // same key, each with its own copy here.
        const json& m = world.at("modules").at(u.at("module").get<std::size_t>());
        auto der = sdk::HexDecode(m.at("state").at("key").get<std::string>());
        EXPECT_TRUE(der);
        // d2i_AutoPrivateKey moves the pointer it is given past what it read, so it gets a copy,
        // and `der` stays as it was.
        const unsigned char* p = der->data();
        keys[u.at("hsm_id").get<std::string>()].reset(
            d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der->size())));
    }
    return keys;
}

// The HSM id a request was sent to; an alias's made-up name stands for its unit.
std::string unitOfPath(const std::string& path) {
    // Everything after the last slash: "/v1/cux/X/hsms/alias-H" gives "alias-H", and dropping the
    // six characters of "alias-" leaves "H". Without this step an answer that came through the
    // alias would find no key to verify with.
    std::string hsm = path.substr(path.rfind('/') + 1);
    if (hsm.starts_with("alias-")) hsm = hsm.substr(6);
    return hsm;
}

// ---- sending ----

struct Answer {
    int status = 0;  // 0: the connection closed without an answer
    std::string contentType, body;
};

// One request as exchanges.json keeps it: "auth" true sends the world's token,
// false none.
Answer send(httplib::Client& client, const std::string& token, const json& request) {
    // Members that a recorded request leaves out have defaults: the token is sent, the body is
    // empty and the type is JSON. Recording and replay both send through this function, so the
    // defaults cannot differ between them.
    httplib::Headers headers;
    if (request.value("auth", true)) headers.emplace("Authorization", token);
    const std::string method = request.at("method");
    const std::string path = request.at("path");
    const std::string body = request.value("body", "");
    const std::string type = request.value("content_type", "application/json");
    auto call = [&]() -> httplib::Result {
        if (method == "GET") return client.Get(path.c_str(), headers);
        if (method == "POST") return client.Post(path.c_str(), headers, body, type.c_str());
        if (method == "PUT") return client.Put(path.c_str(), headers, body, type.c_str());
        // Whatever is not GET, POST or PUT is sent as DELETE, without a body.
        return client.Delete(path.c_str(), headers);
    };
    const httplib::Result r = call();
    // A dropped connection becomes status 0 with empty texts. It is recorded like an answer, so
    // the replay can require the same drop.
    if (!r) return {};
    return {r->status, r->get_header_value("Content-Type"), r->body};
}

// ---- the recorded session ----

struct Admin {
    sdk::EvpPkeyPtr key;
    Bytes cert, ski;
};

// A self-signed P-521 administrator certificate whose key identifier is the
// SHA-256 of its public point.
Admin makeAdmin(const char* name) {
    Admin a;
    a.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
    // An uncompressed P-521 point takes 1 + 2 * 66 = 133 bytes: the leading form byte and two
    // coordinates.
    Bytes point(133);
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(a.key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                    point.size(), &len);
    a.ski.resize(32);
    unsigned int n = 0;
    EVP_Digest(point.data(), len, a.ski.data(), &n, EVP_sha256(), nullptr);
    sdk::X509Ptr x{X509_new()};
    // The field counts from zero, so 2 means X.509 version 3, which is needed for the extension
    // added below.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
    X509_set_pubkey(x.get(), a.key.get());
    X509_NAME* subject = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // The issuer is the subject itself, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(x.get(), subject);
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, a.ski.data(), 32);
    // Encodes the identifier into a new extension and leaves `id` with the caller, which is why it
    // is freed right after.
    X509_add1_ext_i2d(x.get(), NID_subject_key_identifier, id, 0, 0);
    ASN1_OCTET_STRING_free(id);
    // The signature covers the names, the dates, the key and the extension, so it has to come
    // after all of them are set.
    X509_sign(x.get(), a.key.get(), EVP_sha512());
    // With a null pointer i2d_X509 allocates the buffer itself, so the bytes are copied out and
    // the buffer goes back through OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLen = i2d_X509(x.get(), &der);
    a.cert.assign(der, der + derLen);
    OPENSSL_free(der);
    return a;
}

Bytes signerInfo(const Admin& a, const Bytes& data) {
    sdk::EvpMdCtxPtr md{EVP_MD_CTX_new()};
    std::size_t len = 0;
    EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr, a.key.get());
    // Without a buffer this call only reports the largest size the signature can have. The second
    // call signs and sets the true length, which is often shorter for ECDSA, so the vector is cut
    // to it; otherwise spare bytes would end up in the SignerInfo.
    EVP_DigestSign(md.get(), nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    EVP_DigestSign(md.get(), sig.data(), &len, data.data(), data.size());
    sig.resize(len);
    return sim::EncodeSignerInfo({a.ski, sim::kOidSha512, sim::kOidEcdsaWithSha512, sig});
}

// Sends the requests of the session and keeps them with their answers.
class Recorder {
  public:
    // m_world is a copy taken here. It serves for the token, the identifiers and the indices; the
    // counters, which change during the session, are read from the simulator by a query instead.
    Recorder(simtest::RunningSim& sim) : m_sim(sim), m_world(sim.world()) {
        m_client = sim.client();
    }

    Answer request(const std::string& note, json request) {
        // The note is kept inside the request, where the replay reads it to say which step failed.
        // `send` ignores it.
        request["note"] = note;
        const Answer a = send(*m_client, m_world.token, request);
        m_exchanges.push_back({{"request", request},
                               {"status", a.status},
                               {"content_type", a.contentType},
                               {"answer", a.body}});
        return a;
    }
    Answer get(const std::string& note, const std::string& path, bool auth = true) {
        return request(note, {{"method", "GET"}, {"path", path}, {"auth", auth}});
    }
    // Setting a fault is an exchange like any other, so the replay sets the same faults at the
    // same points of the session.
    Answer fault(const std::string& note, const json& f) {
        return request(note, {{"method", "POST"}, {"path", "/control/faults"}, {"body", f.dump()}});
    }
    Answer htp(const std::string& note, const sim::Unit& u, const std::string& text,
               const std::string& hsm = "") {
        // `hsm` replaces only the name in the path; the instance still comes from the unit. The
        // alias step uses this to address a unit by another name.
        return request(
            note, {{"method", "POST"},
                   {"path", "/v1/cux/" + u.instanceId + "/hsms/" + (hsm.empty() ? u.hsmId : hsm)},
                   {"body", json{{"request", text}}.dump()}});
    }

    std::uint32_t moduleIndex(const sim::Unit& u) const {
        return m_world.modules[u.module].state.index;
    }
    Answer query(const std::string& note, const sim::Unit& u, std::uint32_t cmd,
                 const Bytes& input = {}, const std::string& hsm = "") {
        return htp(note, u, simtest::QueryText(moduleIndex(u), u.domainIndex, cmd, input), hsm);
    }
    Answer domainInfo(const std::string& note, const sim::Unit& u) {
        const Bytes req =
            sim::EncodeRecord({sim::U32Bytes(sim::FNID_GET_XCP_INFO), sim::U32Bytes(u.domainIndex),
                               sim::U32Bytes(sim::CK_Orvan_XCPQ_DOMAIN), Bytes(4, 0)});
        return htp(note, u, HtpText(moduleIndex(u), u.domainIndex, req));
    }

    // A command block with the identifiers and the counter (plus `step`) that
    // a fresh attribute query reports, signed by `signers`.
    Answer command(const std::string& note, const sim::Unit& u, std::uint32_t cmd,
                   const Bytes& input, const std::vector<const Admin*>& signers, int step = 1) {
        // This query is recorded too. In the replay the command goes out exactly as recorded,
        // counter and signatures included, so it is accepted only if the simulator's counter has
        // moved just as it did then.
        const Answer attrs = query(note + ": the counter first", u, sim::XCP_ADMQ_DOM_ATTRS);
        const std::vector<Bytes> fields = simtest::ReadSignedAnswer(attrs.body)->blockFields;
        Bytes counter = fields[3];
        for (int i = 0; i < step; ++i) {
            // Adds one to a big-endian number of any length: the last byte is raised, and the loop
            // goes on to the byte before only when it wrapped to zero. 00 FF becomes 01 00. With
            // `step` 0 the counter stays as reported, with 2 it skips one value.
            for (auto it = counter.rbegin(); it != counter.rend() && ++*it == 0; ++it) {
            }
        }
        const Bytes block =
            sim::EncodeRecord({sim::U32Bytes(cmd), fields[1], fields[2], counter, input});
        Bytes sigs;
        // Each signer signs the same block, and the SignerInfos are joined without a wrapper. With
        // no signers the signature part is empty, as for the installs below.
        for (const Admin* a : signers) {
            const Bytes si = signerInfo(*a, block);
            sigs.insert(sigs.end(), si.begin(), si.end());
        }
        return htp(note, u,
                   HtpText(moduleIndex(u), u.domainIndex,
                           simtest::AdminRequest(u.domainIndex, block, sigs)));
    }

    void save(const std::string& folder) const {
        testing_support::WriteFile(folder + "/exchanges.json", m_exchanges.dump(1) + "\n");
        // Copies the files as the simulator left them in its own folder, so it has to be stopped
        // before this is called.
        testing_support::WriteFile(folder + "/world-after.json",
                                   ReadFile(sim::WorldPath(m_sim.dir.path())));
        testing_support::WriteFile(folder + "/requests.log",
                                   ReadFile(sim::RequestLogPath(m_sim.dir.path())));
    }

    const sim::World& world() const { return m_world; }

  private:
    simtest::RunningSim& m_sim;
    sim::World m_world;
    std::unique_ptr<httplib::Client> m_client;
    json m_exchanges = json::array();
};

void recordSession(Recorder& s) {
    const sim::World& w = s.world();
    // Needs at least four units, the first two in one instance and the next two in another, and
    // one group. The recording part of the test builds its world to match.
    const sim::Unit &u0 = w.units[0], &u1 = w.units[1], &u2 = w.units[2], &u3 = w.units[3];
    const std::string guid = w.groups[0].guid;
    const std::string inst1 = u0.instanceId, inst2 = u2.instanceId;
    const std::string hsms1 = "/v1/cux/" + inst1 + "/hsms", hsms2 = "/v1/cux/" + inst2 + "/hsms";

    s.get("instances", "/v1/cux/crypto_instances/" + guid);
    s.get("instances of another group", "/v1/cux/crypto_instances/0000");
    s.get("instances without the token", "/v1/cux/crypto_instances/" + guid, false);
    s.get("units of instance 1", hsms1);
    s.get("units of instance 2", hsms2);
    s.get("units of an unknown instance", "/v1/cux/no-such-instance/hsms");

    // Every unit is read in full while the world is still untouched: seven requests for each, 28
    // in all. Most of the signed answers that the test counts at its end come from sections like
    // this one.
    for (const sim::Unit* u : {&u0, &u1, &u2, &u3}) {
        for (std::uint32_t i = 0; i < 3; ++i) {
            s.query("device certificate " + std::to_string(i), *u, sim::XCP_ADMQ_DEVICE_CERT,
                    sim::U32Bytes(i));
        }
        s.query("attributes", *u, sim::XCP_ADMQ_DOM_ATTRS);
        s.query("administrators", *u, sim::XCP_ADMQ_DOMADMIN);
        s.query("control points", *u, sim::XCP_ADMQ_DOM_CTRLPOINTS);
        s.domainInfo("domain information", *u);
    }

    // Signed commands on unit 0: installed in imprint mode, then signed.
    const Admin alice = makeAdmin("alice"), bob = makeAdmin("bob"), mallory = makeAdmin("mallory");
    // The empty list of signers means the install carries no signature. Alice and Bob must both be
    // in place before the signed commands below, which rely on their keys; mallory is never
    // installed and serves as the stranger.
    s.command("install alice (imprint mode)", u0, sim::XCP_ADM_DOM_ADMIN_LOGIN, alice.cert, {});
    s.command("install bob (imprint mode)", u0, sim::XCP_ADM_DOM_ADMIN_LOGIN, bob.cert, {});
    s.command("install alice again", u0, sim::XCP_ADM_DOM_ADMIN_LOGIN, alice.cert, {});
    s.query("administrators", u0, sim::XCP_ADMQ_DOMADMIN);
    s.query("alice's certificate", u0, sim::XCP_ADMQ_DOMADMIN, alice.ski);
    s.query("an unknown administrator", u0, sim::XCP_ADMQ_DOMADMIN, mallory.ski);
    // Four numbers of four bytes, 16 bytes in all. The same input goes into the next five
    // commands, so these differ only in their counter and their signer.
    const Bytes thresholds =
        Cat({sim::U32Bytes(1), sim::U32Bytes(1), sim::U32Bytes(2), sim::U32Bytes(1)});
    s.command("thresholds 1 and 1", u0, sim::XCP_ADM_DOM_SET_ATTR, thresholds, {&alice});
    // Step 0 sends the counter just reported, without raising it; the next command raises it by
    // two. Both are signed by alice, so the counter is the only thing wrong with them.
    s.command("a stale counter", u0, sim::XCP_ADM_DOM_SET_ATTR, thresholds, {&alice}, 0);
    s.command("a counter two ahead", u0, sim::XCP_ADM_DOM_SET_ATTR, thresholds, {&alice}, 2);
    s.command("signed by a stranger", u0, sim::XCP_ADM_DOM_SET_ATTR, thresholds, {&mallory});
    s.command("not signed", u0, sim::XCP_ADM_DOM_SET_ATTR, thresholds, {});
    // Sixteen bytes with a single bit set, in the ninth.
    s.command("a control point", u0, sim::XCP_ADM_DOM_CONTROLPOINT_ADD,
              Cat({Bytes(8, 0), {0x20}, Bytes(7, 0)}), {&bob});
    s.command("bad thresholds", u0, sim::XCP_ADM_DOM_SET_ATTR,
              Cat({sim::U32Bytes(1), sim::U32Bytes(5)}), {&alice});
    s.command("remove bob", u0, sim::XCP_ADM_DOM_ADMIN_LOGOUT, bob.ski, {&alice});
    s.query("control points", u0, sim::XCP_ADMQ_DOM_CTRLPOINTS);
    // Comes after the other commands on unit 0, since it changes the state they depend on; the
    // query after it records what is left.
    s.command("zeroize", u0, sim::XCP_ADM_DOM_ZEROIZE, {}, {&alice});
    s.query("attributes after zeroize", u0, sim::XCP_ADMQ_DOM_ATTRS);
    s.command("install alice on unit 1", u1, sim::XCP_ADM_DOM_ADMIN_LOGIN, alice.cert, {});

    // Requests the service refuses, or passes on to a module that refuses them.
    const std::string path0 = hsms1 + "/" + u0.hsmId;
    // These bodies are written by hand because `htp` can only produce a well-formed JSON request.
    s.request("a body that is not JSON", {{"method", "POST"}, {"path", path0}, {"body", "{"}});
    s.request("a request that is no text",
              {{"method", "POST"}, {"path", path0}, {"body", R"({"request":5})"}});
    s.request("another content type", {{"method", "POST"},
                                       {"path", path0},
                                       {"body", R"({"request":"x"})"},
                                       {"content_type", "text/plain"}});
    s.request(
        "an unknown unit",
        {{"method", "POST"}, {"path", hsms1 + "/no-such-unit"}, {"body", R"({"request":"x"})"}});
    // The unit exists, but the path names instance 1 while unit 2 belongs to instance 2.
    s.request(
        "a unit of the other instance",
        {{"method", "POST"}, {"path", hsms1 + "/" + u2.hsmId}, {"body", R"({"request":"x"})"}});
    s.get("an unknown route", "/v1/cux/nothing/here/at/all");
    s.request("PUT", {{"method", "PUT"}, {"path", "/control/faults"}, {"body", "{}"}});
    s.htp("a text without fields", u0, "garbage");
    s.htp("a wrong length", u0, "3;PCI request;XPNUM   ;1;        ;00");
    // A correct attribute query as a bare record, so that the cases below can put it into a wrong
    // envelope while the content stays right.
    const Bytes attrsReq =
        sim::EncodeRecord({sim::U32Bytes(sim::FNID_ADMIN),
                           sim::U32Bytes(u0.domainIndex),
                           sim::EncodeRecord({sim::U32Bytes(sim::XCP_ADMQ_DOM_ATTRS),
                                              Cat({sim::U32Bytes(u0.domainIndex), Bytes(4, 0)}),
                                              {},
                                              {},
                                              {}}),
                           {}});
    s.htp("another module index", u0, HtpText(s.moduleIndex(u0) + 1, u0.domainIndex, attrsReq));
    std::string lower = HtpText(s.moduleIndex(u0), u0.domainIndex, attrsReq);
    // Changes only the last field, the one after the final semicolon. The cast to unsigned char is
    // needed because tolower is undefined for negative values.
    for (std::size_t i = lower.rfind(';') + 1; i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    }
    s.htp("lower-case hex", u0, lower);
    // Only the envelope names the wrong domain; the record inside still names unit 0's.
    s.htp("another domain in the CPRB", u0,
          HtpText(s.moduleIndex(u0), u0.domainIndex + 7, attrsReq));
    s.htp("an unknown function", u0,
          HtpText(s.moduleIndex(u0), u0.domainIndex,
                  sim::EncodeRecord({sim::U32Bytes(0x00010099), sim::U32Bytes(u0.domainIndex)})));

    // Faults, each set through the control interface.
    s.fault("module codes once", {{"kind", "module-codes"},
                                  {"hsm_id", u1.hsmId},
                                  {"once", true},
                                  {"return_code", 3},
                                  {"reason_code", 7}});
    s.query("attributes under module codes", u1, sim::XCP_ADMQ_DOM_ATTRS);
    // A fault set with "once" is used up by the request it strikes. The repeated query records how
    // the unit answers afterwards.
    s.query("attributes after them", u1, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("CPRB codes once", {{"kind", "cprb-codes"},
                                {"hsm_id", u2.hsmId},
                                {"once", true},
                                {"return_code", 8},
                                {"reason_code", 12}});
    s.query("attributes under CPRB codes", u2, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("service error once", {{"kind", "service-error"},
                                   {"hsm_id", u3.hsmId},
                                   {"once", true},
                                   {"error_type", "8"},
                                   {"return_code", 11},
                                   {"reason_code", 2}});
    s.query("attributes under a service error", u3, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("short status record once",
            {{"kind", "short-status"}, {"hsm_id", u3.hsmId}, {"once", true}});
    s.query("attributes under a short status record", u3, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("empty response once",
            {{"kind", "empty-response"}, {"hsm_id", u3.hsmId}, {"once", true}});
    s.query("attributes under an empty response", u3, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("bad module signature once",
            {{"kind", "bad-module-signature"}, {"hsm_id", u2.hsmId}, {"once", true}});
    // The forged signature of the session. Its content compares like any other answer, and only
    // the check against the module's key tells it apart.
    s.query("attributes under a bad signature", u2, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("short refusal once",
            {{"kind", "short-refusal"}, {"hsm_id", u3.hsmId}, {"once", true}, {"return_code", 77}});
    s.query("attributes under a short refusal", u3, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("replay earlier attributes once", {{"kind", "replay-earlier"},
                                               {"hsm_id", u0.hsmId},
                                               {"once", true},
                                               {"replay", "query:attributes"}});
    // A genuine answer to a different question: its signature is valid, so only its content shows
    // that it does not belong to this query.
    s.query("control points, answered with attributes", u0, sim::XCP_ADMQ_DOM_CTRLPOINTS);
    s.fault("replay a stale answer once",
            {{"kind", "replay-earlier"}, {"hsm_id", u0.hsmId}, {"once", true}, {"stale", true}});
    s.query("attributes, answered with a stale one", u0, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("replay another unit's answer once",
            {{"kind", "replay-other-unit"}, {"hsm_id", u1.hsmId}, {"once", true}});
    // Units 0 and 1 sit on the same module, so unit 0's answer still verifies with the key looked
    // up for unit 1 and does not count as a failing signature.
    s.query("attributes, answered with unit 0's", u1, sim::XCP_ADMQ_DOM_ATTRS);
    s.fault("replay a command once",
            {{"kind", "replay-command"}, {"hsm_id", u1.hsmId}, {"once", true}});
    s.command("a command answered with another of its counter", u1, sim::XCP_ADM_DOM_SET_ATTR,
              thresholds, {}, 0);
    s.fault("wait for an install", {{"kind", "module-codes"},
                                    {"hsm_id", u2.hsmId},
                                    {"once", true},
                                    {"request", "command:admin-add"},
                                    {"return_code", 40}});
    // The fault waits for an install, so this query must leave it in place even though it is set
    // for one use. The attribute query that `command` sends first must pass it as well, and only
    // the install itself meets it.
    s.query("attributes, not an install", u2, sim::XCP_ADMQ_DOM_ATTRS);
    s.command("the install it waits for", u2, sim::XCP_ADM_DOM_ADMIN_LOGIN, alice.cert, {});
    s.fault("carry then drop once", {{"kind", "carry-then-drop"},
                                     {"hsm_id", u3.hsmId},
                                     {"once", true},
                                     {"request", "command:admin-add"}});
    // Recorded with status 0 and an empty body. The query that follows is what shows whether the
    // unit took the administrator.
    s.command("an install carried out, never answered", u3, sim::XCP_ADM_DOM_ADMIN_LOGIN,
              alice.cert, {});
    s.query("administrators after it", u3, sim::XCP_ADMQ_DOMADMIN);
    s.fault("serial mismatch once", {{"kind", "serial-mismatch"},
                                     {"hsm_id", u0.hsmId},
                                     {"once", true},
                                     {"serial", "SIMXXXXX"}});
    // The serial number differs in the first listing only; the second shows that the fault is
    // gone.
    s.get("units, one with another serial", hsms1);
    s.get("units again", hsms1);
    s.fault("HTTP status once on the unit lists", {{"kind", "http-status"},
                                                   {"route", "hsms"},
                                                   {"once", true},
                                                   {"status", 503},
                                                   {"body", "busy"}});
    s.get("units under an HTTP status", hsms2);
    s.fault("drop the connection once on the instances",
            {{"kind", "drop-connection"}, {"route", "instances"}, {"once", true}});
    s.get("instances, dropped", "/v1/cux/crypto_instances/" + guid);
    s.fault("empty body once", {{"kind", "empty-body"}, {"once", true}});
    // This fault names neither a unit nor a route, so the next request is the one to meet it, and
    // that is this listing.
    s.get("instances with an empty body", "/v1/cux/crypto_instances/" + guid);
    // Set without "once", like the alias below, so both are still in force when the faults are
    // listed and removed further down.
    s.fault("registers of unit 3 forged", {{"kind", "domain-info"},
                                           {"hsm_id", u3.hsmId},
                                           {"current_status", 1},
                                           {"current_vp", std::string(64, 'a')},
                                           {"new_status", 3}});
    s.domainInfo("domain information, forged", u3);
    s.fault("unit 0 listed again in instance 2",
            {{"kind", "alias-unit"}, {"hsm_id", u0.hsmId}, {"instance", inst2}});
    s.get("units of instance 2 with the alias", hsms2);
    // Unit 0 as seen from instance 2: the path uses the other instance and the alias name, while
    // the module and the domain remain its own.
    const sim::Unit alias{u0.hsmId, inst2, u0.module, u0.domainIndex};
    s.query("attributes through the alias", alias, sim::XCP_ADMQ_DOM_ATTRS, {},
            "alias-" + u0.hsmId);
    s.get("the faults", "/control/faults");
    s.fault("a fault of no known kind", {{"kind", "no-such-kind"}});
    s.fault("a fault for no unit", {{"kind", "empty-body"}, {"hsm_id", "no-such-unit"}});
    s.request("a fault that is not JSON",
              {{"method", "POST"}, {"path", "/control/faults"}, {"body", "["}});
    s.request("clear unit 3's faults",
              {{"method", "DELETE"}, {"path", "/control/faults?hsm_id=" + u3.hsmId}});
    // Between the two deletions, this listing records that clearing by unit removes only that
    // unit's faults.
    s.get("the faults left", "/control/faults");
    // Clears what is left before the world is read for the last time.
    s.request("clear every fault", {{"method", "DELETE"}, {"path", "/control/faults"}});
    s.get("the world", "/control/world");
    s.get("the world without the token", "/control/world", false);
}

TEST(SimAnswers, AreTheRecordedOnesByteForByte) {
    // With the variable set, the test writes a new recording and compares nothing. The folder must
    // exist, and its name is used as given.
    if (const char* folder = std::getenv("CUX_SIM_RECORD")) {
        sim::TopologyOptions o;
        o.instances = 2;
        o.modulesPerInstance = 1;
        // 2 instances * 1 module * 2 units = 4 units, the number and the grouping that
        // recordSession counts on.
        o.unitsPerModule = 2;
        o.chainLength = 2;
        auto world = sim::BuildWorld(sim::TopologyFromOptions(o),
                                     SourcePath("sim/roots/simulation-only-root-keys.pem"));
        ASSERT_TRUE(world) << world.error().text();
        // Named as in the source tree: the session sets no fault that reads
        // the roots, and the recording must not hold a path of this machine.
        world->rootsFile = "sim/roots/simulation-only-root-keys.pem";
        testing_support::TempDir made;
        ASSERT_TRUE(sim::SaveWorld(made.path(), *world));
        testing_support::WriteFile(std::string(folder) + "/world.json",
                                   ReadFile(sim::WorldPath(made.path())));
        // Starts from the copy just written to the folder, the same file a later replay starts
        // from, so both sessions begin in the same state.
        simtest::RunningSim sim(std::string(folder) + "/world.json", false);
        Recorder recorder(sim);
        recordSession(recorder);
        // The simulator is stopped before `save` copies its world file and request log, so both
        // are read when the session is over.
        sim.stop();
        recorder.save(folder);
        // Leaves the test here, so a recording run is reported as skipped and not as a passed
        // comparison.
        GTEST_SKIP() << "recorded into " << folder;
    }

    const std::string fixture = SourcePath(kFixture);
    const json world = json::parse(ReadFile(fixture + "/world.json"));
    const auto keys = unitKeys(world);
    const json exchanges = json::parse(ReadFile(fixture + "/exchanges.json"));
    simtest::RunningSim sim(fixture + "/world.json", false);
    auto client = sim.client();
    const std::string token = world.at("token");
    std::size_t signedAnswers = 0, failingSignatures = 0;
    // The order matters: an exchange depends on the administrators, the counters and the faults
    // that the ones before it left behind. For that reason a difference early on can bring others
    // after it.
    for (const json& x : exchanges) {
        const json& request = x.at("request");
        SCOPED_TRACE(request.at("note").get<std::string>() + ": " +
                     request.at("method").get<std::string>() + " " +
                     request.at("path").get<std::string>());
        const Answer now = send(*client, token, request);
        EXPECT_EQ(now.status, x.at("status").get<int>());
        EXPECT_EQ(now.contentType, x.at("content_type").get<std::string>());
        // Both sides go through the same mask, so a signed answer is compared without its
        // signature and any other one byte for byte.
        const Masked before = mask(x.at("answer")), after = mask(now.body);
        EXPECT_EQ(after.text, before.text);
        EXPECT_EQ(after.answer.has_value(), before.answer.has_value());
        // If only one of the two is signed, the line above has already reported it, and there is
        // no pair of signatures to compare.
        if (!before.answer || !after.answer) continue;
        ++signedAnswers;
        const auto key = keys.find(unitOfPath(request.at("path")));
        // Stops the test before the iterator is used if the path names a unit that is not in the
        // world.
        ASSERT_NE(key, keys.end());
        // The recorded answer is verified too, and the new one must give the same result.
        // Requiring success would be wrong for the answer with the forged signature.
        const bool was = simtest::SignedBy(key->second.get(), *before.answer);
        EXPECT_EQ(simtest::SignedBy(key->second.get(), *after.answer), was);
        if (!was) ++failingSignatures;
    }
    // As in the recording, the session has to be over before the files it left are compared.
    sim.stop();
    // The session is what it says: many signed answers, one of them forged.
    EXPECT_GT(signedAnswers, 50u);
    // Guards against a check that accepts everything, which would count 0, and against a wrong key
    // or a broken signature elsewhere, which would count more.
    EXPECT_EQ(failingSignatures, 1u);
    // Compares the state the session left, and so catches a change that altered the world without
    // showing in an answer.
    EXPECT_EQ(ReadFile(sim::WorldPath(sim.dir.path())), ReadFile(fixture + "/world-after.json"));
    EXPECT_EQ(ReadFile(sim::RequestLogPath(sim.dir.path())), ReadFile(fixture + "/requests.log"));
}

}  // namespace
