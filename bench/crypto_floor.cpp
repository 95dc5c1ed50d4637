// The public-key work a listing of N crypto modules cannot do without, done
// with the OpenSSL calls the listing makes, and nothing else: no transport, no
// parsing, no files. scripts/bench runs it beside each listing and prints
// cux's CPU as a multiple of it.
//
//   cux_crypto_floor --listing first|second --modules N --chain L [--threads T] [--sign 1]
//
// What a listing of N modules whose OA chains hold L certificates checks, one
// module after the other (cuxfuncs/steps/listing.cpp):
//   first:  per module, the module key built once from its point (the run's
//           map of module keys); L + 1 signed answers verified with it (the
//           attributes, certificates 1 .. L-1 of the chain, and the signed
//           refusal of certificate L that ends the walk; certificate 0 is
//           taken unchecked and its chain vouches for it); and L certificate
//           signatures verified, each with a key built from its signer's
//           coordinates (the parent's, then the root's).
//   second: per module, its CRYPTOMODULES key checked as a point on the curve,
//           the module key built, and one signed answer (the attributes)
//           verified; the cache vouches for the chain.
// The simulator signs every answer but the two lists: N * (L + 2) signatures
// for a first listing, N * 2 for a second; they are timed too (--sign), for the
// wall-time floor of both processes sharing the same cores.
//
// With --threads T the modules are shared out among T threads, as the
// listing's queries are (8 at once): the same work, and what OpenSSL's shared
// state costs when several threads use it at the same time.
//
// Prints one JSON line: the counts, and the CPU seconds of the timed loops
// (the process's CPU clock, every thread; key generation and the signatures
// to verify are made before the clock starts).
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cux_crypto_floor: %s\n", what);
    std::exit(1);
}

double cpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A signed message: the bytes, the key's uncompressed point and the DER
// signature, as the listing holds them before it checks them.
struct Signed {
    Bytes message;
    Bytes point;
    Bytes signature;
};

Bytes sign(EVP_PKEY* key, const Bytes& message) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t len = 0;
    if (!md || EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, key) != 1 ||
        EVP_DigestSign(md, nullptr, &len, message.data(), message.size()) != 1) {
        fail("signing");
    }
    Bytes sig(len);
    if (EVP_DigestSign(md, sig.data(), &len, message.data(), message.size()) != 1) fail("signing");
    sig.resize(len);
    EVP_MD_CTX_free(md);
    return sig;
}

// The listing's construction of a P-521 public key from its point.
EVP_PKEY* buildKey(const Bytes& point) {
    char group[] = "P-521";
    Bytes encoded(point);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
        fail("building a public key");
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

bool verify(EVP_PKEY* key, const Signed& s) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha512(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, s.signature.data(), s.signature.size(), s.message.data(),
                                     s.message.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

long argValue(int argc, char** argv, const char* name, long fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

std::string argText(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string listing = argText(argc, argv, "--listing");
    const long modules = argValue(argc, argv, "--modules", 0);
    const long chain = argValue(argc, argv, "--chain", 3);
    if ((listing != "first" && listing != "second") || modules <= 0 || chain <= 0) {
        std::fprintf(stderr,
                     "usage: cux_crypto_floor --listing first|second --modules N [--chain L]\n");
        return 2;
    }
    const bool first = listing == "first";

    // A pool of keys and signatures, used in turn: a verification costs the
    // same whichever key it is, since every key is built from its point anew.
    // Answer blocks and certificate bodies of about the sizes the simulator's
    // have; SHA-512 over them is a small part of a verification either way.
    constexpr std::size_t kPool = 64;
    // Each key's answers: a certificate, the attributes, a refusal.
    const std::size_t kAnswerSizes[] = {760, 120, 80};
    std::vector<EVP_PKEY*> keys;
    std::vector<std::vector<Signed>> answers;
    std::vector<Signed> certificates;
    for (std::size_t i = 0; i < kPool; ++i) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
        if (!key) fail("key generation");
        Bytes point(133);
        std::size_t len = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                            point.size(), &len) != 1 ||
            len != point.size()) {
            fail("a public point");
        }
        std::vector<Signed> own;
        for (const std::size_t size : kAnswerSizes) {
            const Bytes answer(size, static_cast<unsigned char>(i + size));
            own.push_back({answer, point, sign(key, answer)});
        }
        answers.push_back(std::move(own));
        const Bytes body(600, static_cast<unsigned char>(i + 1));
        certificates.push_back({body, point, sign(key, body)});
        keys.push_back(key);
    }

    const long answersPerModule = first ? chain + 1 : 1;
    const long chainChecksPerModule = first ? chain : 0;
    const long threads = argValue(argc, argv, "--threads", 1);
    if (threads <= 0) fail("--threads must be positive");
    std::atomic<long> verifications{0}, keysBuilt{0}, pointsChecked{0};
    EC_GROUP* curve = EC_GROUP_new_by_curve_name(NID_secp521r1);
    if (!curve) fail("the P-521 curve");

    const auto work = [&](long thread) {
        for (long m = thread; m < modules; m += threads) {
            const std::size_t i = static_cast<std::size_t>(m) % kPool;
            const std::vector<Signed>& own = answers[i];
            if (!first) {
                // The stored key checked, as the listing reads CRYPTOMODULES.
                EC_POINT* p = EC_POINT_new(curve);
                if (!p || EC_POINT_oct2point(curve, p, own[0].point.data(), own[0].point.size(),
                                             nullptr) != 1) {
                    fail("a point check");
                }
                EC_POINT_free(p);
                ++pointsChecked;
            }
            EVP_PKEY* moduleKey = buildKey(own[0].point);
            ++keysBuilt;
            for (long a = 0; a < answersPerModule; ++a) {
                // The second listing's one answer is the attributes.
                const Signed& s = first ? own[static_cast<std::size_t>(a) % own.size()] : own[1];
                if (!verify(moduleKey, s)) fail("an answer's signature did not verify");
                ++verifications;
            }
            for (long c = 0; c < chainChecksPerModule; ++c) {
                // Each certificate is signed by the next one's key, the last by a root.
                const Signed& s = certificates[(i + static_cast<std::size_t>(c) + 1) % kPool];
                EVP_PKEY* signer = buildKey(s.point);
                ++keysBuilt;
                if (!verify(signer, s)) fail("a certificate's signature did not verify");
                ++verifications;
                EVP_PKEY_free(signer);
            }
            EVP_PKEY_free(moduleKey);
        }
    };
    const double start = cpuSeconds();
    if (threads == 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (long t = 0; t < threads; ++t) pool.emplace_back(work, t);
        for (std::thread& t : pool) t.join();
    }
    const double verifySeconds = cpuSeconds() - start;

    // The simulator's side: one signature per signed answer.
    double signSeconds = 0;
    long signatures = 0;
    if (argValue(argc, argv, "--sign", 0) != 0) {
        const long perModule = first ? chain + 2 : 2;
        const double signStart = cpuSeconds();
        for (long m = 0; m < modules; ++m) {
            for (long a = 0; a < perModule; ++a) {
                const std::size_t i = static_cast<std::size_t>(m) % kPool;
                const Bytes sig =
                    sign(keys[i], answers[i][static_cast<std::size_t>(a) % 3].message);
                if (sig.empty()) fail("signing");
                ++signatures;
            }
        }
        signSeconds = cpuSeconds() - signStart;
    }

    std::printf(
        "{\"listing\":\"%s\",\"modules\":%ld,\"chain\":%ld,\"threads\":%ld,"
        "\"verifications\":%ld,\"keys_built\":%ld,\"points_checked\":%ld,\"verify_cpu\":%.4f,"
        "\"signatures\":%ld,\"sign_cpu\":%.4f}\n",
        listing.c_str(), modules, chain, threads, verifications.load(), keysBuilt.load(),
        pointsChecked.load(), verifySeconds, signatures, signSeconds);
    EC_GROUP_free(curve);
    for (EVP_PKEY* k : keys) EVP_PKEY_free(k);
    return 0;
}
