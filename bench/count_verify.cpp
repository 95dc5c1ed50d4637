// Loaded into cux with LD_PRELOAD by scripts/bench: counts the P-521
// signature checks the process makes (EVP_DigestVerify with a 521-bit key)
// and writes the count to the file CUX_BENCH_VERIFY_COUNT names when the
// process ends, so that the run can hold its crypto floor's count to what cux
// really did. Every call goes on to OpenSSL's own function.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> checks{0};

using VerifyFn = int (*)(EVP_MD_CTX*, const unsigned char*, size_t, const unsigned char*, size_t);

VerifyFn real() {
    static const VerifyFn fn = reinterpret_cast<VerifyFn>(::dlsym(RTLD_NEXT, "EVP_DigestVerify"));
    return fn;
}

struct Report {
    ~Report() {
        if (const char* path = std::getenv("CUX_BENCH_VERIFY_COUNT")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "%ld\n", checks.load());
                std::fclose(f);
            }
        }
    }
} report;

}  // namespace

extern "C" int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* sig, size_t siglen,
                                const unsigned char* tbs, size_t tbslen) {
    const EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(ctx);
    const EVP_PKEY* key = pctx ? EVP_PKEY_CTX_get0_pkey(const_cast<EVP_PKEY_CTX*>(pctx)) : nullptr;
    if (key && EVP_PKEY_get_bits(key) == 521) ++checks;
    return real()(ctx, sig, siglen, tbs, tbslen);
}
