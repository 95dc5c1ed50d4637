// cryptounit-compare: everything the group commands depend on, for all selected
// crypto units side by side, each compared with the first selected unit.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/byteslices.h"
#include "cuxfuncs/handlers.h"
#include "cuxfuncs/steps/precheck.h"
#include "cuxfuncs/steps/thresholds.h"
#include "cuxfuncs/steps/unitqueries.h"
#include "cuxfuncs/steps/unittables.h"
#include "qx40cmds/queryDomainAdmins.h"
#include "qx40cmds/queryDomainControlPoints.h"
#include "qx40cmds/queryDomainInfo.h"
#include "sdk/bytes.h"

namespace cuxfuncs {

namespace {

// Only this many bytes of an identifier are shown; enough to tell them apart.
constexpr std::size_t kShownSKIBytes = 15;
constexpr std::size_t kVPHalf = 16;

bool sameBytes(const sdk::Bytes& a, const sdk::Bytes& b) {
    return common::ByteSlicesAreEqual(a, b);
}

// Equal as sets: the order in which the units list their administrators does
// not matter.
bool sameAdminSKIs(const std::vector<sdk::Bytes>& s1, const std::vector<sdk::Bytes>& s2) {
    if (s1.size() != s2.size()) return false;
    for (const sdk::Bytes& ski : s1) {
        const bool found = std::any_of(
            s2.begin(), s2.end(), [&](const sdk::Bytes& other) { return sameBytes(ski, other); });
        if (!found) return false;
    }
    return true;
}

std::string shortSKI(const sdk::Bytes& ski) {
    const std::size_t n = std::min(ski.size(), kShownSKIBytes);
    return sdk::HexLower(sdk::ByteView(ski.data(), n)) + "...";
}

sdk::Result<std::vector<std::string>> adminNames(const sdk::CommandRun& run,
                                                 const common::DomainEntry& domain,
                                                 const std::vector<sdk::Bytes>& skis) {
    std::vector<std::string> names;
    for (const sdk::Bytes& ski : skis) {
        auto name = qx40cmds::QueryDomainAdminName(run, domain, ski);
        if (!name) return name.error();
        names.push_back(*name);
    }
    return names;
}

// name, index into the unit's list of identifiers
using AdminRows = std::vector<std::pair<std::string, std::size_t>>;

// The administrator rows of one unit, by name; when two administrators share a
// name, sorting would make their identifiers ambiguous, so the rows then keep
// the unit's own order, with the names as asked for a second time.
sdk::Result<AdminRows> adminRows(const sdk::CommandRun& run, const common::DomainEntry& domain,
                                 const std::vector<sdk::Bytes>& skis) {
    AdminRows rows;
    if (skis.empty()) return rows;
    auto names = adminNames(run, domain, skis);
    if (!names) return names.error();
    for (std::size_t i = 0; i < names->size(); ++i) rows.emplace_back((*names)[i], i);
    std::sort(rows.begin(), rows.end());
    const bool namesDiffer =
        std::adjacent_find(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        }) == rows.end();
    if (!namesDiffer) {
        auto again = adminNames(run, domain, skis);
        if (!again) return again.error();
        rows.clear();
        for (std::size_t i = 0; i < again->size(); ++i) rows.emplace_back((*again)[i], i);
    }
    return rows;
}

// What the administrators section learns from one unit. The unit's heading is
// shown as soon as its list is read, before any name is asked for, so a failure
// keeps which side of that point it came from: the output after a failure is
// the same whether the units were asked one at a time or side by side.
struct UnitAdmins {
    UnitAdmins(sdk::Error listFailed) : rows(std::move(listFailed)) {}
    UnitAdmins(std::vector<sdk::Bytes> listed, sdk::Result<AdminRows> named)
        : skis(std::move(listed)), rows(std::move(named)) {}

    explicit operator bool() const { return rows.ok(); }
    const sdk::Error& error() const { return rows.error(); }

    std::optional<std::vector<sdk::Bytes>> skis;  // absent when the list was not read
    sdk::Result<AdminRows> rows;
};

UnitAdmins queryUnitAdmins(const sdk::CommandRun& run, const common::DomainEntry& domain) {
    auto skis = qx40cmds::QueryDomainAdmins(run, domain);
    if (!skis) return skis.error();
    auto rows = adminRows(run, domain, *skis);
    return {std::move(*skis), std::move(rows)};
}

void displayDomainAdmins(InstanceTables& t1, const std::vector<sdk::Bytes>& skis,
                         const AdminRows& rows, const common::DomainEntry& domain) {
    const std::string unitNum = std::to_string(domain.Domain_num);
    if (skis.empty()) {
        t1.Add({unitNum, "No administrators", ""});
        return;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        t1.Add({r == 0 ? unitNum : "", rows[r].first, shortSKI(skis[rows[r].second])});
    }
}

std::string vpHalf(const sdk::Bytes& vp, std::size_t from) {
    if (vp.size() <= from) return "";
    const std::size_t n = std::min(kVPHalf, vp.size() - from);
    return sdk::HexLower(sdk::ByteView(vp.data() + from, n));
}

struct Register {
    std::uint32_t status = 0;
    const sdk::Bytes* vp = nullptr;
};

// One register section; true when a unit differs from the first.
bool showRegister(sdk::UI& ui, const std::string& title,
                  const std::vector<common::DomainEntry>& units,
                  const std::vector<qx40cmds::DomainInfoRspInfo>& infos,
                  Register (*pick)(const qx40cmds::DomainInfoRspInfo&)) {
    ui.Say("");
    ui.Say(title);
    InstanceTables tables(ui, {"CRYPTO UNIT NUM", "STATUS", "VERIFICATION PATTERN"});
    const Register first = pick(infos.front());
    bool differs = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Register reg = pick(infos[i]);
        if (reg.status != first.status || !sameBytes(*reg.vp, *first.vp)) differs = true;
        tables.Unit(units[i].Crypto_instance_id);
        tables.Add({std::to_string(units[i].Domain_num), convertMKStatusToString(reg.status),
                    vpHalf(*reg.vp, 0)});
        tables.Add({"", "", vpHalf(*reg.vp, kVPHalf)});
    }
    tables.Finish();
    ui.Say("");
    return differs;
}

Register newRegister(const qx40cmds::DomainInfoRspInfo& info) {
    return {info.NewMKStatus, &info.NewMKVP};
}
Register currentRegister(const qx40cmds::DomainInfoRspInfo& info) {
    return {info.CurrentMKStatus, &info.CurrentMKVP};
}

sdk::Result<bool> compareThresholds(sdk::UI& ui, const sdk::CommandRun& run,
                                    const std::vector<common::DomainEntry>& units) {
    auto attrs = readAndDisplayThresholds(ui, run, units);
    if (!attrs) return attrs.error();
    const qx40cmds::DomainAttributes& first = attrs->front();
    return std::any_of(attrs->begin(), attrs->end(), [&](const qx40cmds::DomainAttributes& a) {
        return a.SignatureThreshold != first.SignatureThreshold ||
               a.RevocationSignatureThreshold != first.RevocationSignatureThreshold;
    });
}

sdk::Result<bool> compareAdmins(sdk::UI& ui, const sdk::CommandRun& run,
                                const std::vector<common::DomainEntry>& units) {
    ui.Say("");
    ui.Say("CRYPTO UNIT ADMINISTRATORS");
    InstanceTables tables(ui, {"CRYPTO UNIT NUM", "ADMIN NAME", "SUBJECT KEY IDENTIFIER"});
    std::vector<sdk::Bytes> firstSKIs;
    bool differs = false;
    // Each unit's rows as soon as it and every unit before it have answered.
    std::optional<sdk::Error> failure;
    QueryUnits(
        run, units, [&run](const common::DomainEntry& de) { return queryUnitAdmins(run, de); },
        [&](std::size_t i, const UnitAdmins& admins) {
            if (!admins.skis) {
                failure = admins.error();
                return;
            }
            if (i == 0) {
                firstSKIs = *admins.skis;
            } else if (!sameAdminSKIs(firstSKIs, *admins.skis)) {
                differs = true;
            }
            tables.Unit(units[i].Crypto_instance_id);
            if (!admins.rows) {
                failure = admins.rows.error();
                return;
            }
            displayDomainAdmins(tables, *admins.skis, *admins.rows, units[i]);
        });
    if (failure) return *failure;
    tables.Finish();
    ui.Say("");
    return differs;
}

sdk::Result<bool> compareRegisters(sdk::UI& ui, const sdk::CommandRun& run,
                                   const std::vector<common::DomainEntry>& units) {
    std::vector<qx40cmds::DomainInfoRspInfo> infos;
    auto answers = QueryUnits(run, units, [&run](const common::DomainEntry& de) {
        return qx40cmds::QueryDomainInfo(run, de);
    });
    for (auto& info : answers) {
        if (!info) return info.error();
        infos.push_back(std::move(*info));
    }
    const bool newDiffers = showRegister(ui, "NEW MASTER KEY REGISTER", units, infos, newRegister);
    const bool currentDiffers =
        showRegister(ui, "CURRENT MASTER KEY REGISTER", units, infos, currentRegister);
    return newDiffers || currentDiffers;
}

sdk::Result<bool> compareControlPoints(sdk::UI& ui, const sdk::CommandRun& run,
                                       const std::vector<common::DomainEntry>& units) {
    ui.Say("");
    ui.Say("CONTROL POINTS");
    InstanceTables tables(ui, {"CRYPTO UNIT NUM", "XCP_CPB_BTC"});
    bool firstSet = false;
    bool differs = false;
    // Each unit's row as soon as it and every unit before it have answered.
    std::optional<sdk::Error> failure;
    QueryUnits(
        run, units,
        [&run](const common::DomainEntry& de) {
            return qx40cmds::QueryDomainControlPoints(run, de);
        },
        [&](std::size_t i, const auto& cps) {
            if (!cps) {
                failure = cps.error();
                return;
            }
            const bool set = qx40cmds::ControlPointIsSet(*cps, qx40cmds::XCP_CPB_BTC);
            if (i == 0) {
                firstSet = set;
            } else if (set != firstSet) {
                differs = true;
            }
            tables.Unit(units[i].Crypto_instance_id);
            tables.Add({std::to_string(units[i].Domain_num), set ? "Set" : "Not Set"});
        });
    if (failure) return *failure;
    tables.Finish();
    ui.Say("");
    return differs;
}

}  // namespace

sdk::Result<Done> Dcompare(const sdk::CommandRun& run, sdk::UI& ui,
                           sdk::PasswordSource& /*secrets*/, const Args& /*args*/) {
    auto units = OpenSelectedUnits(run);
    if (!units) return units.error();

    bool differs = false;
    for (auto section :
         {compareThresholds, compareAdmins, compareRegisters, compareControlPoints}) {
        auto sectionDiffers = section(ui, run, *units);
        if (!sectionDiffers) return sectionDiffers.error();
        differs = differs || *sectionDiffers;
    }

    if (differs) return Done::Warned("==> WARNING: Crypto units are configured differently. <==");
    if (units->size() == 1) return Done::Said("==> Only one crypto unit is selected. <==");
    return Done::Said("==> All crypto units are configured the same. <==");
}

}  // namespace cuxfuncs
