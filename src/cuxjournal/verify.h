// cux-journal verify: whether a journal is what cux wrote, line by line, and
// whether what it records holds against the crypto modules' and the
// administrators' own signatures, with module keys that the journal itself
// establishes.
//
// In order, for each line: it parses and has the five common members; its seq
// is one more than the line before (1 first); its prev is the digest of the
// line before; it belongs to a run begun by an earlier run line; and by type:
//   run      its run identifier was not used before; its signed-in user and
//            account are those of the first run that names any (no line
//            records a change of sign-in; a run made signed out names none);
//            every unit it names is checked with a module key that a listing
//            earlier in the journal established (below)
//   key      a signer key's SKI is the SHA-256 of its public key, which is a
//            P-521 point or a 2048-bit RSA key; a module key is a P-521 point,
//            recorded by a listing (cryptounits, cryptounit-add, cryptounit-rm)
//            and equal to the key in the module's own certificate, which the
//            same run fetched just before
//   request  its kind is what the request text holds; every SignerInfo in it
//            (in every key part of an import) names a signer key recorded
//            earlier in the run and verifies with it, over the block as sent
//            (or, for an import, over the digest recorded for the part)
//   answer   it answers an earlier, unanswered request of its run to the same
//            unit, and its verdict is what the answer check gives today: the
//            service and module status, the module signature against the key
//            the run recorded for the unit, and that the answer belongs to
//            the request (qx40cmds::buildAdminRspBlk with the expectation of
//            ExpectAnswerFrom; for an import, built from the recorded carrier);
//            a signed answer shows a transaction counter no lower than any
//            earlier accepted answer of the same unit (module serial number
//            and domain index) in the file
//   result   it is well formed, and no line of its run follows it
//
// A module key is established by a listing that recorded the module's own
// certificate (the one answer taken unsigned), the key line taken from it, an
// attribute answer signed with that key (which names the module's serial
// number), and the answers for every further certificate of the module's
// chain: at the listing's result line the chain is verified again, from those
// recorded answers, up to the root keys built into this program. Later runs
// may check answers of a unit with serial number S only with a key so
// established for S.
//
// Answers cux itself rejected are evidence of what the service sent, so they
// are not failures: a recorded error verdict must be the error the check gives
// today (or, for a signed answer older than one the file holds, any error),
// and such answers are counted apart. An answer recorded as "ok" must pass the
// check. Only a listing's first fetch of a module's own certificate may be
// recorded with its module signature not checked, as cux takes it.
//
// Without the head digest the journal is proven consistent, not complete:
// lines cut off its end leave a journal that verifies.
//
// A listing's answer past the last certificate of a module's chain (the
// module's signed "not found") is expected and counted apart. A result line
// that names what its run made or sent (common/journal.h) names it in form,
// and it names every administrator the run's requests carried, as sent.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace cuxjournal {

struct VerifyCounts {
    std::uint64_t lines = 0;
    std::uint64_t runs = 0;
    std::uint64_t requests = 0;
    std::uint64_t answers = 0;
    std::uint64_t rejected = 0;     // answers received whose recorded verdict is an error
    std::uint64_t chainEnds = 0;    // of which a listing's expected end of a chain, not counted
                                    // in rejected
    std::uint64_t notReceived = 0;  // answer lines that record that nothing came back
    std::uint64_t unanswered = 0;   // requests with no answer line
    std::uint64_t signedCommands = 0;
    std::uint64_t signatures = 0;
    std::uint64_t moduleKeys = 0;  // (serial number, key) pairs established by listings
};

struct VerifyResult {
    bool ok = false;
    // The seq of the first line that fails (the one it should have had, for a
    // line that does not parse), or of the last line when the head differs.
    std::uint64_t seq = 0;
    std::string reason;
    VerifyCounts counts;
    std::string head;  // digest of the last line, hexadecimal; empty for an empty journal
    // With a head given: the seq of the line whose digest it is, and how many
    // lines the journal was extended by after it (0: it is the last line's).
    std::uint64_t headSeq = 0;
    std::uint64_t extendedBy = 0;
};

// `head`, when given, is the digest of a line the journal must hold (64
// hexadecimal digits, either case, blanks allowed between them), normally the
// last line's as read out at the end of a ceremony: a journal cut off before
// that line, or another journal, fails then. A journal extended after the head
// was read out (a later run appended to it) holds, and says by how many lines.
VerifyResult VerifyJournal(std::istream& in, const std::optional<std::string>& head = {});

// The digest as given on the command line, without blanks and in lower case;
// none when it is not 64 hexadecimal digits.
std::optional<std::string> NormalizeHead(std::string_view text);
// Whether `text` is hexadecimal digits and blanks only: a piece of a head typed
// in groups.
bool IsHexGroup(std::string_view text);

}  // namespace cuxjournal
