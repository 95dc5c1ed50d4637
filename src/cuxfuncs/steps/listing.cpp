#include "cuxfuncs/steps/listing.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/cryptomodules.h"
#include "common/endpoint.h"
#include "common/httpRequests.h"
#include "common/journal.h"
#include "common/location.h"
#include "common/workstation.h"
#include "cuxfuncs/steps/domaintable.h"
#include "cuxfuncs/steps/prompts.h"
#include "cuxfuncs/steps/report.h"
#include "qx40cmds/adminRsp.h"
#include "qx40cmds/moduleChain.h"
#include "qx40cmds/queryDeviceCertificate.h"
#include "qx40cmds/queryDomainAttributes.h"
#include "sdk/bytes.h"
#include "sdk/parallel.h"
#include "sdk/screentext.h"

namespace cuxfuncs {

namespace {

struct Unit {
    std::string instance;
    std::string hsmId;
    std::string location;
    std::string serviceSerial;
    std::string partial;
};

// What the listing learns once per crypto module, through its first crypto unit.
struct Module {
    sdk::Bytes certificate;
    std::string keyHex;
    std::string actualSerial;
};

common::DomainEntry entryFor(const Unit& u, std::string serial, std::string key) {
    common::DomainEntry de;
    de.Hsm_id = u.hsmId;
    de.Crypto_instance_id = u.instance;
    de.Location = u.location;
    de.Serial_num = std::move(serial);
    de.Public_key = std::move(key);
    return de;
}

// Ok when the chain is good; a decoding failure is the error, a chain that does
// not verify is the value (its text), since only the former ends the listing.
sdk::Result<sdk::Status> verifyChain(const sdk::CommandRun& run, const common::DomainEntry& de,
                                     sdk::ByteView cert) {
    const qx40cmds::DeviceCertificateFetcher fetch = [&run, &de](std::uint32_t i) {
        return qx40cmds::QueryDeviceCertificate(run, de, i);
    };
    return qx40cmds::VerifyModuleChain(fetch, cert);
}

// Step 4: the files of the previous listing; one that does not exist yet counts
// as empty. One that cannot be read fails the listing: passed over, it would
// lose every selection (DOMAINS) or every module not listed now
// (CRYPTOMODULES) when the listing writes the files again.
sdk::Status readPrevious(std::map<std::string, bool>& selections,
                         std::map<std::string, std::string>& verified) {
    auto stored = ReadDomains();
    if (!stored) return stored.error();
    if (!stored->found && !stored->missing) {
        return sdk::Error("Error reading DOMAINS file.").WithHints({stored->readProblem});
    }
    for (const common::DomainEntry& e : stored->entries) selections[e.Hsm_id] = e.Selected;
    auto text = common::ReadCryptoModulesFile();
    if (!text && text.error().kind() != sdk::ErrorKind::NotFound) {
        return sdk::Error("Error reading CRYPTOMODULES file.").WithHints({text.error().text()});
    }
    if (text) {
        auto entries = common::DecodeCryptoModules(*text);
        if (!entries) {
            return sdk::Error("Error unmarshaling CRYPTOMODULES file.")
                .WithHints({entries.error().text()});
        }
        const qx40cmds::ModuleKeyCheck check;
        for (const common::CryptoModuleEntry& e : *entries) {
            // A key that cannot be one turns off nothing: the file is damaged.
            if (sdk::Status st = check(e.Public_key); !st) {
                return sdk::Error("Error unmarshaling CRYPTOMODULES file.")
                    .WithHints({"The public key of crypto module " +
                                sdk::WithoutControlCharacters(e.Serial_num) +
                                " is not a valid P-521 point."});
            }
            verified[e.Serial_num] = e.Public_key;
        }
    }
    return {};
}

// Step 5: one request for the instances, one per instance for its units.
sdk::Result<std::vector<Unit>> listUnits(const sdk::CommandRun& run, sdk::UI& ui) {
    auto request = common::CreateQueryCryptoInstancesRequest(run.host);
    if (!request) return request.error();
    auto instances = common::SubmitQueryCryptoInstancesRequest(*request);
    if (!instances) return instances.error();
    std::vector<Unit> units;
    for (const std::string& instance : *instances) {
        auto unitsRequest = common::CreateQueryDomainsHttpRequest(run.host, instance);
        if (!unitsRequest) return unitsRequest.error();
        auto lists = common::SubmitQueryDomainsRequest(*unitsRequest);
        if (!lists) return lists.error();
        if (lists->hsmIds.empty()) {
            ui.Warn("\nWARNING: no crypto units were found for service instance " + instance +
                    ".\nThe instance may still be provisioning.");
        }
        for (std::size_t i = 0; i < lists->hsmIds.size(); ++i) {
            auto partial = common::GetPartialLocation(lists->locations[i]);
            if (!partial) return partial.error();
            units.push_back({instance, lists->hsmIds[i], lists->locations[i],
                             lists->serialNumbers[i], std::move(*partial)});
        }
    }
    return units;
}

// A damaged location of a unit about to be queried stops the listing, as its
// reading would, before any of these queries starts.
sdk::Status requireLocations(const std::vector<const Unit*>& units) {
    for (const Unit* u : units) {
        if (sdk::Status st = common::CheckLocation(u->location); !st) return st;
    }
    return {};
}

// Runs the read-only queries job(0) .. job(n-1) side by side (at most
// sdk::MaxParallel() at once) and returns their results in order, up to the
// first failure, as a one-at-a-time run would have them. ready(i, result) gets
// each of them on this thread, in the same order, as soon as it and every
// earlier one are in. A job only queries: it never prints or asks.
//
// What the queries share is safe from several threads: the host configuration
// is read before the threads start (the context then only hands out copies),
// the message table and the translations are built once under the guard of a
// function-local static, each thread has its own OpenSSL error queue, and each
// request takes a libcurl handle of its own from the pool.
template <class T, class Job, class Ready>
std::vector<sdk::Result<T>> queryInOrder(const sdk::CommandRun& run, std::size_t n, Job job,
                                         Ready ready) {
    (void)run.host.IAMToken();
    (void)common::mapAPIEndpoint(run.host);
    return sdk::RunInOrder(
        n, sdk::MaxParallel(),
        [&job](std::size_t i) -> sdk::Result<T> {
            try {
                return job(i);
            } catch (const std::exception& e) {
                return sdk::Error(std::string("unexpected error: ") + e.what());
            }
        },
        [](const sdk::Result<T>& r) { return !r; }, std::move(ready));
}

template <class T, class Job>
std::vector<sdk::Result<T>> queryInOrder(const sdk::CommandRun& run, std::size_t n, Job job) {
    return queryInOrder<T>(run, n, std::move(job), [](std::size_t, const sdk::Result<T>&) {});
}

// Two requests per crypto module, through its first crypto unit.
sdk::Result<Module> learnModule(const sdk::CommandRun& run, const Unit& u) {
    Module m;
    // The key is what this first request learns: the answer is taken unsigned,
    // and the certificate's chain is verified before the key is trusted.
    auto cert = qx40cmds::QueryDeviceCertificate(run, entryFor(u, "", ""), 0,
                                                 qx40cmds::ModuleSignature::NotChecked);
    if (!cert) return cert.error();
    m.certificate = std::move(*cert);
    auto key = qx40cmds::ModuleCertificateKey(m.certificate);
    if (!key) return key.error();
    m.keyHex = std::move(*key);
    // The journal learns the key before the first answer checked with it. What
    // follows it here is read-only queries, so it reaches the disk with the
    // next synced line, as their lines do: a flush per module would hold up
    // every listing thread behind the journal's lock.
    if (sdk::RunJournal* journal = run.journal;
        journal && journal->FirstMention("module " + u.partial)) {
        auto seq =
            journal->Append(common::ModuleKeyEntry(u.partial, m.keyHex), sdk::JournalSync::Later);
        if (!seq) return seq.error();
    }
    auto attrs = qx40cmds::QueryDomainAttributes(run, entryFor(u, "", m.keyHex));
    if (!attrs) return attrs.error();
    auto serial = attrs->Block.GetSerialNumber();
    if (!serial) return serial.error();
    m.actualSerial = std::move(*serial);
    return m;
}

// Step 6: two requests per crypto module, whatever the number of its units.
sdk::Result<std::map<std::string, Module>> learnModules(const sdk::CommandRun& run,
                                                        const std::vector<Unit>& units) {
    std::vector<const Unit*> firsts;  // the first unit of each module, in listing order
    std::set<std::string> seen;
    for (const Unit& u : units) {
        if (seen.insert(u.partial).second) firsts.push_back(&u);
    }
    if (sdk::Status st = requireLocations(firsts); !st) return st.error();
    auto learned = queryInOrder<Module>(
        run, firsts.size(), [&](std::size_t i) { return learnModule(run, *firsts[i]); });
    std::map<std::string, Module> modules;
    for (std::size_t i = 0; i < learned.size(); ++i) {
        if (!learned[i]) return learned[i].error();
        modules.emplace(firsts[i]->partial, std::move(*learned[i]));
    }
    return modules;
}

// Step 7. The wait cannot be skipped: the user must see the block, and an
// input that cannot be read stops the listing.
sdk::Status showMismatch(sdk::UI& ui, const Unit& u, const Module& m) {
    ui.Warn("The actual and expected serial number for a crypto module do not match.");
    ui.Warn("You are not allowed to use this crypto module.");
    ui.Say("Contact Nubira Support for assistance.");
    ui.Say("Actual serial number:   " + m.actualSerial);
    ui.Say("Expected serial number: " + u.serviceSerial);
    ui.Say("Service instance: " + sdk::EntityNameColor(u.instance));
    ui.Say("HSM ID: " + sdk::EntityNameColor(u.hsmId));
    ui.Say("Location: " + u.location);
    ui.Say("");
    if (auto ignored = Ask(ui, "Press enter to continue...\n"); !ignored) {
        return sdk::Error(ignored.error().text(), sdk::ErrorKind::Stop);
    }
    return {};
}

// With a ceremony journal, the cache vouches for no module: cux-journal
// trusts a module key only when the journal itself holds the chain the key
// was learnt from, so every module's chain is walked (and journaled) again.
// Without one, a module whose serial number the cache holds with this key is
// not verified again.
bool cacheVouches(const sdk::CommandRun& run, const std::map<std::string, std::string>& verified,
                  const std::string& serial, const std::string& keyHex) {
    if (run.journal != nullptr) return false;
    const auto known = verified.find(serial);
    return known != verified.end() && known->second == keyHex;
}

// A domain is its module's serial number and its index, whatever instance and
// location the service gives it: the module's signed answers are what say
// which module a location leads to. Two units that name one domain are one
// unit listed twice, and a command sent to "either" would land in the same
// domain, so neither is listed. A location whose index cannot be read is left
// to the commands, which refuse it.
void leaveOutAliases(sdk::UI& ui, const std::vector<Unit>& units,
                     const std::map<std::string, Module>& modules, std::vector<bool>& listable) {
    std::map<std::pair<std::string, std::int64_t>, std::vector<std::size_t>> byDomain;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!listable[i]) continue;
        auto domain = common::ReadDomainIndex(units[i].location);
        if (!domain) continue;
        byDomain[{modules.at(units[i].partial).actualSerial, *domain}].push_back(i);
    }
    for (const auto& [domain, named] : byDomain) {
        if (named.size() < 2) continue;
        std::string as;
        for (std::size_t k = 0; k < named.size(); ++k) {
            const Unit& u = units[named[k]];
            if (k > 0) as += k + 1 == named.size() ? " and " : ", ";
            as += "as HSM ID " + u.hsmId + " of service instance " + u.instance + " (location " +
                  u.location + ")";
            listable[named[k]] = false;
        }
        ui.Warn("WARNING: The service lists domain " + std::to_string(domain.second) +
                " of the crypto module with serial number " + domain.first + " more than once, " +
                as + (named.size() == 2 ? ", so neither is listed." : ", so none is listed."));
        ui.Say("Contact Nubira Support for assistance.");
        ui.Say("");
    }
}

// The chains a listing walks, and how each walk ended.
struct ChainWalks {
    std::vector<std::size_t> walks;       // the units the chains are fetched through
    std::map<std::string, bool> handled;  // serial number -> chain verified
    bool rewrite = false;                 // CRYPTOMODULES changes
};

// Step 8, which chains to walk. That follows from the cache alone, never from how an
// earlier walk ended: the first matching unit of each serial number the
// cache does not vouch for.
ChainWalks chainsToWalk(const sdk::CommandRun& run, const std::vector<Unit>& units,
                        const std::map<std::string, Module>& modules,
                        const std::vector<bool>& matches,
                        const std::map<std::string, std::string>& verified) {
    ChainWalks chains;
    std::set<std::string> walked;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!matches[i]) continue;
        const Module& m = modules.at(units[i].partial);
        const std::string& serial = m.actualSerial;
        if (walked.count(serial) != 0) continue;
        if (cacheVouches(run, verified, serial, m.keyHex)) {
            chains.handled[serial] = true;
            continue;
        }
        chains.rewrite = true;
        if (chains.handled.count(serial) != 0) continue;
        walked.insert(serial);
        chains.walks.push_back(i);
    }
    return chains;
}

// Step 8, the walks, side by side. Each chain's lines are shown as soon as its
// walk and every walk before it are done, and its first line while it is
// still being walked: the lines of a one-at-a-time run, while the later
// chains are still on their way. `verified` keeps the modules whose chains
// verify.
sdk::Status walkChains(const sdk::CommandRun& run, sdk::UI& ui, const std::vector<Unit>& units,
                       const std::map<std::string, Module>& modules, ChainWalks& chains,
                       std::map<std::string, std::string>& verified) {
    const std::vector<std::size_t>& walks = chains.walks;
    std::vector<const Unit*> walkedUnits;
    for (const std::size_t i : walks) walkedUnits.push_back(&units[i]);
    if (sdk::Status st = requireLocations(walkedUnits); !st) return st;
    const auto serialOf = [&](std::size_t k) -> const std::string& {
        return modules.at(units[walks[k]].partial).actualSerial;
    };
    const auto sayVerifying = [&](std::size_t k) {
        ui.Say("Verifying the OA certificate chain for serial number " + serialOf(k) + "...");
    };
    std::optional<sdk::Error> failure;
    if (!walks.empty()) sayVerifying(0);
    queryInOrder<sdk::Status>(
        run, walks.size(),
        [&](std::size_t k) {
            const Unit& u = units[walks[k]];
            const Module& m = modules.at(u.partial);
            return verifyChain(run, entryFor(u, m.actualSerial, m.keyHex), m.certificate);
        },
        [&](std::size_t k, const sdk::Result<sdk::Status>& outcome) {
            const Unit& u = units[walks[k]];
            const Module& m = modules.at(u.partial);
            const std::string& serial = m.actualSerial;
            verified.erase(serial);
            if (!outcome) {
                failure = outcome.error();
                return;
            }
            if (*outcome) {
                ui.Say("Successfully verified the OA certificate chain for " + serial + ".");
                ui.Say("");
                verified[serial] = m.keyHex;
                chains.handled[serial] = true;
            } else {
                ui.Warn("OA certificate verification failed for " + serial + ".");
                ui.Warn(outcome->error().text());
                ui.Warn("You are not allowed to use this crypto module.");
                ui.Say("Contact Nubira Support for assistance.");
                ui.Say("Service instance: " + sdk::EntityNameColor(u.instance));
                ui.Say("Location: " + u.location);
                ui.Say("");
                chains.handled[serial] = false;
            }
            if (k + 1 < walks.size()) sayVerifying(k + 1);
        });
    if (failure) return *failure;
    return {};
}

}  // namespace

sdk::Result<bool> displayDomains(const sdk::CommandRun& run, sdk::UI& ui) {
    if (sdk::Status st = common::CheckSubdir(); !st) return st.error();
    if (!run.host.IsLoggedIn()) return NotLoggedIn();
    if (run.host.CurrentResourceGroup().GUID.empty()) {
        // An empty list, so that no later command acts on units of another group.
        if (sdk::Status st = common::WriteDomains({}); !st) return st.error();
        return sdk::Error(
            "No resource group targeted.\n\nCrypto units are associated with a resource group.  "
            "Use '" +
            sdk::CommandColor("nubira target -g RESOURCE_GROUP") + "' to target a resource group.");
    }
    std::map<std::string, bool> selections;
    std::map<std::string, std::string> verified;
    if (sdk::Status st = readPrevious(selections, verified); !st) return st.error();

    auto units = listUnits(run, ui);
    if (!units) return units.error();
    auto modules = learnModules(run, *units);
    if (!modules) return modules.error();

    std::vector<bool> matches;
    for (const Unit& u : *units) {
        const Module& m = modules->at(u.partial);
        matches.push_back(m.actualSerial == u.serviceSerial);
        if (!matches.back()) {
            if (sdk::Status st = showMismatch(ui, u, m); !st) return st.error();
        }
    }

    ChainWalks chains = chainsToWalk(run, *units, *modules, matches, verified);
    if (sdk::Status st = walkChains(run, ui, *units, *modules, chains, verified); !st) {
        return st.error();
    }
    if (chains.rewrite) {
        std::vector<common::CryptoModuleEntry> cache;
        for (const auto& [serial, key] : verified) cache.push_back({serial, key});
        if (sdk::Status st = common::WriteCryptoModules(cache); !st) return st.error();
    }

    std::vector<bool> listable(units->size());
    for (std::size_t i = 0; i < units->size(); ++i) {
        listable[i] = matches[i] && chains.handled[modules->at((*units)[i].partial).actualSerial];
    }
    leaveOutAliases(ui, *units, *modules, listable);

    std::vector<common::DomainEntry> listed;
    for (std::size_t i = 0; i < units->size(); ++i) {
        const Unit& u = (*units)[i];
        const std::string& serial = modules->at(u.partial).actualSerial;
        if (!listable[i]) continue;
        common::DomainEntry de = entryFor(u, serial, verified[serial]);
        de.Domain_num = static_cast<std::int64_t>(listed.size()) + 1;
        const auto previous = selections.find(u.hsmId);
        de.Selected = previous != selections.end() && previous->second;
        listed.push_back(std::move(de));
    }
    if (sdk::Status st = common::WriteDomains(listed); !st) return st.error();
    outputDomains(run, ui, listed);
    return !listed.empty();
}

}  // namespace cuxfuncs
