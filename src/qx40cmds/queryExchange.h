// The exchange every query and command shares: a request text posted to one
// crypto unit through the service, and the response text that comes back.
#pragma once

#include <cstdint>
#include <string>

#include "common/domains.h"
#include "sdk/context.h"
#include "sdk/result.h"

namespace qx40cmds {

// The two indices of the request text, from the unit's stored location. A
// damaged location is a plain error here: the commands check every location
// they will query before the first query goes out, and stop there.
struct UnitIndices {
    int cryptoModuleIndex = 0;
    std::uint32_t domainIndex = 0;
};
// Strict: as the commands read a stored location (ReadCryptoModuleIndex and
// ReadDomainIndex). Lenient: as the register and administrator displays have
// always read it (ParseLocation: blanks around the pieces and missing brackets
// accepted). Each keeps its own texts.
enum class LocationReading { Strict, Lenient };
[[nodiscard]] sdk::Result<UnitIndices> IndicesOf(const common::DomainEntry& de,
                                                 LocationReading reading = LocationReading::Strict);

// How a request goes out: a query may be sent again by the transport when
// its connection is lost; a command goes out at most once, and a failure
// after it went out carries `hintIfLost` as its hint line.
struct Delivery {
    bool atMostOnce = false;
    std::string hintIfLost;
};

// Posts `htpRequest` to the unit and returns the HTP response text; errors of
// building or sending the request come back unchanged. Every request text
// to a unit goes out here: administrative ones through ExchangeAdmin
// (adminExchange.h), which checks their answers; the module information query,
// whose answer is not an administrative one, directly.
[[nodiscard]] sdk::Result<std::string> ExchangeHTP(sdk::PluginContext& ctx,
                                                   const common::DomainEntry& de,
                                                   const std::string& htpRequest,
                                                   const Delivery& delivery = {});

}  // namespace qx40cmds
