#include "sdk/trustroots.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/der.h"

namespace sdk {
namespace {

using BioPtr = std::unique_ptr<BIO, FreeWith<&BIO_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, FreeWith<&X509_NAME_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, FreeWith<&X509_CRL_free>>;

// OPENSSL_free is a macro, so FreeWith cannot name it.
struct OpensslFree {
    void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
template <class T>
using OpensslPtr = std::unique_ptr<T, OpensslFree>;

// One certificate of the file, as the file holds it.
struct BundleEntry {
    Bytes der;
    // "TRUSTED CERTIFICATE": OpenSSL's trust settings follow the certificate.
    bool withTrustSettings = false;
    X509NamePtr subject;
    X509Ptr cert;           // decoded at the first look-up of its subject
    bool unusable = false;  // did not decode: never trusted
};

// The certificates of one file. OpenSSL's chain building asks the store for
// certificates by subject name only (an issuer's name, or a certificate's own
// for a chain that ends in a trusted certificate), and asks the look-ups only
// for a name its cache does not hold. So every certificate of that name goes
// into the store at its first look-up: a chain may need the one among them with
// the right key, and later look-ups of the name are answered from the cache.
class RootBundle {
  public:
    std::vector<BundleEntry> entries;

    // A reference that the bundle keeps, or null when no certificate has this
    // subject. Connections on several threads look up names at once.
    X509* addMatching(X509_STORE* store, const X509_NAME* name) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        X509* first = nullptr;
        for (BundleEntry& e : entries) {
            // Compared as OpenSSL compares names: by their canonical forms.
            if (e.unusable || X509_NAME_cmp(e.subject.get(), name) != 0) continue;
            if (!e.cert) {
                const unsigned char* p = e.der.data();
                const long n = static_cast<long>(e.der.size());
                e.cert.reset(e.withTrustSettings ? d2i_X509_AUX(nullptr, &p, n)
                                                 : d2i_X509(nullptr, &p, n));
                if (!e.cert || X509_STORE_add_cert(store, e.cert.get()) != 1) {
                    ClearOpensslErrors();
                    e.cert.reset();
                    e.unusable = true;
                    continue;
                }
            }
            if (!first) first = e.cert.get();
        }
        return first;
    }

  private:
    std::mutex m_mutex;
};

int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* ret) {
    // Revocation lists were put in the store whole, when the file was read.
    if (type != X509_LU_X509) return 0;
    auto* bundle = static_cast<RootBundle*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!bundle || !store) return 0;
    X509* found = bundle->addMatching(store, name);
    if (!found) return 0;
    // A look-up hands back a reference it keeps; the caller takes its own.
    // X509_OBJECT_set1_X509 takes one too, which is given back at once (as
    // OpenSSL's own store look-up does).
    if (X509_OBJECT_set1_X509(ret, found) != 1) return 0;
    X509_free(found);
    return 1;
}

void freeBundle(X509_LOOKUP* lookup) {
    delete static_cast<RootBundle*>(X509_LOOKUP_get_method_data(lookup));
}

// Made once and never freed: every store's look-up points at it until the
// process ends, static destructors included. It does not change once made.
X509_LOOKUP_METHOD* bundleMethod() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("cux root bundle");
        if (m && (X509_LOOKUP_meth_set_get_by_subject(m, &getBySubject) != 1 ||
                  X509_LOOKUP_meth_set_free(m, &freeBundle) != 1)) {
            X509_LOOKUP_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

// A certificate's subject name, read without decoding the rest of it (its
// public key above all): certificate, tbsCertificate, then the version (when
// present), serial number, signature algorithm, issuer and validity come
// before it.
Result<X509NamePtr> subjectOf(ByteView der) {
    const DerTexts texts = [](DerFault, std::string_view) { return Error("malformed"); };
    DerReader file{der, texts};
    auto cert = file.element(ASN1_SEQUENCE_TAG, "certificate");
    if (!cert) return cert.error();
    DerReader certificate{cert->content, texts};
    auto tbs = certificate.element(ASN1_SEQUENCE_TAG, "tbsCertificate");
    if (!tbs) return tbs.error();
    DerReader fields{tbs->content, texts};
    if (fields.at(ASN1_CONTEXT_SPECIFIC_TAG | ASN1_CONSTRUCTED)) {
        if (auto version = fields.any("version"); !version) return version.error();
    }
    for (const std::uint8_t tag :
         {ASN1_INTEGER_TAG, ASN1_SEQUENCE_TAG, ASN1_SEQUENCE_TAG, ASN1_SEQUENCE_TAG}) {
        if (auto skipped = fields.element(tag, "field"); !skipped) return skipped.error();
    }
    auto subject = fields.element(ASN1_SEQUENCE_TAG, "subject");
    if (!subject) return subject.error();
    const unsigned char* p = subject->whole.data();
    X509NamePtr name{d2i_X509_NAME(nullptr, &p, static_cast<long>(subject->whole.size()))};
    if (!name || p != subject->whole.data() + subject->whole.size()) {
        ClearOpensslErrors();
        return Error("malformed");
    }
    return name;
}

// Reads every PEM block of `in`, as OpenSSL's CA file loader does: the
// certificates into the bundle, revocation lists into the store; other blocks
// (keys, parameters) are no roots and are passed over. A block that cannot be
// read fails the whole file, and so does a file without a certificate or list.
Status readBundle(BIO* in, X509_STORE* store, RootBundle& bundle, const std::string& failure) {
    std::size_t found = 0;
    for (;;) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long len = 0;
        const int got = PEM_read_bio(in, &rawName, &rawHeader, &rawData, &len);
        const OpensslPtr<char> name{rawName};
        const OpensslPtr<char> header{rawHeader};
        const OpensslPtr<unsigned char> data{rawData};
        if (got != 1) {
            const unsigned long err = ERR_peek_last_error();
            ClearOpensslErrors();
            if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
                break;  // no more blocks
            }
            return Error(failure);
        }
        const std::string_view label(name.get());
        const bool isCert = label == PEM_STRING_X509 || label == PEM_STRING_X509_OLD ||
                            label == PEM_STRING_X509_TRUSTED;
        if (!isCert && label != PEM_STRING_X509_CRL) continue;
        // An encrypted certificate would need a password; no CA file has one.
        EVP_CIPHER_INFO cipher{};
        if (PEM_get_EVP_CIPHER_INFO(header.get(), &cipher) != 1 || cipher.cipher != nullptr) {
            ClearOpensslErrors();
            return Error(failure);
        }
        const ByteView der(data.get(), static_cast<std::size_t>(len));
        if (isCert) {
            auto subject = subjectOf(der);
            if (!subject) return Error(failure);
            BundleEntry e;
            e.der.assign(der.begin(), der.end());
            e.withTrustSettings = label == PEM_STRING_X509_TRUSTED;
            e.subject = std::move(*subject);
            bundle.entries.push_back(std::move(e));
        } else {
            const unsigned char* p = der.data();
            const X509CrlPtr crl{d2i_X509_CRL(nullptr, &p, len)};
            if (!crl || X509_STORE_add_crl(store, crl.get()) != 1) {
                ClearOpensslErrors();
                return Error(failure);
            }
        }
        ++found;
    }
    if (found == 0) return Error(failure);
    return {};
}

Status addBundle(X509_STORE* store, BIO* in, const std::string& failure) {
    auto bundle = std::make_unique<RootBundle>();
    if (Status st = readBundle(in, store, *bundle, failure); !st) return st;
    X509_LOOKUP_METHOD* method = bundleMethod();
    X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!lookup) {
        ClearOpensslErrors();
        return Error(failure);
    }
    // The look-up owns the bundle from here on: freeBundle deletes it.
    if (X509_LOOKUP_set_method_data(lookup, bundle.get()) != 1) {
        ClearOpensslErrors();
        return Error(failure);
    }
    (void)bundle.release();
    return {};
}

}  // namespace

Result<X509StorePtr> LoadTrustedRoots(const std::string& file, const std::string& dir) {
    X509StorePtr store{X509_STORE_new()};
    if (!store) return Error("Out of memory.");
    if (!file.empty()) {
        const std::string failure = "error setting certificate file: " + file;
        const BioPtr in{BIO_new_file(file.c_str(), "r")};
        if (!in) {
            ClearOpensslErrors();
            return Error(failure);
        }
        if (Status st = addBundle(store.get(), in.get(), failure); !st) return st.error();
    }
    // OpenSSL's own hashed-folder look-up, which already reads only the
    // certificates a chain names.
    if (!dir.empty() && X509_STORE_load_path(store.get(), dir.c_str()) != 1) {
        ClearOpensslErrors();
        return Error("error setting certificate path: " + dir);
    }
    return store;
}

Result<X509StorePtr> TrustedRootsFromPem(ByteView pem, const std::string& label) {
    const std::string failure = "error setting certificate file: " + label;
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) return Error(failure);
    X509StorePtr store{X509_STORE_new()};
    const BioPtr in{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
    if (!store || !in) return Error("Out of memory.");
    if (Status st = addBundle(store.get(), in.get(), failure); !st) return st.error();
    return store;
}

}  // namespace sdk
