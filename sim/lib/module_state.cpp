// Creating, keying and persisting emulated crypto modules.
#include "lib/module_state.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "lib/module_der.h"

namespace sim {

namespace {

// Domains start with all control points set except the one the plug-in sets
// itself (66), so that setting it is visible.
sdk::Bytes defaultControlPoints() {
    // Control points count from the most significant bit of byte 0. Point 66 is in byte 66 / 8 = 8
    // at bit 66 % 8 = 2 from the top, mask 0x20, and 0xFF without 0x20 is 0xDF.
    sdk::Bytes cps(16, 0xFF);
    cps[8] = 0xDF;
    return cps;
}

sdk::Result<sdk::Bytes> randomBytes(std::size_t n) {
    sdk::Bytes out(n);
    // RAND_bytes takes an int, so n has to fit one; the callers here ask for 8 and 12 bytes.
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        return sdk::OpensslError("Could not draw random bytes for a new module.");
    }
    return out;
}

sdk::Result<sdk::Bytes> sha256(sdk::ByteView data) {
    // EVP_Digest writes straight into the buffer, which therefore must already have the 32 bytes
    // of a SHA-256 digest.
    sdk::Bytes out(32);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        return sdk::OpensslError("Could not hash.");
    }
    return out;
}

sdk::Result<sdk::Bytes> hexField(const nlohmann::json& j, const char* name) {
    // Tests presence and type first, so a missing or non-text field gives an error that names it,
    // rather than an exception from the JSON library.
    if (!j.contains(name) || !j.at(name).is_string()) {
        return sdk::Error(std::string("The module record lacks the text \"") + name + "\".");
    }
    auto b = sdk::HexDecode(j.at(name).get<std::string>());
    if (!b) {
        return sdk::Error(std::string("The module record's \"") + name + "\" is not hexadecimal.");
    }
    return b;
}

nlohmann::json registerToJson(const MasterKeyRegister& r) {
    return {{"status", r.status}, {"vp", sdk::HexLower(r.vp)}};
}

sdk::Result<MasterKeyRegister> registerFromJson(const nlohmann::json& j) {
    MasterKeyRegister r;
    // at() and get() throw when a field is missing or has the wrong type. The readers from here to
    // moduleFromJson rely on ModuleFromJson to catch that, so they must not be called outside its
    // try block.
    r.status = j.at("status").get<std::uint8_t>();
    auto vp = hexField(j, "vp");
    if (!vp) return vp.error();
    if (vp->size() != 32) return sdk::Error("A register's verification pattern is not 32 bytes.");
    r.vp = *vp;
    return r;
}

sdk::Result<DomainState> domainFromJson(const nlohmann::json& j) {
    DomainState d;
    d.index = j.at("index").get<std::uint32_t>();
    auto id = hexField(j, "domainId");
    if (!id) return id.error();
    // NewModule puts the domain index in the first four bytes, so a shorter identifier could not
    // hold it. Only the length is checked, not that those bytes match the index.
    if (id->size() < 4) return sdk::Error("A domain identifier is shorter than 4 bytes.");
    d.domainId = *id;
    for (const auto& a : j.at("administrators")) {
        auto ski = hexField(a, "ski");
        if (!ski) return ski.error();
        auto cert = hexField(a, "certificate");
        if (!cert) return cert.error();
        d.administrators.push_back({*ski, *cert});
    }
    d.maxAdministrators = j.at("maxAdministrators").get<std::size_t>();
    for (const auto& a : j.at("attributes")) {
        // An attribute is stored as a two-element array, index first and then value, as
        // ModuleToJson writes it.
        d.attributes.push_back({a.at(0).get<std::uint32_t>(), a.at(1).get<std::uint32_t>()});
    }
    auto cps = hexField(j, "controlPoints");
    if (!cps) return cps.error();
    d.controlPoints = *cps;
    auto counter = hexField(j, "transactionCounter");
    if (!counter) return counter.error();
    d.transactionCounter = *counter;
    auto cur = registerFromJson(j.at("currentRegister"));
    if (!cur) return cur.error();
    d.currentRegister = *cur;
    auto nxt = registerFromJson(j.at("newRegister"));
    if (!nxt) return nxt.error();
    d.newRegister = *nxt;
    auto imp = hexField(j, "importerKey");
    if (!imp) return imp.error();
    d.importerKeyDer = std::move(*imp);
    return d;
}

sdk::Result<ModuleState> moduleFromJson(const nlohmann::json& j) {
    ModuleState m;
    m.serial = j.at("serial").get<std::string>();
    if (m.serial.size() != 8) return sdk::Error("A module serial number is not 8 characters.");
    m.index = j.at("index").get<std::uint32_t>();
    auto id = hexField(j, "moduleId");
    if (!id) return id.error();
    // This is a lower bound only; NewModule makes 16 bytes, the 8 characters of the serial and 8
    // random ones.
    if (id->size() < 8) return sdk::Error("A module identifier is shorter than 8 bytes.");
    m.moduleId = *id;
    auto key = hexField(j, "key");
    if (!key) return key.error();
    m.keyDer = std::move(*key);
    m.oaFormat = j.at("oaFormat").get<int>();
    if (m.oaFormat != 1 && m.oaFormat != 2) {
        return sdk::Error("A module's OA format is not 1 or 2.");
    }
    // The order of the certificates is kept in both directions, as the list is a chain.
    for (const auto& c : j.at("oaChain")) {
        auto cert = sdk::HexDecode(c.get<std::string>());
        if (!cert) return sdk::Error("An OA certificate of a module is not hexadecimal.");
        m.oaChain.push_back(*cert);
    }
    for (const auto& dj : j.at("domains")) {
        auto d = domainFromJson(dj);
        if (!d) return d.error();
        m.domains.push_back(std::move(*d));
    }
    return m;
}

}  // namespace

// Builds a module with a fresh P-521 key and one domain per requested index, in the order given.
// Members not assigned here, such as the registers, the administrators and the importer key, keep
// the initial values of their types. Any failure returns an error and drops the half-built module.
sdk::Result<ModuleState> NewModule(const std::string& serial, std::uint32_t index,
                                   const std::vector<std::uint32_t>& domainIndices) {
    if (serial.size() != 8) return sdk::Error("A module serial number must be 8 characters.");
    ModuleState m;
    m.serial = serial;
    m.index = index;
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    if (!key) return sdk::OpensslError("Could not generate a module key.");
    // With a null pointer, i2d_PrivateKey allocates the output buffer itself, and the caller then
    // has to free it.
    unsigned char* der = nullptr;
    const int derLen = i2d_PrivateKey(key.get(), &der);
    if (derLen <= 0) return sdk::OpensslError("Could not encode a module key.");
    m.keyDer.assign(der, der + derLen);
    // The buffer holds the private key in the clear, so it is wiped as it is freed; a plain
    // OPENSSL_free would leave the key in released memory.
    OPENSSL_clear_free(der, static_cast<std::size_t>(derLen));

    auto tail = randomBytes(8);
    if (!tail) return tail.error();
    m.moduleId.assign(serial.begin(), serial.end());
    m.moduleId.insert(m.moduleId.end(), tail->begin(), tail->end());

    for (const std::uint32_t di : domainIndices) {
        DomainState d;
        d.index = di;
        // The module's domain identifier starts with the index, as the first four
        // bytes of a signed request's DomainID repeat it.
        d.domainId = U32Bytes(di);
        // Twelve random bytes after the four of the index give a 16-byte identifier. For index 5
        // it begins 00 00 00 05.
        auto rest = randomBytes(12);
        if (!rest) return rest.error();
        d.domainId.insert(d.domainId.end(), rest->begin(), rest->end());
        d.attributes = {{1, 0}, {2, 0}, {3, 0x3F}, {4, 0}, {5, 0}};
        d.controlPoints = defaultControlPoints();
        d.transactionCounter = sdk::Bytes(8, 0);
        m.domains.push_back(std::move(d));
    }
    return m;
}

namespace {

// The object identifier of P-521 (1.3.132.0.35), whole.
const sdk::Bytes kOidSecp521r1 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

// A P-521 key from the ECPrivateKey DER that NewModule writes (version 1, the
// 66-byte secret, the named curve, the public point), built from its numbers.
// OpenSSL's decoder would first search every decoder its providers offer,
// under locks shared by all threads: with a simulator's threads decoding at
// once, that took some 4 ms a key, more than twenty signatures. None when the
// DER is of another shape.
sdk::EvpPkeyPtr ecKeyFromNumbers(sdk::ByteView der) {
    DerReader outer{der};
    // The tags are those of the ECPrivateKey layout: 0x30 SEQUENCE, 0x02 INTEGER, 0x04 OCTET
    // STRING, 0xA0 and 0xA1 the explicitly tagged curve and public key, 0x03 BIT STRING.
    auto sequence = outer.expect(0x30);
    if (!sequence || !outer.done()) return nullptr;
    DerReader in{sequence->content};
    auto version = in.expect(0x02);
    auto secret = in.expect(0x04);
    auto curve = in.expect(0xA0);
    auto tagged = in.expect(0xA1);
    // The four reads are checked together, since a read after a failed one does no harm; nothing
    // may be dereferenced before this line.
    if (!version || !secret || !curve || !tagged || !in.done()) return nullptr;
    DerReader pub{tagged->content};
    auto bits = pub.expect(0x03);
    if (!bits || !pub.done()) return nullptr;
    // The first byte of a BIT STRING counts its unused bits, and the point follows it. The empty
    // case is kept away from subspan(1) here because it is not refused until the next check.
    const sdk::ByteView point = bits->content.empty() ? bits->content : bits->content.subspan(1);
    // P-521 numbers take 66 bytes (521 bits rounded up), so an uncompressed point is 1 + 66 + 66 =
    // 133 bytes and starts with 04. The four-iterator form of std::equal compares lengths too, so
    // a truncated or longer curve identifier does not match.
    if (version->content.size() != 1 || version->content[0] != 1 || secret->content.size() != 66 ||
        !std::equal(curve->content.begin(), curve->content.end(), kOidSecp521r1.begin(),
                    kOidSecp521r1.end()) ||
        bits->content.empty() || bits->content[0] != 0 || point.size() != 133 || point[0] != 0x04) {
        return nullptr;
    }
    // BN_secure_new marks the number as secret, and OpenSSL's parameter builder then places its
    // copy in secure memory as well, where a secure heap is set up.
    sdk::SecretBignumPtr d{BN_secure_new()};
    if (!d || BN_bin2bn(secret->content.data(), static_cast<int>(secret->content.size()),
                        d.get()) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, sdk::FreeWith<&OSSL_PARAM_BLD_free>> build{
        OSSL_PARAM_BLD_new()};
    char group[] = "secp521r1";
    // The size 0 given for the group name tells OpenSSL to measure the string itself.
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        return nullptr;
    }
    // Until this call the builder holds only references to the group name, the secret number and
    // the point. All three, and the DER buffer that the point is a view of, must stay alive up to
    // here.
    std::unique_ptr<OSSL_PARAM, sdk::FreeWith<&OSSL_PARAM_free>> params{
        OSSL_PARAM_BLD_to_param(build.get())};
    sdk::EvpPkeyCtxPtr ctx{EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr)};
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        // The caller goes on to the general decoder after this, so errors queued by the failed
        // attempt must not turn up in a later message.
        sdk::ClearOpensslErrors();
        return nullptr;
    }
    return sdk::EvpPkeyPtr{key};
}

}  // namespace

sdk::Result<sdk::EvpPkeyPtr> ModuleKey(const ModuleState& module) {
    // The quick way covers keys in the form NewModule writes; other encodings fall through to
    // OpenSSL's decoder. Both ways decode anew on each call, so code that signs repeatedly should
    // use ModuleSigningKey, which keeps the result.
    if (sdk::EvpPkeyPtr key = ecKeyFromNumbers(module.keyDer)) return key;
    // d2i_AutoPrivateKey moves the pointer it is given past the bytes it read, hence a local copy.
    const unsigned char* p = module.keyDer.data();
    sdk::EvpPkeyPtr key{d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(module.keyDer.size()))};
    if (!key) return sdk::OpensslError("The module key in the world does not decode.");
    return key;
}

namespace {

sdk::Result<sdk::Bytes> publicPoint(EVP_PKEY* key) {
    sdk::Bytes point(133);
    std::size_t len = 0;
    // The length check is what pins the curve: a P-256 key would answer with 65 bytes and be
    // refused, and a key without such a point fails the call itself.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &len) != 1 ||
        len != 133) {
        return sdk::OpensslError("The module key is not a P-521 key.");
    }
    return point;
}

}  // namespace

sdk::Result<sdk::Bytes> ModulePublicPoint(const ModuleState& module) {
    auto key = ModuleKey(module);
    if (!key) return key.error();
    return publicPoint(key->get());
}

sdk::Result<sdk::Bytes> ModuleKeySKI(const ModuleState& module) {
    auto point = ModulePublicPoint(module);
    if (!point) return point.error();
    // The identifier is SHA-256 over the 133-byte uncompressed point alone, without any DER around
    // it. ModuleSigningKey computes the same value, so the two must change together.
    return sha256(*point);
}

// Returns the decoded key with its identifier, kept in the module between calls. The module owns
// the signer: the pointer must not be used after the module is gone or after a call that found a
// changed keyDer. No lock is taken here although module.signer may be written, so threads that
// share a module have to take turns.
sdk::Result<const ModuleSigner*> ModuleSigningKey(ModuleState& module) {
    auto digest = sha256(module.keyDer);
    if (!digest) return digest.error();
    // The digest ties the kept signer to the key bytes it came from. If keyDer is replaced, the
    // digests differ and the signer is rebuilt; comparing digests also spares the signer a second
    // copy of the private key.
    if (module.signer && module.signer->derDigest == *digest) return module.signer.get();
    auto key = ModuleKey(module);
    if (!key) return key.error();
    auto point = publicPoint(key->get());
    if (!point) return point.error();
    auto ski = sha256(*point);
    if (!ski) return ski.error();
    // The new signer is filled completely before it goes into the module, so an earlier failure
    // leaves the previous one in place.
    auto signer = std::make_shared<ModuleSigner>();
    signer->key = std::move(*key);
    signer->ski = std::move(*ski);
    signer->derDigest = std::move(*digest);
    module.signer = std::move(signer);
    return module.signer.get();
}

DomainState* FindDomain(ModuleState& module, std::uint32_t domainIndex) {
    // Matches the domain's own index, not its position: with domains 5 and 9, index 9 finds the
    // second element. Should an index occur twice, the first wins. The pointer refers into
    // module.domains and is invalid once that vector grows.
    for (DomainState& d : module.domains) {
        if (d.index == domainIndex) return &d;
    }
    return nullptr;
}

const DomainState* FindDomain(const ModuleState& module, std::uint32_t domainIndex) {
    for (const DomainState& d : module.domains) {
        if (d.index == domainIndex) return &d;
    }
    return nullptr;
}

// Writes the field names and shapes that moduleFromJson reads, so both have to change together.
// The kept signer is left out, since ModuleSigningKey can rebuild it from the key. The private
// keys are written as plain hexadecimal.
nlohmann::json ModuleToJson(const ModuleState& m) {
    nlohmann::json domains = nlohmann::json::array();
    for (const DomainState& d : m.domains) {
        nlohmann::json admins = nlohmann::json::array();
        for (const Administrator& a : d.administrators) {
            admins.push_back(
                {{"ski", sdk::HexLower(a.ski)}, {"certificate", sdk::HexLower(a.certificate)}});
        }
        nlohmann::json attrs = nlohmann::json::array();
        // The list starts with a number and not with text, so the JSON library makes it a
        // two-element array rather than an object entry.
        for (const AttributeEntry& a : d.attributes) attrs.push_back({a.index, a.value});
        domains.push_back({{"index", d.index},
                           {"domainId", sdk::HexLower(d.domainId)},
                           {"administrators", admins},
                           {"maxAdministrators", d.maxAdministrators},
                           {"attributes", attrs},
                           {"controlPoints", sdk::HexLower(d.controlPoints)},
                           {"transactionCounter", sdk::HexLower(d.transactionCounter)},
                           {"currentRegister", registerToJson(d.currentRegister)},
                           {"newRegister", registerToJson(d.newRegister)},
                           // Simulation material: a world file is test data.
                           {"importerKey", sdk::HexLower(d.importerKeyDer)}});
    }
    nlohmann::json chain = nlohmann::json::array();
    for (const sdk::Bytes& c : m.oaChain) chain.push_back(sdk::HexLower(c));
    return {{"serial", m.serial},
            {"index", m.index},
            {"moduleId", sdk::HexLower(m.moduleId)},
            {"key", sdk::HexLower(m.keyDer)},
            {"oaFormat", m.oaFormat},
            {"oaChain", chain},
            {"domains", domains}};
}

sdk::Result<ModuleState> ModuleFromJson(const nlohmann::json& j) {
    try {
        // Errors the readers return pass through unchanged; only exceptions, such as those for a
        // missing field or a wrong type, are turned into an error below.
        return moduleFromJson(j);
    } catch (const std::exception& e) {
        return sdk::Error(std::string("A module record in the world is malformed: ") + e.what());
    }
}

}  // namespace sim
