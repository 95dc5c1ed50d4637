// Failures that a crypto module reports carry its return and reason codes besides
// the text, so that callers can react to particular codes (256 on adding an
// administrator means it is installed already). A caller acts only on codes
// that are vouched for (VouchedVerbError): those of a block whose module
// signature verified and that is bound to the request. A short refusal has
// no signature, so the service can write one with any code; its codes are
// shown, and it is a failure like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/result.h"

namespace qx40cmds {

class VerbError {
  public:
    virtual ~VerbError() = default;
    virtual std::string Error() const = 0;
    // -1 when the module gave no reason code.
    virtual std::int64_t ReasonCode() const = 0;
    virtual std::int64_t ReturnCode() const = 0;
};

struct VerbErrorStruct final : VerbError {
    std::string errorString;
    std::int64_t returnCode = 0;
    std::int64_t reasonCode = 0;
    bool vouched = false;

    VerbErrorStruct(std::string text, std::int64_t ret, std::int64_t reason,
                    bool vouchedFor = false)
        : errorString(std::move(text)), returnCode(ret), reasonCode(reason), vouched(vouchedFor) {}
    std::string Error() const override { return errorString; }
    std::int64_t ReasonCode() const override { return reasonCode; }
    std::int64_t ReturnCode() const override { return returnCode; }
};

enum class CodesVouched { No, Yes };

// An ordinary error value that also carries the two codes.
sdk::Error NewVerbError(std::string text, std::int64_t returnCode, std::int64_t reasonCode,
                        CodesVouched vouched = CodesVouched::No);

// The codes of an error made by NewVerbError, vouched for or not, to show
// them; nothing for a plain error.
std::optional<VerbErrorStruct> AsVerbError(const sdk::Error& err);
// The codes a caller may act on: only those vouched for; nothing otherwise.
std::optional<VerbErrorStruct> VouchedVerbError(const sdk::Error& err);

}  // namespace qx40cmds
