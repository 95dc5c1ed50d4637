// `cux-sim serve` under many clients at once: several processes, each with
// several connections, query many modules and race each other with signed
// commands on the same units while a fault is set and cleared beside them.
// Afterwards every unit's transaction counter, the world file, the world as
// the server holds it and the request log must tell the same story, and each
// unit's commands must have been carried out one after the other.
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "htp.h"
#include "lib/server.h"
#include "lib/world.h"
#include "support/simserve.h"
#include "support/testing.h"

namespace {

using nlohmann::json;
using sdk::Bytes;
using testing_support::BinaryPath;
using testing_support::ReadFile;

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

std::unique_ptr<httplib::Client> clientOf(const testing_support::SimServe& serve) {
    auto c = std::make_unique<httplib::Client>(serve.address());
    c->set_ca_cert_path(serve.caFile().c_str());
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
    return c;
}

constexpr int kProcesses = 4;
constexpr int kThreads = 4;
constexpr int kRounds = 6;
constexpr std::size_t kRacedUnits = 6;  // the first units, raced by every thread

// One client thread: per round, a zeroize of a raced unit with the counter its
// attribute query reported plus one (refused with 163 when another client's
// command came between), and a certificate query to a module of its own.
// Writes one line per request: the unit, the kind, the return code and the
// counter the answer carries.
bool clientThread(const testing_support::SimServe& serve, const sim::World& w, int process,
                  int thread, std::string& lines) {
    auto client = clientOf(serve);
    const httplib::Headers auth = {{"Authorization", w.token}};
    auto send = [&](const sim::Unit& u, const std::string& text) -> std::optional<json> {
        const std::string path = "/v1/cux/" + u.instanceId + "/hsms/" + u.hsmId;
        auto r =
            client->Post(path.c_str(), auth, json{{"request", text}}.dump(), "application/json");
        if (!r || r->status != 200) return std::nullopt;
        auto a = simtest::ReadSignedAnswer(r->body);
        if (!a) return std::nullopt;
        const Bytes& rc = a->blockFields[4];
        return json{{"hsm", u.hsmId},
                    {"rc", (rc[0] << 24) | (rc[1] << 16) | (rc[2] << 8) | rc[3]},
                    {"counter", sdk::HexLower(a->blockFields[3])},
                    {"domain_id", sdk::HexLower(a->blockFields[1])},
                    {"module_id", sdk::HexLower(a->blockFields[2])}};
    };
    const int me = process * kThreads + thread;
    for (int round = 0; round < kRounds; ++round) {
        const sim::Unit& raced = w.units[static_cast<std::size_t>(round * 5 + me) % kRacedUnits];
        const std::uint32_t cmi = w.modules[raced.module].state.index;
        auto attrs =
            send(raced, simtest::QueryText(cmi, raced.domainIndex, sim::XCP_ADMQ_DOM_ATTRS));
        if (!attrs) return false;
        Bytes counter = *sdk::HexDecode((*attrs)["counter"].get<std::string>());
        for (auto it = counter.rbegin(); it != counter.rend() && ++*it == 0; ++it) {
        }
        const Bytes block =
            sim::EncodeRecord({sim::U32Bytes(sim::XCP_ADM_DOM_ZEROIZE),
                               *sdk::HexDecode((*attrs)["domain_id"].get<std::string>()),
                               *sdk::HexDecode((*attrs)["module_id"].get<std::string>()),
                               counter,
                               {}});
        auto zeroize =
            send(raced, simtest::HtpText(cmi, raced.domainIndex,
                                         simtest::AdminRequest(raced.domainIndex, block)));
        if (!zeroize) return false;
        (*zeroize)["kind"] = "command:zeroize";
        (*attrs)["kind"] = "query:attributes";
        const sim::Unit& own =
            w.units[kRacedUnits + static_cast<std::size_t>(me) % (w.units.size() - kRacedUnits)];
        auto cert = send(own, simtest::QueryText(w.modules[own.module].state.index, own.domainIndex,
                                                 sim::XCP_ADMQ_DEVICE_CERT, sim::U32Bytes(0)));
        if (!cert) return false;
        (*cert)["kind"] = "query:device-cert";
        for (const json* j : {&*attrs, &*zeroize, &*cert}) lines += j->dump() + "\n";
    }
    return true;
}

// A client process: its threads, then its lines in `out`. Never returns.
[[noreturn]] void clientProcess(const testing_support::SimServe& serve, const sim::World& w,
                                int process, const std::string& out) {
    std::vector<std::string> lines(kThreads);
    std::vector<char> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { ok[t] = clientThread(serve, w, process, t, lines[t]); });
    }
    for (std::thread& t : threads) t.join();
    std::string all;
    for (const std::string& l : lines) all += l;
    testing_support::WriteFile(out, all);
    std::fflush(nullptr);
    ::_exit(std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; }) ? 0 : 1);
}

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(json::parse(text.substr(start, nl - start)));
    }
    return out;
}

TEST(SimConcurrency, ManyClientsLeaveOneConsistentWorldAndLog) {
    testing_support::TempDir dir;
    const std::string state = dir.file("state");
    const auto init = testing_support::RunProcess(
        {BinaryPath("cux-sim"), "init", "--state", state, "--instances", "2", "--modules", "6",
         "--units-per-module", "2", "--chain-length", "1"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    auto loaded = sim::LoadWorld(state);
    ASSERT_TRUE(loaded);
    const sim::World w = std::move(*loaded);
    ASSERT_EQ(w.units.size(), 24u);
    testing_support::SimServe serve(state);

    // The clients are forked from this process, which must not run threads of
    // its own then.
    ASSERT_EQ(threadsOfThisProcess(), 1);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) clientProcess(serve, w, p, dir.file("client-" + std::to_string(p)));
        children.push_back(pid);
    }
    // Meanwhile faults come and go on a unit none of them asks: each takes the
    // world for itself, between the clients' requests.
    std::size_t controlRequests = 0;
    {
        auto control = clientOf(serve);
        const httplib::Headers auth = {{"Authorization", w.token}};
        const std::string fault = json{
            {"kind", "module-codes"},
            {"hsm_id", w.units.back().hsmId},
            {"return_code", 3}}.dump();
        for (int i = 0; i < 5; ++i) {
            auto set = control->Post("/control/faults", auth, fault, "application/json");
            ASSERT_TRUE(set);
            EXPECT_EQ(set->body, R"({"faults":1})");
            auto cleared = control->Delete("/control/faults", auth);
            ASSERT_TRUE(cleared);
            EXPECT_EQ(cleared->body, R"({"cleared":1})");
            controlRequests += 2;
        }
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // What the clients were told.
    std::vector<json> answers;
    for (int p = 0; p < kProcesses; ++p) {
        for (json& j : jsonLines(ReadFile(dir.file("client-" + std::to_string(p))))) {
            answers.push_back(std::move(j));
        }
    }
    ASSERT_EQ(answers.size(), std::size_t{kProcesses * kThreads * kRounds * 3});
    std::map<std::string, std::vector<std::string>> done;  // counters of the zeroizes carried out
    std::map<std::string, std::size_t> sent;               // requests, by unit
    std::size_t refused = 0;
    for (const json& a : answers) {
        ++sent[a["hsm"]];
        if (a["kind"] != "command:zeroize") continue;
        if (a["rc"] == 0) {
            done[a["hsm"]].push_back(a["counter"]);
        } else {
            EXPECT_EQ(a["rc"], 163) << a;  // the counter moved on before it came
            ++refused;
        }
    }
    // One after the other: the commands carried out on a unit carried the
    // counters 1, 2, 3… each once.
    std::size_t carriedOut = 0;
    for (auto& [hsm, counters] : done) {
        std::sort(counters.begin(), counters.end());
        for (std::size_t i = 0; i < counters.size(); ++i) {
            char want[17];
            std::snprintf(want, sizeof want, "%016zx", i + 1);
            EXPECT_EQ(counters[i], want) << hsm;
        }
        carriedOut += counters.size();
    }
    EXPECT_EQ(carriedOut + refused, std::size_t{kProcesses * kThreads * kRounds});
    EXPECT_GT(carriedOut, kRacedUnits);

    // The world as served, and as written, agree with that.
    auto shown = clientOf(serve)->Get("/control/world", {{"Authorization", w.token}});
    ASSERT_TRUE(shown);
    const std::string written = ReadFile(sim::WorldPath(state));
    EXPECT_EQ(shown->body, written);
    const json world = json::parse(written);
    EXPECT_TRUE(world["faults"].empty());
    for (const json& u : world["units"]) {
        const json& domains = world["modules"][u["module"].get<std::size_t>()]["state"]["domains"];
        for (const json& d : domains) {
            if (d["index"] != u["domain"]) continue;
            char want[17];
            std::snprintf(want, sizeof want, "%016zx", done[u["hsm_id"]].size());
            EXPECT_EQ(d["transactionCounter"], want) << u["hsm_id"];
        }
    }

    // The log: one whole line for each request, numbered in the order written.
    EXPECT_EQ(serve.stop(), 0);
    const std::vector<json> log = jsonLines(ReadFile(sim::RequestLogPath(state)));
    ASSERT_EQ(log.size(), answers.size() + controlRequests + 1);
    std::map<std::string, std::size_t> logged, loggedDone;
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["seq"], i + 1);
        if (log[i]["route"] != "htp") continue;
        ++logged[log[i]["hsm_id"]];
        if (log[i]["kind"] == "command:zeroize" && log[i]["return_code"] == 0) {
            ++loggedDone[log[i]["hsm_id"]];
        }
        EXPECT_EQ(log[i]["fault"], "");
    }
    EXPECT_EQ(logged, sent);
    for (const auto& [hsm, counters] : done) EXPECT_EQ(loggedDone[hsm], counters.size()) << hsm;
}

// The length of the listening socket's queue on loopback port `port`, from the
// kernel's socket diagnostics (what `ss -lt` shows as Send-Q); -1 if not found.
int listenQueue(int port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } msg{};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.request.sdiag_family = AF_INET;
    msg.request.sdiag_protocol = IPPROTO_TCP;
    msg.request.idiag_states = 1u << TCP_LISTEN;
    int queue = -1;
    if (::send(fd, &msg, sizeof msg, 0) == static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[16384];
        for (bool more = true; more;) {
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;
            int left = static_cast<int>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    more = false;
                    break;
                }
                const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(d->id.idiag_sport) == port) queue = static_cast<int>(d->idiag_wqueue);
            }
        }
    }
    ::close(fd);
    return queue;
}

TEST(SimConcurrency, ListensWithAQueueOfAtLeast128) {
    testing_support::TempDir dir;
    const auto init = testing_support::RunProcess(
        {BinaryPath("cux-sim"), "init", "--state", dir.path(), "--chain-length", "1"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    testing_support::SimServe serve(dir.path());
    const std::string address = serve.address();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));
    EXPECT_GE(listenQueue(port), 128);
}

}  // namespace
