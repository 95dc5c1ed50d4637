/*
 * Collects verification patterns that a new master key register must not report after key parts
 * were combined, and checks a unit's reported pattern against them. ForbiddenPatterns starts with
 * the all-zero key, then adds the parts just used and the other part files listed on the
 * workstation. CheckHoldsCombination takes that list and names the source of the pattern it
 * matches.
 */
#include "cuxfuncs/steps/keycombination.h"

#include <algorithm>

#include "common/fingerprints.h"
#include "common/keyfiles.h"

namespace cuxfuncs {

namespace {

void addPartFile(std::vector<ForbiddenPattern>& out, const std::string& fileName) {
    auto fields = common::ReadKeyFileFields(fileName);
    // A file that cannot be read or is not a valid part is skipped without an error. This test
    // must precede at("vp"), which throws when the member is absent.
    if (!fields || !common::IsValidMkPartFile(*fields)) return;
    auto vp = sdk::HexDecode(fields->at("vp"));
    if (!vp) return;
    // The first entry with a pattern keeps its description, so a used part that turns up again in
    // the listing adds nothing.
    const bool known =
        std::any_of(out.begin(), out.end(), [&](const ForbiddenPattern& f) { return f.vp == *vp; });
    if (!known) out.push_back({std::move(*vp), "the key part of " + fileName + " alone"});
}

std::string unitName(const common::DomainEntry& unit) {
    return "Crypto unit " + std::to_string(unit.Domain_num);
}

}  // namespace

sdk::Result<std::vector<ForbiddenPattern>> ForbiddenPatterns(
    const std::vector<common::KeyPartFile>& used) {
    // Any number of copies of one part cancel out pairwise, so a repeat can
    // leave the register empty of every part: the all-zero key.
    std::vector<ForbiddenPattern> out = {
        {common::Calc_vp(sdk::Bytes(common::kMkPartBytes, 0x00)), "the all-zero key"}};
    for (const common::KeyPartFile& part : used) addPartFile(out, part.fileName);
    // Failing to list the files is an error, unlike a single bad file, because the set of patterns
    // would then be incomplete.
    auto listed = common::ListMkPartFiles();
    if (!listed) return listed.error();
    for (const std::string& name : *listed) addPartFile(out, name);
    return out;
}

sdk::Status CheckHoldsCombination(const common::DomainEntry& unit, sdk::ByteView vp,
                                  const std::vector<ForbiddenPattern>& forbidden,
                                  std::vector<std::string> hint) {
    for (const ForbiddenPattern& f : forbidden) {
        // The form with both end iterators compares lengths too, so a shorter or longer pattern
        // counts as different and nothing is read past the end.
        if (!std::equal(vp.begin(), vp.end(), f.vp.begin(), f.vp.end())) continue;
        return sdk::Error(unitName(unit) +
                          " does not hold the combination of the parts sent: its new master key "
                          "register reports the verification pattern of " +
                          f.of + ".")
            .WithHints(std::move(hint));
    }
    // Success means that no forbidden pattern matched. The pattern expected of the full
    // combination is not worked out here.
    return {};
}

}  // namespace cuxfuncs
