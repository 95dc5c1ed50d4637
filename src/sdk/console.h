// Console input: questions and their answers, a line at a time, hidden for
// passwords, and the signals that may arrive while a question waits.
#pragma once

#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/result.h"
#include "sdk/secure.h"
#include "sdk/writer.h"

namespace sdk {

// The signals that may arrive while a question waits for its answer, caught
// for the watch's lifetime so that the waiting code decides what they do: the
// handler only notes the signal and wakes a poll on wakeFd(). An interrupt or
// a kill request then ends the question with an error of kind Interrupted,
// never the process; the command ends through its dispatch. One watch at a
// time.
class SignalWatch {
  public:
    enum class Scope {
        Interrupts,  // SIGINT and SIGTERM
        // Also hang-up, quit and stop (SIGHUP, SIGQUIT, SIGTSTP), unless the
        // starter ignores them: for a console whose mode must be put back.
        JobControl,
    };
    explicit SignalWatch(Scope scope = Scope::Interrupts);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable once a caught signal has arrived; -1 when no pipe could be
    // made (a signal then still interrupts a poll under way).
    int wakeFd() const { return m_wakeRead; }
    // The first caught signal that arrived and was not taken yet, or 0.
    int Take();
    // Lets `sig` take its usual course (SIGHUP and SIGQUIT end the process,
    // SIGTSTP stops it until it is continued), then catches it again.
    void Deliver(int sig);

  private:
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::vector<std::pair<int, struct sigaction>> m_restore;
};

struct PromptOptions {
    bool Required = false;
    bool HideInput = false;
    bool HideDefault = false;
    bool NoLoop = false;
};

class Prompt {
  public:
    Prompt(std::string message, PromptOptions options, int inFd, Writer& out)
        : m_message(std::move(message)), m_options(options), m_inFd(inFd), m_out(&out) {}

    // Asks and stores a non-empty answer in `destination`; an empty answer leaves
    // it unchanged. Fails with "Could not read from input: " and the reason.
    Status Resolve(std::string& destination);
    // The same for a hidden answer (HideInput): the bytes are kept as typed.
    Status Resolve(Secret& destination);

  private:
    std::string m_message;
    PromptOptions m_options;
    int m_inFd;
    Writer* m_out;
};

}  // namespace sdk
