#include "lib/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "lib/injection.h"
#include "lib/module.h"
#include "lib/tamper.h"
#include "lib/tls_ca.h"
#include "lib/world.h"
#include "lib/world_writer.h"
#include "sdk/files.h"

namespace sim {

std::string RequestLogPath(const std::string& d) {
    return d + "/requests.log";
}
std::string AddressPath(const std::string& d) {
    return d + "/address";
}
std::string PortPath(const std::string& d) {
    return d + "/port";
}
std::string EnvPath(const std::string& d) {
    return d + "/env";
}

namespace {

constexpr const char* kJson = "application/json";

// Connections that may wait to be accepted: a client that opens many at once
// (cux runs up to 64 queries side by side) must not find the queue full and
// wait a second for its connection to be tried again.
constexpr int kListenBacklog = 128;
// Each open connection holds one of these threads while it stays open.
constexpr std::size_t kThreads = 128;

// One line for a shell to `source`. A value that the shell would split or
// expand (a state folder with a blank in its name) is single-quoted.
std::string exportLine(const std::string& name, const std::string& value) {
    const bool plain =
        !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
            return std::isalnum(c) || (c != 0 && std::strchr("_./:@%+=,-", c) != nullptr);
        });
    if (plain) return "export " + name + "=" + value + "\n";
    std::string quoted = "'";
    for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "export " + name + "=" + quoted + "'\n";
}

std::string fixed(std::string text, std::size_t width, bool rightAlign) {
    if (text.size() >= width) return text.substr(0, width);
    const std::string fill(width - text.size(), ' ');
    return rightAlign ? fill + text : text + fill;
}

// The service's own status record: type and codes right-aligned, the rest
// left-aligned, 156 characters in all.
std::string statusRecord(const std::string& errorType, std::uint32_t rc, std::uint32_t rs,
                         const std::string& location, const std::string& text) {
    return fixed(errorType, 2, true) + fixed(std::to_string(rc), 8, true) +
           fixed(std::to_string(rs), 8, true) + "CUXSIMSV" + fixed(location, 30, false) +
           fixed(text, 100, false);
}

std::string htpText(const std::string& record) {
    const std::string rest = ";" + record;
    return std::to_string(rest.size()) + rest;
}

// httplib keeps no list of the connections it has accepted, so they are found
// among this process's descriptors: connected IPv4 sockets whose local port is
// the server's. Calls `f(fd, peerPort)` for each until it returns true.
template <class F>
void forEachConnection(int localPort, F f) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != localPort) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (f(fd, static_cast<int>(ntohs(peer.sin_port)))) return;
    }
}

// httplib offers no way to leave a request unanswered, so the connection is
// found by its two loopback ports and shut down under it; httplib's own write
// then fails and it closes the socket as after any broken connection.
void dropConnection(const httplib::Request& req) {
    forEachConnection(req.local_port, [&](int fd, int peerPort) {
        if (peerPort != req.remote_port) return false;
        ::shutdown(fd, SHUT_RDWR);
        return true;
    });
}

// The log is JSON, which holds only UTF-8: a byte of the decoded path that is
// not valid UTF-8 is written back as %XX, as the client sent it.
std::string loggablePath(const std::string& path) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(path.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(path.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", *p);
            out += hex;
            n = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return out;
}

struct LogEntry {
    std::string method, path, route, instance, hsm, kind, layer, fault;
    std::uint32_t returnCode = 0, reasonCode = 0;
    std::size_t signatures = 0;
    int status = 0;
    // The lock of the crypto module the request went to, held until its line
    // is written: one module's lines come in the order it answered.
    std::unique_lock<std::mutex> module;
};

// Shared or exclusive, like std::shared_mutex, but one waiting to take it
// alone keeps newcomers out: a fault set by a test gets its turn however busy
// a client keeps the simulator.
class Gate {
  public:
    void lock_shared() {
        std::unique_lock<std::mutex> lock(m_mu);
        m_free.wait(lock, [&] { return !m_exclusive && m_waiting == 0; });
        ++m_shared;
    }
    void unlock_shared() {
        const std::lock_guard<std::mutex> lock(m_mu);
        if (--m_shared == 0) m_free.notify_all();
    }
    void lock() {
        std::unique_lock<std::mutex> lock(m_mu);
        ++m_waiting;
        m_free.wait(lock, [&] { return !m_exclusive && m_shared == 0; });
        --m_waiting;
        m_exclusive = true;
    }
    void unlock() {
        {
            const std::lock_guard<std::mutex> lock(m_mu);
            m_exclusive = false;
        }
        m_free.notify_all();
    }

  private:
    std::mutex m_mu;
    std::condition_variable m_free;
    std::size_t m_shared = 0, m_waiting = 0;
    bool m_exclusive = false;
};

// A request's turn at the world. Requests share it while no fault is set, each
// under the lock of the module it goes to; they have it one at a time while
// any fault is set, since what a fault does depends on the order of requests
// (it acts once, waits for a kind of request, or gives back an answer recorded
// before), and so do the control requests, which change or show the faults and
// the whole world.
class Turn {
  public:
    Turn(Gate& gate, const World& world, bool alone) : m_gate(gate) {
        if (!alone) {
            m_gate.lock_shared();
            // No fault can be set while the gate is shared.
            if (world.faults.empty()) return;
            m_gate.unlock_shared();
        }
        m_gate.lock();
        m_alone = true;
    }
    ~Turn() {
        if (m_alone) {
            m_gate.unlock();
        } else {
            m_gate.unlock_shared();
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    Gate& m_gate;
    bool m_alone = false;
};

}  // namespace

struct Server::Impl {
    ServeOptions options;
    // Its groups and units never change while serving; its faults change only
    // in a Turn alone, a module's state only under that module's lock.
    World world;
    std::unique_ptr<UnitIndex> index;
    std::vector<std::mutex> moduleLocks;  // one for each of world.modules
    Gate gate;
    std::unique_ptr<WorldWriter> writer;
    std::unique_ptr<httplib::Server> http;
    int listenFd = -1;
    int port = 0;
    std::string caFile;
    std::mutex logMu;  // the sequence number and the log file
    std::uint64_t seq = 0;
    int logFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> runCalled{false};
    std::atomic<bool> runEnded{false};
    // The successful answers of each unit (by hsm id), oldest first, with the
    // unit's transaction counter when it gave them (for a command, the counter
    // the command carried): what the replay faults give back. Kept only while
    // serving, and only the latest kRecordedPerUnit of each unit.
    struct Recorded {
        std::uint64_t at = 0;
        std::string kind;
        sdk::Bytes counter;
        std::string text;
    };
    static constexpr std::size_t kRecordedPerUnit = 512;
    std::mutex recordMu;  // `recorded` and `recordings`
    std::map<std::string, std::vector<Recorded>> recorded;
    std::uint64_t recordings = 0;

    // Under the lock of the unit's module.
    void record(const Unit& unit, const std::string& kind, const std::string& text) {
        const DomainState* d =
            FindDomain(std::as_const(world.modules[unit.module].state), unit.domainIndex);
        const std::lock_guard<std::mutex> lock(recordMu);
        std::vector<Recorded>& answers = recorded[unit.hsmId];
        answers.push_back(
            Recorded{++recordings, kind, d ? d->transactionCounter : sdk::Bytes{}, text});
        if (answers.size() > kRecordedPerUnit) answers.erase(answers.begin());
    }

    ~Impl() {
        if (logFd >= 0) ::close(logFd);
    }

    void log(const LogEntry& e) {
        const std::lock_guard<std::mutex> lock(logMu);
        const nlohmann::json j = {{"seq", ++seq},
                                  {"method", e.method},
                                  {"path", e.path},
                                  {"route", e.route},
                                  {"instance", e.instance},
                                  {"hsm_id", e.hsm},
                                  {"kind", e.kind},
                                  {"layer", e.layer},
                                  {"return_code", e.returnCode},
                                  {"reason_code", e.reasonCode},
                                  {"signatures", e.signatures},
                                  {"status", e.status},
                                  {"fault", e.fault}};
        // Any other text taken from the request (an identifier in the path) is
        // kept too, with U+FFFD for what is not UTF-8.
        const std::string line =
            j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        // O_APPEND keeps lines whole even if a test reads while we write.
        if (::write(logFd, line.data(), line.size()) < 0) {
            std::fprintf(stderr, "cux-sim: could not write the request log: %s\n",
                         std::strerror(errno));
        }
    }

    // The world file is written before the answer goes out, so that the next
    // cux process, or a restarted simulator, sees the change.
    void commit() {
        if (sdk::Status st = writer->Commit(); !st) {
            // Every later cux process would see an older world: stop rather than diverge.
            std::fprintf(stderr, "cux-sim: %s\n", st.error().text().c_str());
            std::_Exit(2);
        }
    }
    void faultsChanged() { writer->FaultsChanged(world.faults); }
    // Drops those of `used` that act once, and writes the world if any went.
    void consume(const std::vector<const Fault*>& used) {
        if (!ConsumeOnce(world, used)) return;
        faultsChanged();
        commit();
    }

    bool authorized(const httplib::Request& req) const {
        return req.get_header_value_count("Authorization") == 1 &&
               req.get_header_value("Authorization") == world.token;
    }

    // Answers an HTTP-level fault. Returns false when there is none.
    bool applyHttpFault(const Fault* f, const httplib::Request& req, httplib::Response& res,
                        LogEntry& e) {
        if (f == nullptr) return false;
        e.fault = std::string(FaultKindName(f->kind));
        switch (f->kind) {
            case FaultKind::HttpStatus:
                res.status = f->httpStatus;
                res.set_content(f->body, "text/plain");
                break;
            case FaultKind::EmptyBody:
                res.status = 200;
                res.set_content("", kJson);
                break;
            default:
                dropConnection(req);
                res.status = 500;
                break;
        }
        consume({f});
        return true;
    }

    // What a replay fault answers `requestText` (of `kind`) to `unit` with:
    // the latest recorded answer of the kind it names, of the same unit
    // (ReplayEarlier; with `stale`, one whose counter is below the unit's
    // present one) or of another unit of the same module (ReplayOtherUnit); for
    // ReplayCommand, the latest recorded answer of another command of the same
    // unit (or of the kind it names) that carried the counter this command
    // carries. None when there is none yet; the fault then waits.
    std::optional<std::string> replayFor(const Fault& f, const Unit& unit, const std::string& kind,
                                         const std::string& requestText) {
        const std::string& want = f.replay.empty() ? kind : f.replay;
        std::optional<sdk::Bytes> carried;
        if (f.kind == FaultKind::ReplayCommand) {
            carried = HTPRequestCounter(requestText);
            if (!carried || !kind.starts_with("command:")) return std::nullopt;
        }
        const DomainState* present = FindDomain(world.modules[unit.module].state, unit.domainIndex);
        std::vector<std::string> from;  // the units whose answers may be given
        if (f.kind == FaultKind::ReplayOtherUnit) {
            for (const Unit* u : index->OfModule(unit.module)) {
                if (u->hsmId != unit.hsmId) from.push_back(u->hsmId);
            }
        } else {
            from.push_back(unit.hsmId);
        }
        const std::lock_guard<std::mutex> lock(recordMu);
        const Recorded* latest = nullptr;
        for (const std::string& hsm : from) {
            const auto byUnit = recorded.find(hsm);
            if (byUnit == recorded.end()) continue;
            for (const Recorded& r : byUnit->second) {
                if (f.kind == FaultKind::ReplayCommand) {
                    const bool other = f.replay.empty()
                                           ? r.kind.starts_with("command:") && r.kind != kind
                                           : r.kind == f.replay;
                    if (!other || r.counter != *carried) continue;
                } else {
                    if (r.kind != want) continue;
                    // Counters of one width compare as their bytes do.
                    if (f.stale &&
                        (present == nullptr || !(r.counter < present->transactionCounter)))
                        continue;
                }
                if (latest == nullptr || r.at > latest->at) latest = &r;
            }
        }
        if (latest == nullptr) return std::nullopt;
        return latest->text;
    }

    void refuse(httplib::Response& res, int status, const std::string& message, LogEntry& e) {
        res.status = status;
        res.set_content(nlohmann::json{{"message", message}}.dump(), kJson);
        e.layer = "http";
    }

    void instances(const httplib::Request& req, httplib::Response& res, LogEntry& e) {
        e.route = "instances";
        const std::string guid = req.matches[1].str();
        if (!authorized(req)) return refuse(res, 401, "Unauthorized", e);
        if (applyHttpFault(SelectFaults(world, FaultRoute::Instances, "").http, req, res, e)) {
            return;
        }
        nlohmann::json list = nlohmann::json::array();
        bool found = guid.empty();
        for (const ResourceGroup& g : world.groups) {
            if (g.guid != guid) continue;
            found = true;
            for (const std::string& id : g.instances) {
                list.push_back({{"crypto_instance_id", id}, {"resource_group_id", g.guid}});
            }
        }
        if (!found) return refuse(res, 404, "Resource group not found", e);
        res.set_content(nlohmann::json{{"instances", std::move(list)}}.dump(), kJson);
    }

    void units(const httplib::Request& req, httplib::Response& res, LogEntry& e) {
        e.route = "hsms";
        e.instance = req.matches[1].str();
        if (!authorized(req)) return refuse(res, 401, "Unauthorized", e);
        if (applyHttpFault(SelectFaults(world, FaultRoute::Units, "").http, req, res, e)) return;
        if (!index->HasInstance(e.instance)) return refuse(res, 404, "Instance not found", e);
        nlohmann::json list = nlohmann::json::array();
        std::vector<const Fault*> used;
        for (const Unit* listed : index->OfInstance(e.instance)) {
            const Unit& u = *listed;
            std::string serial = world.modules[u.module].state.serial;
            if (const Fault* f = SerialFaultFor(world, u.hsmId)) {
                serial = f->serial;
                used.push_back(f);
                e.fault = std::string(FaultKindName(f->kind));
            }
            list.push_back({{"hsm_id", u.hsmId},
                            {"location", UnitLocation(world, u)},
                            {"serial_number", serial},
                            {"type", "recovery"}});
        }
        // A unit of another instance (or of this one) named again, as a
        // service would that wants one domain to pass for two.
        for (const Fault* f : AliasesIn(world, e.instance)) {
            const Unit* u = AliasedUnit(world, *index, e.instance, AliasHsmId(*f));
            if (u == nullptr) continue;
            list.push_back({{"hsm_id", AliasHsmId(*f)},
                            {"location", AliasLocation(UnitLocation(world, *u))},
                            {"serial_number", world.modules[u->module].state.serial},
                            {"type", "recovery"}});
            e.fault = std::string(FaultKindName(f->kind));
        }
        res.set_content(nlohmann::json{{"hsms", std::move(list)}}.dump(), kJson);
        consume(used);
    }

    void htp(const httplib::Request& req, httplib::Response& res, LogEntry& e) {
        e.route = "htp";
        e.instance = req.matches[1].str();
        e.hsm = req.matches[2].str();
        if (!authorized(req)) return refuse(res, 401, "Unauthorized", e);
        // The body is exactly one member, "request", holding a text. It is read
        // before the faults are chosen, since a fault may wait for one kind of
        // request; a body that cannot be read is refused after the HTTP-level
        // faults, as before.
        std::string requestText;
        std::string bodyFault;
        try {
            const nlohmann::json body = nlohmann::json::parse(req.body);
            if (!body.is_object() || body.size() != 1 || !body.contains("request") ||
                !body.at("request").is_string()) {
                bodyFault = "The body must be {\"request\": text}";
            } else {
                requestText = body.at("request").get<std::string>();
            }
        } catch (const nlohmann::json::exception&) {
            bodyFault = "The body is not JSON";
        }
        const ActiveFaults active = SelectFaults(
            world, FaultRoute::Htp, e.hsm, bodyFault.empty() ? HTPRequestKind(requestText) : "");
        if (applyHttpFault(active.http, req, res, e)) return;
        const Unit* unit = index->Find(e.instance, e.hsm);
        if (unit == nullptr) {
            unit = AliasedUnit(world, *index, e.instance, e.hsm);
            if (unit != nullptr) e.fault = std::string(FaultKindName(FaultKind::AliasUnit));
        }
        if (unit == nullptr) return refuse(res, 404, "Crypto unit not found", e);
        e.module = std::unique_lock<std::mutex>(moduleLocks[unit->module]);
        if (req.get_header_value("Content-Type") != kJson) {
            return refuse(res, 415, "Content-Type must be application/json", e);
        }
        if (!bodyFault.empty()) return refuse(res, 400, bodyFault, e);

        std::string responseText;
        const Fault* proxy = active.proxy;
        const bool carryThenDrop = proxy != nullptr && proxy->kind == FaultKind::CarryThenDrop;
        const std::optional<std::string> replayed =
            proxy != nullptr && !carryThenDrop
                ? replayFor(*proxy, *unit, HTPRequestKind(requestText), requestText)
                : std::nullopt;
        if (const Fault* f = active.service) {
            e.fault = std::string(FaultKindName(f->kind));
            e.layer = "service";
            if (f->kind == FaultKind::ServiceError) {
                e.returnCode = f->returnCode;
                e.reasonCode = f->reasonCode;
                responseText = htpText(statusRecord(f->errorType, f->returnCode, f->reasonCode,
                                                    "service", "Simulated service failure"));
            } else if (f->kind == FaultKind::ShortStatusRecord) {
                responseText = htpText(statusRecord("00", 0, 0, "", "").substr(0, 155));
            }
            consume({f});
        } else if (replayed) {
            // The module never sees the request; the client gets an answer the
            // module did sign, only not for this request.
            e.kind = HTPRequestKind(requestText);
            e.fault = std::string(FaultKindName(proxy->kind));
            responseText = *replayed;
            consume({proxy});
        } else {
            // What no module signs, the service may rewrite: the carrier of an
            // import on its way in, the register answer on its way out.
            std::vector<const Fault*> rewrites;
            std::string passedOn = requestText;
            if (const Fault* f = active.carrier;
                f != nullptr && HTPRequestKind(requestText) == "command:import") {
                auto rewritten = RewriteCarrier(requestText, f->parts);
                if (!rewritten) {
                    return refuse(res, 500, "Simulator fault: " + rewritten.error().text(), e);
                }
                passedOn = std::move(*rewritten);
                rewrites.push_back(f);
            }
            SitedModule& m = world.modules[unit->module];
            const HTPOutcome out = HandleHTPRequest(m.state, unit->domainIndex, passedOn,
                                                    ToModuleFault(active.module));
            responseText = out.responseText;
            if (const Fault* f = active.domainInfo;
                f != nullptr && out.kind == "query:domain-info" && out.layer.empty()) {
                auto forged = ForgeDomainInfo(out.responseText, *f);
                if (!forged) {
                    return refuse(res, 500, "Simulator fault: " + forged.error().text(), e);
                }
                responseText = std::move(*forged);
                rewrites.push_back(f);
            }
            e.kind = out.kind;
            e.layer = out.layer;
            e.returnCode = out.returnCode;
            e.reasonCode = out.reasonCode;
            e.signatures = out.signatures;
            std::vector<const Fault*> used = rewrites;
            for (const Fault* f : rewrites) {
                if (!e.fault.empty()) e.fault += ",";
                e.fault += FaultKindName(f->kind);
            }
            for (const Fault* f : active.module) {
                if (!e.fault.empty()) e.fault += ",";
                e.fault += FaultKindName(f->kind);
                // A chain fault set once lasts for one walk down the chain: up to
                // the refusal that marks its end.
                const bool chainDone =
                    out.kind == "query:device-cert" && out.layer != "" && out.returnCode == 96;
                if (f->kind != FaultKind::Chain || chainDone) used.push_back(f);
            }
            if (out.layer.empty() &&
                (out.kind.starts_with("query:") || out.kind.starts_with("command:"))) {
                record(*unit, out.kind, out.responseText);
            }
            if (carryThenDrop) {
                if (!e.fault.empty()) e.fault += ",";
                e.fault += FaultKindName(proxy->kind);
                used.push_back(proxy);
            }
            const bool consumed = ConsumeOnce(world, used);
            if (consumed) faultsChanged();
            if (out.stateChanged) writer->ModuleChanged(unit->module, m);
            if (consumed || out.stateChanged) commit();
            if (carryThenDrop) {
                // Carried out and kept, but the answer never leaves.
                dropConnection(req);
                res.status = 500;
                return;
            }
        }
        res.set_content(nlohmann::json{{"response", responseText}}.dump(), kJson);
    }

    // ---- control interface: faults and state, for `cux-sim fault`/`dump` and tests ----

    void controlFaults(const httplib::Request& req, httplib::Response& res, LogEntry& e) {
        e.route = "control";
        if (!authorized(req)) return refuse(res, 401, "Unauthorized", e);
        if (req.method == "GET") {
            nlohmann::json list = nlohmann::json::array();
            for (const Fault& f : world.faults) list.push_back(FaultToJson(f));
            res.set_content(list.dump(), kJson);
            return;
        }
        if (req.method == "DELETE") {
            std::optional<std::string> hsm;
            if (req.has_param("hsm_id")) hsm = req.get_param_value("hsm_id");
            const std::size_t n = ClearFaults(world, hsm);
            faultsChanged();
            commit();
            res.set_content(nlohmann::json{{"cleared", n}}.dump(), kJson);
            return;
        }
        nlohmann::json body;
        try {
            body = nlohmann::json::parse(req.body);
        } catch (const nlohmann::json::exception&) {
            return refuse(res, 400, "The body is not JSON", e);
        }
        auto fault = FaultFromJson(body);
        if (!fault) return refuse(res, 400, fault.error().text(), e);
        if (sdk::Status st = InjectFault(world, std::move(*fault)); !st) {
            return refuse(res, 400, st.error().text(), e);
        }
        faultsChanged();
        commit();
        res.set_content(nlohmann::json{{"faults", world.faults.size()}}.dump(), kJson);
    }

    void controlWorld(const httplib::Request& req, httplib::Response& res, LogEntry& e) {
        e.route = "control";
        if (!authorized(req)) return refuse(res, 401, "Unauthorized", e);
        res.set_content(writer->Text(), kJson);
    }

    void unknown(const httplib::Request&, httplib::Response& res, LogEntry& e) {
        e.route = "unknown";
        refuse(res, 404, "Not found", e);
    }

    using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&, LogEntry&);
    // `alone`: the request always has the world to itself (a control request).
    httplib::Server::Handler wrap(Handler h, bool alone = false) {
        return [this, h, alone](const httplib::Request& req, httplib::Response& res) {
            // Waited out before the request's turn, so that a slow service still
            // answers requests side by side.
            if (options.latency.count() > 0) std::this_thread::sleep_for(options.latency);
            const Turn turn(gate, world, alone);
            // Declared after the turn, so its module lock goes first.
            LogEntry e;
            e.method = req.method;
            e.path = loggablePath(req.path);
            try {
                (this->*h)(req, res, e);
            } catch (const std::exception& ex) {
                refuse(res, 500, std::string("Simulator fault: ") + ex.what(), e);
            }
            e.status = res.status < 0 ? 200 : res.status;
            log(e);
        };
    }

    void routes() {
        http->Get(R"(/v1/cux/crypto_instances/([^/]*))", wrap(&Impl::instances));
        http->Get(R"(/v1/cux/([^/]+)/hsms)", wrap(&Impl::units));
        http->Post(R"(/v1/cux/([^/]+)/hsms/([^/]+))", wrap(&Impl::htp));
        http->Get("/control/faults", wrap(&Impl::controlFaults, true));
        http->Post("/control/faults", wrap(&Impl::controlFaults, true));
        http->Delete("/control/faults", wrap(&Impl::controlFaults, true));
        http->Get("/control/world", wrap(&Impl::controlWorld, true));
        // Anything else is logged too, so a test sees a client's wrong URL.
        http->Get(".*", wrap(&Impl::unknown));
        http->Post(".*", wrap(&Impl::unknown));
        http->Put(".*", wrap(&Impl::unknown));
        http->Delete(".*", wrap(&Impl::unknown));
    }
};

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() {
    ::unlink(PortPath(m_impl->options.stateDir).c_str());
    ::unlink(AddressPath(m_impl->options.stateDir).c_str());
}

sdk::Result<std::unique_ptr<Server>> Server::Open(const ServeOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    auto world = LoadWorld(options.stateDir);
    if (!world) return world.error();
    impl->world = std::move(*world);
    impl->index = std::make_unique<UnitIndex>(impl->world);
    impl->moduleLocks = std::vector<std::mutex>(impl->world.modules.size());
    impl->writer = std::make_unique<WorldWriter>(options.stateDir, impl->world);
    if (options.https) {
        auto tls = WriteTestTlsFiles(options.stateDir);
        if (!tls) return tls.error();
        impl->caFile = tls->caCert;
        impl->http =
            std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
    } else {
        impl->http = std::make_unique<httplib::Server>();
    }
    if (!impl->http->is_valid()) return sdk::Error("Could not set up the HTTPS server.");
    // Answers go out as soon as they are written, not held back to fill a packet.
    impl->http->set_tcp_nodelay(true);
    // A client keeps its connections for a whole run, as a real service lets
    // it; the library's default would close each after five requests.
    impl->http->set_keep_alive_max_count(100000);
    // Requests run side by side, each connection on a thread of its own: room
    // for a client that runs up to 64 queries at once (CUX_MAX_PARALLEL), for
    // several such clients, and for the control requests of a test beside them.
    impl->http->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // The library's own options for the listening socket, and the socket
    // itself: the library listens with a queue of 5, which is set anew below.
    impl->http->set_socket_options([raw = impl.get()](socket_t sock) {
        httplib::default_socket_options(sock);
        raw->listenFd = sock;
    });
    const std::string logPath = RequestLogPath(options.stateDir);
    impl->logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (impl->logFd < 0) {
        return sdk::Error("Could not open " + logPath + ": " + std::strerror(errno) + ".");
    }
    impl->routes();
    // Loopback only: the simulator holds keys anyone may read and answers anyone
    // who has the token.
    if (options.port == 0) {
        impl->port = impl->http->bind_to_any_port("127.0.0.1");
    } else {
        impl->port = impl->http->bind_to_port("127.0.0.1", options.port) ? options.port : -1;
    }
    if (impl->port <= 0) {
        return sdk::Error("Could not listen on 127.0.0.1 port " + std::to_string(options.port) +
                          ".");
    }
    // Listening again on a listening socket only changes the length of its queue.
    if (impl->listenFd < 0 || ::listen(impl->listenFd, kListenBacklog) != 0) {
        return sdk::Error("Could not set the queue of 127.0.0.1 port " +
                          std::to_string(impl->port) + ": " + std::strerror(errno) + ".");
    }
    std::unique_ptr<Server> server(new Server(std::move(impl)));
    const std::string& dir = options.stateDir;
    for (const auto& [path, text] : {std::pair{EnvPath(dir), server->exportLines()},
                                     std::pair{AddressPath(dir), server->address()},
                                     std::pair{PortPath(dir), std::to_string(server->port())}}) {
        if (sdk::Status st = sdk::WriteFileAtomic(path, text, 0644); !st) return st.error();
    }
    return server;
}

int Server::port() const {
    return m_impl->port;
}
std::string Server::caFile() const {
    return m_impl->caFile;
}

std::string Server::address() const {
    return std::string(m_impl->options.https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string Server::exportLines() const {
    std::string s = exportLine("CUX_PRIVATE_ADDR", address());
    if (!m_impl->caFile.empty()) s += exportLine("SSL_CERT_FILE", m_impl->caFile);
    for (const auto& [name, value] : m_impl->options.exports) s += exportLine(name, value);
    return s;
}

sdk::Status Server::Run() {
    m_impl->runCalled = true;
    const bool listened = m_impl->http->listen_after_bind();
    m_impl->runEnded = true;
    if (!listened && !m_impl->stopping) return sdk::Error("The server stopped unexpectedly.");
    return {};
}

void Server::Stop() {
    m_impl->stopping = true;
    // The library's stop() reaches only a server that is already listening; a
    // Stop that comes right after Run started would otherwise be lost and Run
    // would never return.
    while (m_impl->runCalled && !m_impl->runEnded && !m_impl->http->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_impl->http->stop();
    // A client may keep its connection open after its last request; httplib
    // would wait for it until its keep-alive time runs out (seconds) before Run
    // returns. Closing the reading side ends each such wait at once, while an
    // answer being written still goes out whole.
    forEachConnection(m_impl->port, [](int fd, int) {
        ::shutdown(fd, SHUT_RD);
        return false;
    });
}

}  // namespace sim
