// The per-operation costs behind every command: deriving a key-file key,
// signing a command block (with the key in OpenSSL's hands, and as a command
// signs: from a key file, and on a SoftHSM token), checking a module's signed answer, walking an OA
// certificate chain to the built-in roots, appending a line to the ceremony
// journal, and opening a new HTTPS connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "common/envelope.h"
#include "common/journal.h"
#include "common/keyfiles.h"
#include "common/sigkeyfile.h"
#include "common/signer.h"
#include "common/tokenkeys.h"
#include "lib/oacert_builder.h"
#include "lib/sourceroots.h"
#include "lib/tls_ca.h"
#include "qx40cmds/adminRecords.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/oaCertificateX.h"
#include "qx40cmds/verifyCertificate.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"
#include "sdk/passwords.h"
#include "sdk/rest.h"
#include "support/answers.h"

namespace {

// Ends the whole process with status 1, so callers can use a result straight after the check. The
// timed loops call it too, so a failing operation stops the run instead of being timed as a quick
// one.
[[noreturn]] void fail(const std::string& what) {
    std::cerr << "benchmark set-up failed: " << what << "\n";
    std::exit(1);
}

sdk::EvpPkeyPtr newP521Key() {
    sdk::EvpPkeyPtr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521")};
    if (!key) fail("P-521 key generation");
    return key;
}

sdk::Bytes publicPoint(EVP_PKEY* key) {
    // An uncompressed P-521 point takes 133 bytes: the tag byte 0x04 and two coordinates of 66
    // bytes, since 521 bits round up to 66. OpenSSL fails the call if the buffer is too small.
    sdk::Bytes out(133);
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                        &len) != 1) {
        fail("public point");
    }
    // Cuts the buffer to what was written, so no trailing zeros end up in the key text built from
    // it.
    out.resize(len);
    return out;
}

void KeyFileKeyDerivation(benchmark::State& state) {
    const sdk::Secret password{sdk::SecureBytes{'c', 'e', 'r', 'e', 'm', 'o', 'n', 'y', '-', '1'}};
    const std::string salt(64, 'a');
    for (auto _ : state) {
        auto key = common::Derive_aes_key(password, salt);
        if (!key) fail(key.error().text());
        // Marks the result as used, so the compiler cannot drop the work being timed.
        benchmark::DoNotOptimize(key->key.data());
    }
}
BENCHMARK(KeyFileKeyDerivation)->Unit(benchmark::kMillisecond);

void SignCommandBlockP521(benchmark::State& state) {
    // Made before the loop, which keeps the cost of key generation out of the time per signature.
    const sdk::EvpPkeyPtr key = newP521Key();
    const sdk::Bytes block(180, 0x5a);
    for (auto _ : state) {
        auto sig = common::SignP521SHA512(key.get(), block);
        if (!sig) fail(sig.error().text());
        benchmark::DoNotOptimize(sig->data());
    }
}
BENCHMARK(SignCommandBlockP521)->Unit(benchmark::kMillisecond);

// What a command does for each signature: the key file read and its key
// unsealed (a PBKDF2 derivation every time; the run keeps the password, not
// the key), or the token found, its key looked up and checked, the token
// signing and the signature verified (the run keeps the session logged in).
class FixedAnswer final : public sdk::PasswordSource {
  public:
    explicit FixedAnswer(std::string answer) : m_answer(std::move(answer)) {}
    sdk::Result<sdk::Secret> Ask(const std::string&) override {
        return sdk::Secret::FromView(m_answer);
    }
    unsigned NewPasswordRounds() const override { return 1; }

  private:
    std::string m_answer;
};

struct BenchFolder {
    BenchFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cux-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
        path = tmpl;
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

void signWith(benchmark::State& state, sdk::PasswordSource& secrets, const std::string& file) {
    const sdk::Bytes block(180, 0x5a);
    for (auto _ : state) {
        auto sig = common::SignWithSignatureKey(secrets, nullptr, block, file);
        if (!sig) fail(sig.error().text());
        benchmark::DoNotOptimize(sig->data());
    }
}

void SignCommandBlockKeyFileP521(benchmark::State& state) {
    const BenchFolder dir;
    FixedAnswer secrets("bench-password");
    auto content = common::NewP521SigKeyFile("bench", sdk::Secret::FromView("bench-password"));
    if (!content) fail(content.error().text());
    const std::string file = dir.path + "/1.sigkey";
    if (!common::WriteWorkstationFile(file, *content, 0600)) fail("key file");
    signWith(state, secrets, file);
}
BENCHMARK(SignCommandBlockKeyFileP521)->Unit(benchmark::kMillisecond);

// A SoftHSM token of the benchmark's own (SOFTHSM2_CONF), with a P-521 key
// made by --generate's code and an RSA-2048 key made by pkcs11-tool.
void signOnToken(benchmark::State& state, bool rsa) {
    const char* module = "/usr/lib/softhsm/libsofthsm2.so";
    if (!std::filesystem::exists(module) || !std::filesystem::exists("/usr/bin/softhsm2-util") ||
        !std::filesystem::exists("/usr/bin/pkcs11-tool")) {
        state.SkipWithError("SoftHSM or pkcs11-tool is missing (scripts/setup installs them)");
        return;
    }
    const BenchFolder dir;
    const std::string conf = dir.path + "/softhsm2.conf";
    std::filesystem::create_directories(dir.path + "/tokens");
    if (std::FILE* f = std::fopen(conf.c_str(), "w")) {
        std::fprintf(f, "directories.tokendir = %s/tokens\nobjectstore.backend = file\n",
                     dir.path.c_str());
        std::fclose(f);
    }
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    ::setenv("CUX_PKCS11_MODULE", module, 1);
    const std::string init =
        "softhsm2-util --init-token --free --label bench --so-pin 12345678 --pin 1234 >/dev/null";
    const std::string rsaKey = std::string("pkcs11-tool --module ") + module +
                               " --token-label bench --login --pin 1234 --keypairgen --key-type "
                               "rsa:2048 --label rsa --id 02 >/dev/null 2>&1";
    if (std::system(init.c_str()) != 0 || (rsa && std::system(rsaKey.c_str()) != 0)) {
        fail("SoftHSM token");
    }
    FixedAnswer secrets("1234");
    auto uri = common::ParseTokenKeyUri(rsa ? "pkcs11:token=bench;object=rsa"
                                            : "pkcs11:token=bench;object=ec;id=%01");
    if (!uri) fail(uri.error().text());
    auto content = common::NewTokenSigKeyFile(secrets, *uri, "bench", !rsa);
    if (!content) fail(content.error().text());
    const std::string file = dir.path + "/1.sigkey";
    if (!common::WriteWorkstationFile(file, *content, 0600)) fail("key file");
    signWith(state, secrets, file);
}
void SignCommandBlockTokenP521(benchmark::State& state) {
    signOnToken(state, false);
}
BENCHMARK(SignCommandBlockTokenP521)->Unit(benchmark::kMillisecond);
void SignCommandBlockTokenRSA2048(benchmark::State& state) {
    signOnToken(state, true);
}
BENCHMARK(SignCommandBlockTokenRSA2048)->Unit(benchmark::kMillisecond);

void VerifySignedAnswer(benchmark::State& state) {
    const sdk::EvpPkeyPtr key = newP521Key();
    qx40cmds::AdminRspBlk b;
    b.CmdID = qx40cmds::IdBytes(qx40cmds::XCP_ADMQ_DOM_ATTRS);
    b.DomainID = sdk::Bytes(32, 0xd0);
    b.ModuleID = sdk::Bytes{'9', '3', 'A', 'B', 'C', 'D', '0', '1', 0x11, 0x22};
    b.TransactionCounter = sdk::Bytes(8, 0);
    b.ReturnCode = sdk::Bytes(4, 0);
    b.CmdOutput = sdk::Bytes(40, 0x01);
    qx40cmds::AdminRsp rsp;
    rsp.CmdID = qx40cmds::IdBytes(qx40cmds::FNID_ADMIN);
    rsp.ReturnCode = sdk::Bytes(4, 0);
    // The answer is built from the inside out: this encoded block is what gets signed next, so it
    // must be complete here and stay unchanged afterwards.
    rsp.AdminRspBlk = qx40cmds::Encode(b);
    auto si =
        testing_support::CreateModuleSignerInfo(key.get(), sdk::Bytes(32, 0x51), rsp.AdminRspBlk);
    if (!si) fail(si.error().text());
    rsp.SignerInfo = *si;
    const std::string answer = testing_support::NewHTPResponse(
        testing_support::NewResponseCPRB(0, 0, qx40cmds::Encode(rsp)));
    // The verifier takes the public key as hexadecimal text, so the 133-byte point becomes 266
    // digits.
    const std::string moduleKey = sdk::HexLower(publicPoint(key.get()));
    // Each pass starts from the complete response text, so the time covers unwrapping and decoding
    // as well as the signature check.
    for (auto _ : state) {
        auto blk = qx40cmds::buildAdminRspBlk(answer, moduleKey, qx40cmds::Expect{});
        if (!blk) fail(blk.error().text());
        benchmark::DoNotOptimize(blk->CmdOutput.data());
    }
}
BENCHMARK(VerifySignedAnswer)->Unit(benchmark::kMillisecond);

// A chain of three first-layout certificates, served from memory.
void VerifyOAChain(benchmark::State& state) {
    auto roots = sim::LoadRootKeys(sim::SourceTreeRoots());
    if (!roots) fail(roots.error().text());
    const sdk::EvpPkeyPtr moduleKey = newP521Key();
    sim::ChainSpec spec;
    spec.length = 3;
    auto chain = sim::BuildOAChain(spec, moduleKey.get(), *roots);
    if (!chain) fail(chain.error().text());
    const qx40cmds::DeviceCertificateFetcher fetch =
        [&](std::uint32_t i) -> sdk::Result<sdk::Bytes> {
        if (i < chain->size()) return (*chain)[i];
        return sdk::Error("Query device certificate failed.", sdk::VerbCodes{96, 60});
    };
    qx40cmds::OACertificateX own;
    if (sdk::Status st = own.Init((*chain)[0]); !st) fail(st.error().text());
    for (auto _ : state) {
        const sdk::Status st = qx40cmds::VerifyCertificate(fetch, 0, own);
        if (!st) fail(st.error().text());
    }
}
BENCHMARK(VerifyOAChain)->Unit(benchmark::kMillisecond);

// One line the size of a listing's answer line, appended to a journal that
// grows as it would: the tail read under the lock, the line written, and
// synced before the append returns (Now) or left for the next synced line
// (Later, the listing's queries).
void journalAppend(benchmark::State& state, common::JournalSync sync) {
    // A writable array, because mkdtemp replaces the X characters in place; the journal path and
    // the final rmdir both use the resulting name.
    char dir[] = "/tmp/cux-bench-journal-XXXXXX";
    if (!::mkdtemp(dir)) fail("a folder for the journal");
    const std::string path = std::string(dir) + "/journal";
    {
        // The inner scope destroys the journal before its file is unlinked; the folder goes last,
        // since rmdir needs it empty.
        auto journal = common::Journal::Open(path);
        if (!journal) fail(journal.error().text());
        const common::JournalEntry entry = common::ResultEntry(true, std::string(1500, 'a'));
        for (auto _ : state) {
            auto seq = (*journal)->Append(entry, sync);
            if (!seq) fail(seq.error().text());
        }
    }
    ::unlink(path.c_str());
    ::rmdir(dir);
}
// BENCHMARK registers functions that take only the state, hence one wrapper for each sync mode.
// The body is the same, so the difference between the two times is the cost of syncing.
void JournalAppendLater(benchmark::State& state) {
    journalAppend(state, common::JournalSync::Later);
}
BENCHMARK(JournalAppendLater)->Unit(benchmark::kMicrosecond);
void JournalAppendSynced(benchmark::State& state) {
    journalAppend(state, common::JournalSync::Now);
}
BENCHMARK(JournalAppendSynced)->Unit(benchmark::kMicrosecond);

// A new HTTPS connection through the service client, as every signed command
// opens one: TCP, a full TLS handshake (the key exchange, and the server's
// chain checked against the roots) and one small exchange with a server in
// this process, which hands out no session to resume. The CPU column is the
// client's alone (the benchmark's thread). The server accepts every group, so
// the client's first choice (X25519) is taken; or only P-384, which costs the
// client what a handshake cost while the machine's configuration put P-384
// first.
class HandshakeServer {
  public:
    explicit HandshakeServer(const char* groups) {
        char dir[] = "/tmp/cux-bench-tls-XXXXXX";
        if (!::mkdtemp(dir)) fail("a folder for the TLS files");
        m_dir = dir;
        auto files = sim::WriteTestTlsFiles(m_dir);
        if (!files) fail(files.error().text());
        m_files = *files;
        m_ctx.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_ctx ||
            SSL_CTX_use_certificate_chain_file(m_ctx.get(), m_files.serverCert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx.get(), m_files.serverKey.c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_set1_groups_list(m_ctx.get(), groups) != 1 ||
            SSL_CTX_set_num_tickets(m_ctx.get(), 0) != 1) {
            fail("the TLS server's context");
        }
        SSL_CTX_set_session_cache_mode(m_ctx.get(), SSL_SESS_CACHE_OFF);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            fail("a listening socket");
        }
        m_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/x";
        m_thread = std::thread([this] { serve(); });
    }
    ~HandshakeServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
        std::filesystem::remove_all(m_dir);
    }
    const std::string& url() const { return m_url; }
    const std::string& caFile() const { return m_files.caCert; }

  private:
    void serve() {
        while (!m_stop) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            SSL* ssl = SSL_new(m_ctx.get());
            if (ssl && SSL_set_fd(ssl, c) == 1 && SSL_accept(ssl) == 1) {
                std::string in;
                char buf[4096];
                while (in.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    in.append(buf, static_cast<std::size_t>(n));
                }
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    "2\r\nConnection: close\r\n\r\n{}";
                (void)SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                (void)SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ERR_clear_error();
            ::close(c);
        }
    }

    std::string m_dir, m_url;
    sim::TlsFiles m_files;
    std::unique_ptr<SSL_CTX, sdk::FreeWith<&SSL_CTX_free>> m_ctx;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void httpsNewConnection(benchmark::State& state, const char* serverGroups) {
    const HandshakeServer server(serverGroups);
    ::setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
    sdk::Request request;
    request.method = "GET";
    request.rawUrl = server.url();
    request.atMostOnce = true;  // a connection of its own, closed after it
    for (auto _ : state) {
        auto reply = sdk::Client{}.Do(request);
        if (!reply) fail(reply.error().text());
    }
}
void HttpsNewConnectionX25519(benchmark::State& state) {
    httpsNewConnection(state, "X25519:P-256:P-384:P-521");
}
BENCHMARK(HttpsNewConnectionX25519)->Unit(benchmark::kMillisecond);
void HttpsNewConnectionP384(benchmark::State& state) {
    httpsNewConnection(state, "P-384");
}
BENCHMARK(HttpsNewConnectionP384)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
