#include "qx40cmds/adminExchange.h"

#include "qx40cmds/queryExchange.h"
#include "sdk/counters.h"
#include "sdk/screentext.h"

namespace qx40cmds {

namespace {

std::string unitName(const common::DomainEntry& de) {
    // Units get their numbers from the listing; while it runs they have none.
    if (de.Domain_num > 0) return "crypto unit " + std::to_string(de.Domain_num);
    return "the crypto unit at " + de.Location;
}

// The display command that shows what a command changes.
std::string displayCommandFor(const sdk::Bytes& cmdID) {
    if (cmdID == IdBytes(XCP_ADM_DOM_ADMIN_LOGIN) || cmdID == IdBytes(XCP_ADM_DOM_ADMIN_LOGOUT) ||
        cmdID == IdBytes(XCP_ADM_DOM_ZEROIZE)) {
        return "nubira cux cryptounit-admins";
    }
    if (cmdID == IdBytes(XCP_ADM_DOM_SET_ATTR)) return "nubira cux cryptounit-thrhlds";
    if (cmdID == IdBytes(XCP_ADM_DOM_CONTROLPOINT_ADD)) return "nubira cux cryptounit-compare";
    // Any command not listed above ends up here, so a new one that changes something else needs
    // its own branch.
    return "nubira cux cryptounit-mk";
}

}  // namespace

sdk::Result<Expect> ExpectAnswerFrom(const common::DomainEntry& de, std::string_view htpRequest) {
    auto expect = ExpectAnswerTo(htpRequest);
    if (!expect) return expect.error();
    expect->unit = unitName(de);
    // Without a recorded serial number the expectation keeps what ExpectAnswerTo put there.
    if (!de.Serial_num.empty()) expect->serial = de.Serial_num;
    return expect;
}

namespace {

sdk::Status verdictOf(const sdk::Result<AdminRspBlk>& block) {
    if (block) return {};
    return block.error();
}

// The unit an answer's counter belongs to: its module's serial number and its
// domain index, both known and both checked by the answer check. The device
// certificate is about the module, and while listing the serial is not known
// yet (nor is the module's key trusted), so neither counts.
bool countsForUnit(const Expect& expect) {
    return expect.serial && expect.domainIndex;
}

sdk::Status holdToFloor(const sdk::CommandRun& run, Expect& expect) {
    sdk::CounterMemory* counters = run.counters;
    if (counters == nullptr || !countsForUnit(expect)) return {};
    auto floor = counters->Highest(*expect.serial, *expect.domainIndex);
    if (!floor) return floor.error();
    expect.counterFloor = std::move(*floor);
    return {};
}

// A command's answer is kept at once: the unit has moved on whatever this run
// does next. What queries show is kept when the run ends.
sdk::Status remember(const sdk::CommandRun& run, const Expect& expect, const AdminRspBlk& block) {
    sdk::CounterMemory* counters = run.counters;
    if (counters == nullptr || !countsForUnit(expect)) return {};
    sdk::Status st = counters->Saw(*expect.serial, *expect.domainIndex, block.TransactionCounter,
                                   expect.command.has_value());
    if (st) return {};
    // The unit carried the command out; only this workstation's memory of it
    // is lost, which the user must hear of before anything else is done.
    return sdk::Error(st.error().text(), sdk::ErrorKind::Stop);
}

sdk::Result<AdminRspBlk> exchange(const sdk::CommandRun& run, const common::DomainEntry& de,
                                  const std::string& htpRequest, ModuleSignature signature,
                                  const std::vector<KeyPartLabel>* parts) {
    auto expect = ExpectAnswerFrom(de, htpRequest);
    if (!expect) return expect.error();
    if (sdk::Status st = holdToFloor(run, *expect); !st) return st.error();
    sdk::RunJournal* journal = run.journal;
    auto mark = parts ? JournalImportRequest(journal, de, htpRequest, *parts)
                      : JournalRequest(journal, de, htpRequest);
    if (!mark) return mark.error();
    Delivery delivery;
    if (expect->command) {
        // A second copy would find the counter moved on and be refused, which
        // would hide that the first one took effect.
        delivery.atMostOnce = true;
        delivery.hintIfLost =
            "The crypto unit may have carried out the command before the connection was lost.  "
            "Use '" +
            sdk::CommandColor(displayCommandFor(expect->command->CmdID)) + "' to see its state.";
    }
    auto rsp = ExchangeHTP(run.host, de, htpRequest, delivery);
    if (!rsp) {
        if (sdk::Status st = JournalAnswer(journal, *mark, de, std::nullopt, rsp.error()); !st) {
            return st.error();
        }
        return rsp.error();
    }
    auto block = run.moduleKeys
                     ? buildAdminRspBlk(*rsp, *run.moduleKeys, de.Public_key, *expect, signature)
                     : buildAdminRspBlk(*rsp, de.Public_key, *expect, signature);
    if (sdk::Status st = JournalAnswer(journal, *mark, de, *rsp, verdictOf(block), signature,
                                       expect->counterFloor);
        !st) {
        return st.error();
    }
    if (!block) return block;
    if (sdk::Status st = remember(run, *expect, *block); !st) return st.error();
    return block;
}

}  // namespace

sdk::Result<AdminRspBlk> ExchangeAdmin(const sdk::CommandRun& run, const common::DomainEntry& de,
                                       const std::string& htpRequest, ModuleSignature signature) {
    return exchange(run, de, htpRequest, signature, nullptr);
}

sdk::Result<AdminRspBlk> ExchangeImport(const sdk::CommandRun& run, const common::DomainEntry& de,
                                        const std::string& htpRequest,
                                        const std::vector<KeyPartLabel>& parts) {
    return exchange(run, de, htpRequest, ModuleSignature::Verify, &parts);
}

}  // namespace qx40cmds
