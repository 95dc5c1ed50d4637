// Texts for the numeric failures reported by the service (status record of an
// HTP response) and by the crypto modules (error type 3).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qx40cmds {

// Never empty: a code without a row gives a text naming the three codes.
std::string GetErrorMsg(std::string_view errorType, std::string_view returnCode,
                        std::string_view reasonCode);

// The module's codes in decimal, the reason code possibly empty; empty when no
// row matches either the exact codes or the return code alone.
std::string GetQX40ErrorMsg(std::string_view returnCode, std::string_view reasonCode);

// Key ("type-return-reason", or "type-return--" for any reason) and message, in
// table order. Built on first use and never changed afterwards.
using MsgEntry = std::pair<std::string_view, std::string_view>;
std::span<const MsgEntry> msgMap();

}  // namespace qx40cmds
