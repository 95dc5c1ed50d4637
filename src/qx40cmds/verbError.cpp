/*
 * Carries a module's return and reason codes inside sdk::Error and takes them out again, with
 * VouchedVerbError narrowing what AsVerbError finds to codes marked as vouched for.
 */
#include "qx40cmds/verbError.h"

namespace qx40cmds {

// sdk::Error keeps the codes unsigned; the two's-complement round trip keeps -1
// (no reason code) intact.
sdk::Error NewVerbError(std::string text, std::int64_t returnCode, std::int64_t reasonCode,
                        CodesVouched vouched) {
    // As unsigned, -1 is stored as 2^64 - 1, and AsVerbError's cast turns it back into -1.
    return sdk::Error(std::move(text), sdk::VerbCodes{static_cast<std::uint64_t>(returnCode),
                                                      static_cast<std::uint64_t>(reasonCode),
                                                      vouched == CodesVouched::Yes});
}

std::optional<VerbErrorStruct> AsVerbError(const sdk::Error& err) {
    if (!err.codes()) return std::nullopt;
    return VerbErrorStruct(err.text(), static_cast<std::int64_t>(err.codes()->returnCode),
                           static_cast<std::int64_t>(err.codes()->reasonCode),
                           err.codes()->vouched);
}

std::optional<VerbErrorStruct> VouchedVerbError(const sdk::Error& err) {
    auto verb = AsVerbError(err);
    // Plain errors and unvouched codes give the same empty result, so callers cannot tell them
    // apart here.
    if (!verb || !verb->vouched) return std::nullopt;
    return verb;
}

}  // namespace qx40cmds
