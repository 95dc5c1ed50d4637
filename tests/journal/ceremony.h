// A small key ceremony journaled in process: the requests are made by cux's
// own builders and signers, answered by the emulated crypto module, and
// written with the journal writer, as the command path will write them.
//   run 1, a listing: the module's own certificate fetched unsigned, its key
//          learnt, an attribute query checked with it, and its chain of three
//          certificates walked up to the refusal past the last one;
//   run 2, on two units: two administrators installed (the second signed by
//          the first), thresholds set by both (one P-521 and one RSA key), a
//          replay of that command refused by the module, an importer key, and
//          a master key load of two parts each signed by both, then the
//          module information query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/domains.h"
#include "sdk/bytes.h"
#include "support/testing.h"

namespace journal_test {

struct Ceremony {
    testing_support::TempDir dir;
    std::string journalPath;
    std::string text;  // the journal, whole

    // What happened, counted as it happened.
    std::size_t runs = 0;
    std::size_t requests = 0;
    std::size_t signedCommands = 0;
    std::size_t signatures = 0;   // as the emulated module counted them
    std::size_t rejected = 0;     // answers the check refused, but for the chain's end
    std::size_t chainEnds = 0;    // the refusal past the last certificate of a chain
    std::size_t chainLength = 0;  // certificates in the module's chain

    std::vector<std::string> passwords;
    std::vector<sdk::Bytes> clearParts;
    std::vector<sdk::Bytes> encryptedParts;
    std::string signerDescriptionEC;
    std::string signerDescriptionRSA;
    // The two units of run 2, with the module key the listing learnt.
    std::vector<common::DomainEntry> units;
};

// The index of the emulated module in the request texts, and the domain
// index of the first unit.
inline constexpr int kCeremonyModuleIndex = 3;
inline constexpr std::uint32_t kCeremonyDomain = 5;

// Built once for the test program (the RSA key and the signatures are slow
// under the sanitizers). A failure to build it fails the calling test.
const Ceremony& TheCeremony();

// The journal's lines, each with its line feed.
std::vector<std::string> Lines(const std::string& text);
std::string Join(const std::vector<std::string>& lines);
// The lines with seq and prev written again so that the chain holds: what a
// forger who may rewrite the whole file can do. The digests are computed here,
// not by the journal's own code.
std::vector<std::string> Rechain(std::vector<std::string> lines);
// SHA-256 of a line's bytes (its line feed included), lower-case hexadecimal.
std::string LineDigest(const std::string& line);
// SHA-256 of any bytes, the same way: OpenSSL's one-shot digest, not cux's.
std::string Sha256Hex(sdk::ByteView data);

}  // namespace journal_test
