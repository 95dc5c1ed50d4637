// The trusted roots are read once per run and shared by every connection: the
// server is verified against exactly what SSL_CERT_FILE and SSL_CERT_DIR name,
// as when each connection read them itself; and the key exchange starts with
// X25519 without taking a server's other choices away.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/tls_ca.h"
#include "rest/rest_fixtures.h"
#include "sdk/ossl.h"
#include "sdk/rest.h"
#include "support/loopback.h"
#include "support/testing.h"

using rest_test::ScopedEnv;
using testing_support::ClosingAnswer;
using testing_support::JsonAnswer;
using testing_support::LoopbackServer;

using rest_test::get;
using rest_test::outcome;

namespace {

// The tests that read this bundle look for it first and put an empty text in its place where it is
// missing, so their cases still run, with just the authority in the file.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using BioPtr = std::unique_ptr<BIO, sdk::FreeWith<&BIO_free>>;

// With the trust settings the block is a "TRUSTED CERTIFICATE" that carries what
// X509_add1_trust_object or X509_add1_reject_object set; without them it is a plain "CERTIFICATE"
// and such settings are left out.
std::string pemOf(X509* cert, bool withTrustSettings) {
    const BioPtr bio{BIO_new(BIO_s_mem())};
    const int ok = withTrustSettings ? PEM_write_bio_X509_AUX(bio.get(), cert)
                                     : PEM_write_bio_X509(bio.get(), cert);
    EXPECT_EQ(ok, 1);
    char* data = nullptr;
    // `data` points into the BIO's own memory, which ends with the BIO and need not have a closing
    // zero byte, so the text is copied out by length before the return.
    const long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

sdk::X509Ptr readCert(const std::string& path) {
    const BioPtr bio{BIO_new_file(path.c_str(), "r")};
    return sdk::X509Ptr{bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr};
}

// The authority's certificate in the "TRUSTED CERTIFICATE" form, trusted or
// refused for server authentication.
std::string withServerTrust(const std::string& caFile, bool trusted) {
    sdk::X509Ptr ca = readCert(caFile);
    EXPECT_TRUE(ca);
    const ASN1_OBJECT* serverAuth = OBJ_nid2obj(NID_server_auth);
    EXPECT_EQ(trusted ? X509_add1_trust_object(ca.get(), serverAuth)
                      : X509_add1_reject_object(ca.get(), serverAuth),
              1);
    return pemOf(ca.get(), true);
}

// Returns void because ASSERT_EQ needs that; a failure ends this helper alone and the caller goes
// on. MBSTRING_UTF8 as `type` names the encoding of the input and leaves the stored type to
// OpenSSL.
void addCn(X509_NAME* name, int type, const std::string& cn) {
    ASSERT_EQ(X509_NAME_add_entry_by_NID(name, NID_commonName, type,
                                         reinterpret_cast<const unsigned char*>(cn.data()),
                                         static_cast<int>(cn.size()), -1, 0),
              1);
}

// `key` is the certificate's own key and `signer` the private key of its issuer, the same one for
// a self-signed certificate. `names` must set both subject and issuer, and a null extension text
// leaves that extension out. A failed EXPECT is reported and the next steps still run.
sdk::X509Ptr newCert(EVP_PKEY* key, EVP_PKEY* signer, const std::function<void(X509*)>& names,
                     const char* basicConstraints, const char* altNames) {
    sdk::X509Ptr cert{X509_new()};
    EXPECT_TRUE(cert);
    EXPECT_EQ(X509_set_version(cert.get(), X509_VERSION_3), 1);
    EXPECT_EQ(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7), 1);
    EXPECT_TRUE(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600));
    EXPECT_TRUE(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400));
    names(cert.get());
    EXPECT_EQ(X509_set_pubkey(cert.get(), key), 1);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, cert.get(), nullptr, nullptr, 0);
    // No key identifiers are added, so the server's certificate is tied to its authority by the
    // issuer name and the signature alone.
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, basicConstraints},
                                     std::pair{NID_subject_alt_name, altNames}}) {
        if (!value) continue;
        X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
        EXPECT_TRUE(ext);
        EXPECT_EQ(X509_add_ext(cert.get(), ext, -1), 1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields set above; a change to them after
    // it would make the certificate fail verification. The call returns the signature's length,
    // hence the test for more than 0.
    EXPECT_GT(X509_sign(cert.get(), signer, EVP_sha256()), 0);
    return cert;
}

// Files of a small authority whose name is written one way in its own
// certificate ("  Cux  Test   ROOT ", UTF8String) and another way as the issuer
// of the server's ("cux test root", PrintableString): the same name in
// OpenSSL's canonical comparison, not byte for byte.
struct RespelledAuthority {
    std::string caFile, serverCert, serverKey;
};
// The file names are fixed and the keys new at each call, so a second call in the same folder
// replaces the first authority's files. Both callers copy the authority into a new file with
// caFile, since the roots of a path are read once.
RespelledAuthority writeRespelledAuthority(const std::string& dir) {
    const sdk::EvpPkeyPtr caKey{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
    const sdk::EvpPkeyPtr serverKey{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
    EXPECT_TRUE(caKey && serverKey);
    const auto caNames = [](X509* c) {
        addCn(X509_get_subject_name(c), MBSTRING_UTF8, "  Cux  Test   ROOT ");
        X509_set_issuer_name(c, X509_get_subject_name(c));
    };
    const auto serverNames = [](X509* c) {
        addCn(X509_get_subject_name(c), V_ASN1_PRINTABLESTRING, "localhost");
        // The canonical form drops outer blanks, makes one blank of each inner run and folds case:
        // "  Cux  Test   ROOT " becomes "cux test root", the name given here.
        addCn(X509_get_issuer_name(c), V_ASN1_PRINTABLESTRING, "cux test root");
    };
    const sdk::X509Ptr ca = newCert(caKey.get(), caKey.get(), caNames, "critical,CA:TRUE", nullptr);
    const sdk::X509Ptr server =
        newCert(serverKey.get(), caKey.get(), serverNames, "critical,CA:FALSE", "IP:127.0.0.1");
    RespelledAuthority files{dir + "/respelled-ca.pem", dir + "/respelled-server.pem",
                             dir + "/respelled-server-key.pem"};
    testing_support::WriteFile(files.caFile, pemOf(ca.get(), false));
    testing_support::WriteFile(files.serverCert, pemOf(server.get(), false));
    const BioPtr key{BIO_new_file(files.serverKey.c_str(), "w")};
    EXPECT_EQ(
        PEM_write_bio_PrivateKey(key.get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr),
        1);
    return files;
}

// Makes two authorities once for the whole suite. A test picks the client's roots by setting
// SSL_CERT_FILE for a scope and then looks at the outcome of a request to a local TLS server.
class TrustedRoots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A proxy named in the environment could take the requests meant for the loopback server.
        // The variables stay unset for the rest of the program.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        s_dir = new testing_support::TempDir();
        const std::string right = s_dir->file("right");
        const std::string other = s_dir->file("other");
        std::filesystem::create_directories(right);
        std::filesystem::create_directories(other);
        auto files = sim::WriteTestTlsFiles(right);
        ASSERT_TRUE(files) << files.error().text();
        // Another authority of the same name ("cux local test authority") and
        // another key: a chain names its issuer by name, so only the key tells
        // the two apart.
        auto others = sim::WriteTestTlsFiles(other);
        ASSERT_TRUE(others) << others.error().text();
        s_files = *files;
        s_otherCa = others->caCert;
    }
    static void TearDownTestSuite() { delete s_dir; }

    // A CA file of these parts, under a name not used before in this program:
    // the roots of a file are read once, at its first use.
    std::string caFile(const std::vector<std::string>& parts) {
        std::string text;
        // The parts are joined as they are, with nothing between them, so each must end its last
        // line for the next BEGIN line to start one of its own; an empty part leaves no trace.
        for (const std::string& p : parts) text += p;
        // The counter is static, so the names go on from test to test: roots-0.pem, then
        // roots-1.pem. A repeated name would be answered with the roots read earlier.
        const std::string path = s_dir->file("roots-" + std::to_string(s_files_made++) + ".pem");
        testing_support::WriteFile(path, text);
        return path;
    }

    // A folder named in the caller's environment could supply roots the file lacks and change the
    // outcome of the cases, so each test starts without one.
    ScopedEnv m_caDir{"SSL_CERT_DIR", std::nullopt};

    static inline testing_support::TempDir* s_dir = nullptr;
    static inline sim::TlsFiles s_files;
    static inline std::string s_otherCa;
    static inline int s_files_made = 0;
};

TEST_F(TrustedRoots, TheServerIsVerifiedAgainstExactlyTheNamedRoots) {
    LoopbackServer server(JsonAnswer(200, "{}"),
                          LoopbackServer::Tls{s_files.serverCert, s_files.serverKey});
    const std::string right = readText(s_files.caCert);
    const std::string other = readText(s_otherCa);
    const std::string system =
        std::filesystem::exists(kSystemBundle) ? readText(kSystemBundle) : "";
    const std::string key = readText(s_files.serverKey);  // a block that is no certificate
    // Where both authorities are present with the wrong one first, the name leads to a certificate
    // whose key does not fit the signature, and the search has to go on to the next of that name.
    const struct {
        const char* why;
        std::vector<std::string> parts;
        bool ok;
    } cases[] = {
        {"the authority alone", {right}, true},
        {"another authority of the same name", {other}, false},
        {"the system bundle with the authority after it", {system, right}, true},
        {"the system bundle with the other authority", {system, other}, false},
        {"both authorities of that name, the wrong one first", {other, right}, true},
        {"a key before the authority", {key, right}, true},
        // libcurl accepts a chain that ends in any trusted certificate.
        {"the server's own certificate", {readText(s_files.serverCert)}, true},
        {"the authority trusted for servers", {withServerTrust(s_files.caCert, true)}, true},
        {"the authority refused for servers", {withServerTrust(s_files.caCert, false)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ScopedEnv roots("SSL_CERT_FILE", caFile(c.parts));
        const std::string got = outcome(sdk::Client{}.Do(get(server.base() + "/v1/x")));
        if (c.ok) {
            EXPECT_EQ(got, "OK");
        } else {
            EXPECT_NE(got.find("certificate"), std::string::npos) << got;
        }
    }
}

// One damaged certificate block spoils the whole file, even with a good authority after it: the
// client reports the file and does not go on with the roots it could read.
TEST_F(TrustedRoots, AFileThatHoldsNoUsableCertificateFailsNamingIt) {
    LoopbackServer server(JsonAnswer(200, "{}"),
                          LoopbackServer::Tls{s_files.serverCert, s_files.serverKey});
    const std::string right = readText(s_files.caCert);
    std::string cut = right;
    // The first line break ends the BEGIN line, so the eight characters after it open the encoded
    // body; as many are put back, so the block keeps its lines and length.
    cut.replace(cut.find("\n") + 1, 8, "!!!!!!!!");  // not base64
    std::string truncated = right;
    truncated.erase(truncated.find("-----END"));
    const struct {
        const char* why;
        std::optional<std::string> text;  // nullopt: no such file
    } cases[] = {
        {"no such file", std::nullopt},
        {"an empty file", ""},
        {"no PEM block", "just text\n"},
        {"only a key", readText(s_files.serverKey)},
        {"a block that is not base64, before a good one", cut + right},
        {"a block without its end line", truncated},
        {"a certificate block that is no certificate",
         "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n" + right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = c.text ? caFile({*c.text}) : s_dir->file("missing.pem");
        const ScopedEnv roots("SSL_CERT_FILE", path);
        const std::string url = server.base() + "/v1/x";
        EXPECT_EQ(outcome(sdk::Client{}.Do(get(url))),
                  "GET " + url + ": error setting certificate file: " + path);
    }
    // No case reached the server: the roots are loaded, or refused, before a connection is opened.
    EXPECT_EQ(server.connections(), 0);
}

// Read once: a connection opened after the file is gone is still verified
// against what the run read.
TEST_F(TrustedRoots, TheFileIsReadOnceForTheRun) {
    // The connection ends after the answer, so the second request cannot reuse it and needs a
    // handshake, and thus the roots, again.
    LoopbackServer server(ClosingAnswer("{}"),
                          LoopbackServer::Tls{s_files.serverCert, s_files.serverKey});
    const std::string path = caFile({readText(s_files.caCert)});
    const ScopedEnv roots("SSL_CERT_FILE", path);
    EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.base() + "/v1/x"))), "OK");
    std::filesystem::remove(path);
    EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.base() + "/v1/x"))), "OK");
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(TrustedRoots, AFolderOfHashedRootsIsSearchedByName) {
    LoopbackServer server(JsonAnswer(200, "{}"),
                          LoopbackServer::Tls{s_files.serverCert, s_files.serverKey});
    // The file holds neither authority, so the name is looked up in the folder.
    const std::string file = caFile({readText(writeRespelledAuthority(s_dir->path()).caFile)});
    // Both authorities have the same name and so the same hashed file name, which is why each gets
    // a folder of its own. In the second round the name is found but its key does not fit.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "the authority in the folder" : "the other authority in the folder");
        const std::string folder = s_dir->file(right ? "hashed-right" : "hashed-other");
        std::filesystem::create_directories(folder);
        const sdk::X509Ptr ca = readCert(right ? s_files.caCert : s_otherCa);
        ASSERT_TRUE(ca);
        char hashed[16];
        // OpenSSL looks in such a folder for the subject's hash as eight hex digits and a number
        // counted from 0; the leading zeros matter, so a hash of 0x1a2b3c gives 001a2b3c.0.
        std::snprintf(
            hashed, sizeof hashed, "%08lx.0",
            X509_NAME_hash_ex(X509_get_subject_name(ca.get()), nullptr, nullptr, nullptr));
        testing_support::WriteFile(folder + "/" + hashed, pemOf(ca.get(), false));
        const ScopedEnv roots("SSL_CERT_FILE", file);
        const ScopedEnv dir("SSL_CERT_DIR", folder);
        const std::string got = outcome(sdk::Client{}.Do(get(server.base() + "/v1/x")));
        if (right) {
            EXPECT_EQ(got, "OK");
        } else {
            EXPECT_NE(got.find("certificate"), std::string::npos) << got;
        }
    }
}

// A search by the raw bytes of the name would not find the issuer, and the request would fail. The
// system bundle, where there is one, makes the authority one name among many.
TEST_F(TrustedRoots, NamesMatchAsOpenSSLComparesThem) {
    const RespelledAuthority files = writeRespelledAuthority(s_dir->path());
    LoopbackServer server(JsonAnswer(200, "{}"),
                          LoopbackServer::Tls{files.serverCert, files.serverKey});
    const std::string system =
        std::filesystem::exists(kSystemBundle) ? readText(kSystemBundle) : "";
    const ScopedEnv roots("SSL_CERT_FILE", caFile({system, readText(files.caFile)}));
    EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.base() + "/v1/x"))), "OK");
}

TEST_F(TrustedRoots, TheKeyExchangeStartsWithX25519AndKeepsTheNistCurves) {
    const ScopedEnv roots("SSL_CERT_FILE", s_files.caCert);
    // The rows with a single NIST curve pass only if the client still offers that curve beside
    // X25519. The result uses the curves' other names: P-256 is reported as secp256r1.
    const struct {
        const char* serverGroups;  // "": the server's configuration
        const char* negotiated;
    } cases[] = {
        {"", "x25519"},
        {"X25519:P-256:P-384:P-521", "x25519"},
        {"P-256", "secp256r1"},
        {"P-384", "secp384r1"},
        {"P-521", "secp521r1"},
        // The server's own order decides among what the client offers.
        {"P-521:P-384", "secp521r1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverGroups);
        LoopbackServer server(
            JsonAnswer(200, "{}"),
            LoopbackServer::Tls{s_files.serverCert, s_files.serverKey, c.serverGroups});
        EXPECT_EQ(outcome(sdk::Client{}.Do(get(server.base() + "/v1/x"))), "OK");
        EXPECT_EQ(server.groups(), std::vector<std::string>{c.negotiated});
    }
}

}  // namespace
