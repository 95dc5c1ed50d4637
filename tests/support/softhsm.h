// A software token for the tests: SoftHSM with a configuration and a token
// folder of its own in a temporary folder (SOFTHSM2_CONF), its tokens made with
// softhsm2-util and their keys with pkcs11-tool. Header only. A machine
// without these tools fails the test, saying which package brings them.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/testing.h"

namespace testing_support {

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

class SoftHsm {
  public:
    // Fails the test (and leaves `ready` false) when a tool or the module is missing.
    explicit SoftHsm(const TempDir& tmp) : m_dir(tmp.file("softhsm")) {
        for (const auto& [tool, package] : std::vector<std::pair<std::string, std::string>>{
                 {"/usr/bin/softhsm2-util", "softhsm2"},
                 {"/usr/bin/pkcs11-tool", "opensc"},
                 {kSoftHsmModule, "softhsm2"}}) {
            if (!std::filesystem::exists(tool)) {
                ADD_FAILURE() << tool << " is missing: the token tests need the package " << package
                              << ", which scripts/setup installs.";
                return;
            }
        }
        std::filesystem::create_directories(m_dir + "/tokens");
        WriteFile(conf(), "directories.tokendir = " + m_dir +
                              "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                              "slots.removable = false\n");
        ready = true;
    }

    std::string conf() const { return m_dir + "/softhsm2.conf"; }
    // What a cux that uses these tokens needs in its environment.
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"SOFTHSM2_CONF", conf()}, {"CUX_PKCS11_MODULE", kSoftHsmModule}};
    }

    // A new token; its serial number as the token reports it.
    std::string InitToken(const std::string& label, const std::string& pin) {
        const ProcessResult r = run({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label",
                                     label, "--so-pin", "so-pin-1234", "--pin", pin});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        return SerialOf(label);
    }
    void DeleteToken(const std::string& label) {
        const ProcessResult r = run({"/usr/bin/softhsm2-util", "--delete-token", "--token", label});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    }
    std::string SerialOf(const std::string& label) {
        const ProcessResult r = Tool({"-L"});
        const std::regex entry("token label +: " + label +
                               "\\n(?:.*\\n)*?  serial num +: ([0-9a-f]+)");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, entry)) << r.out;
        return m.size() > 1 ? m[1].str() : std::string();
    }
    // A key pair made on the token by pkcs11-tool: "EC:secp521r1", "rsa:2048".
    void KeyPair(const std::string& label, const std::string& pin, const std::string& type,
                 const std::string& object, const std::string& idHex) {
        const ProcessResult r =
            Tool({"--token-label", label, "--login", "--pin", pin, "--keypairgen", "--key-type",
                  type, "--label", object, "--id", idHex});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    }
    // The DER SubjectPublicKeyInfo of the public key with this id, as
    // pkcs11-tool reads it.
    std::vector<unsigned char> PublicKeyDer(const std::string& label, const std::string& idHex) {
        const std::string out = m_dir + "/pub-" + idHex + ".der";
        const ProcessResult r = Tool({"--token-label", label, "--read-object", "--type", "pubkey",
                                      "--id", idHex, "--output-file", out});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string der = ReadFile(out);
        return {der.begin(), der.end()};
    }
    // The token's objects as pkcs11-tool lists them, logged in.
    std::string Objects(const std::string& label, const std::string& pin) {
        return Tool({"--token-label", label, "--login", "--pin", pin, "-O"}).out;
    }

    ProcessResult Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/pkcs11-tool", "--module", kSoftHsmModule});
        return run(args);
    }

    bool ready = false;

  private:
    ProcessResult run(const std::vector<std::string>& argv) {
        ProcessOptions o;
        o.env = {{"SOFTHSM2_CONF", conf()}};
        return RunProcess(argv, o);
    }
    std::string m_dir;
};

// The key identifier cux must store, computed with OpenSSL from the public
// key the token gives: SHA-256 of the uncompressed point of a P-521 key, of
// the DER RSAPublicKey of an RSA key.
inline std::string ExpectedSki(const std::vector<unsigned char>& spki) {
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (key == nullptr) return "no public key";
    unsigned char* der = nullptr;
    // The point for an EC key, the PKCS #1 structure for an RSA key.
    const int len = i2d_PublicKey(key, &der);
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(der, static_cast<std::size_t>(len), digest, &n, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace testing_support
