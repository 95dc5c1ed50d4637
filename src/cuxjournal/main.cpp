// cux-journal: reads a ceremony journal that cux wrote (CUX_JOURNAL), offline.
//   cux-journal verify FILE [--head HEX]   exit 0 when it holds, 1 when not
//   cux-journal show FILE                  the transcript for the witnesses
//   cux-journal --help | --version         exit 0
// A usage error exits with status 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "common/journal.h"
#include "cux_version.h"
#include "cuxjournal/show.h"
#include "cuxjournal/verify.h"
#include "sdk/screentext.h"
#include "sdk/writer.h"

namespace {

// The same text serves --help, where it goes to the normal output with status 0, and usage(),
// where it goes to the error output with status 2.
constexpr const char* kUsage =
    "Usage: cux-journal verify FILE [--head HEX]\n"
    "       cux-journal show FILE\n"
    "       cux-journal --help | --version\n"
    "\n"
    "verify  checks the journal's chain, every module answer against the module key\n"
    "        a listing in the journal established from a verified certificate chain,\n"
    "        and every administrator signature against the signer's key. Without\n"
    "        --head it proves the journal consistent, not complete; --head also\n"
    "        proves that nothing was cut off up to that line (HEX: the head digest\n"
    "        read out), and says how many lines were appended after it.\n"
    "show    prints the transcript of the runs the journal records.\n";

// Callers return this result directly, so its 2 becomes the exit status. `why` can quote an
// argument as typed, hence the filter; when it is empty, as for a call without arguments, the
// usage text stands alone.
int usage(const std::string& why) {
    if (!why.empty()) {
        sdk::ErrOutput().Write(sdk::WithoutControlCharacters("cux-journal: " + why) + "\n");
    }
    sdk::ErrOutput().Write(kUsage);
    return 2;
}

// Reports carry the path and texts quoted from the journal, so the whole text is filtered here,
// just before it is written. Line feeds pass through, which is why verify() indents a quoted
// reason beforehand.
void say(const std::string& text) {
    sdk::Output().Write(sdk::WithoutControlCharacters(text));
}

// The file to read: a regular file only, so that a FIFO or a device cannot
// keep the reader waiting or reading for ever.
int openJournal(const std::string& path, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block right here, before the
    // check of the file type below could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "Could not open " + path + ": " + std::strerror(errno) + ".";
        return -1;
    }
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so the file checked is the file
    // read even if the path is replaced meanwhile. The caller gets only -1 and so could not close
    // the descriptor itself.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file.";
        return -1;
    }
    return fd;
}

// Runs `read` on the journal at `path`, or says why it cannot be opened.
template <class Read>
int withJournal(const std::string& path, Read read) {
    // `read` takes the stream and returns the exit status. A journal that cannot be opened gives
    // 1, the same status as one that does not verify; 2 stays for usage errors.
    std::string error;
    const int fd = openJournal(path, error);
    if (fd < 0) {
        sdk::ErrOutput().Write(sdk::WithoutControlCharacters(error) + "\n");
        return 1;
    }
    __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::in);  // closes fd
    // The stream only points to `buf`, so `buf` has to be declared first and thereby outlive it.
    std::istream in(&buf);
    return read(in);
}

int verify(std::istream& in, const std::string& path, const std::optional<std::string>& head) {
    const cuxjournal::VerifyResult r = cuxjournal::VerifyJournal(in, head);
    if (!r.ok) {
        // The reason may quote the journal; its further lines are indented so
        // that none of them can pass for a line of this report.
        std::string reason;
        // A reason "a\nb" comes out as "a" and, on the next line, four blanks and "b".
        for (const char c : r.reason) {
            reason += c == '\n' ? std::string("\n    ") : std::string(1, c);
        }
        say("The journal " + path + " does not verify.\nseq " + std::to_string(r.seq) + ": " +
            reason + "\n");
        return 1;
    }
    const auto& c = r.counts;
    std::string text = "The journal " + path + " verifies: " + std::to_string(c.lines) +
                       " lines.\n" + "  runs                 " + std::to_string(c.runs) + "\n" +
                       "  requests             " + std::to_string(c.requests);
    // Counts that are usually of no interest (unanswered, rejected, ends of chains, nothing came
    // back) are mentioned only when above zero; the others are printed even when zero.
    if (c.unanswered > 0) text += " (" + std::to_string(c.unanswered) + " without an answer)";
    text += "\n  answers              " + std::to_string(c.answers);
    if (c.rejected > 0) text += " (" + std::to_string(c.rejected) + " rejected by cux)";
    // Ends of chains get a line of their own, so that a refusal the listing expects is not read as
    // a rejected answer.
    if (c.chainEnds > 0) {
        text += "\n  ends of chains       " + std::to_string(c.chainEnds) +
                " (the module's \"not found\" past its last certificate, as a listing expects)";
    }
    if (c.notReceived > 0) {
        text += "\n  nothing came back    " + std::to_string(c.notReceived);
    }
    text += "\n  signed commands      " + std::to_string(c.signedCommands) + "\n" +
            "  signatures checked   " + std::to_string(c.signatures) + "\n" +
            "  module keys          " + std::to_string(c.moduleKeys) +
            " established from certificate chains verified again\n";
    text += "Head: " +
            (r.head.empty() ? std::string("none (the journal is empty)")
                            : common::JournalHeadGroups(r.head)) +
            "\n";
    // Reached only when the journal verifies. With a head given, extendedBy counts the lines after
    // the one it belongs to: 0 means it is the digest of the last line, 1 prints "1 line", 3
    // prints "3 lines".
    if (head && r.extendedBy == 0) {
        text += "The head is the digest given: nothing was cut off the end.\n";
    } else if (head) {
        const std::string lines = r.extendedBy == 1 ? " line" : " lines";
        text += "The head given is the digest of seq " + std::to_string(r.headSeq) +
                ": nothing was cut off up to it, and the journal was extended by " +
                std::to_string(r.extendedBy) + lines + " after this head.\n";
    } else {
        text +=
            "Without --head this proves the journal consistent, not complete: lines cut off its "
            "end would not show.\n";
    }
    say(text);
    return 0;
}

// The status is 0 even when some lines cannot be read: ShowJournal lists those in the transcript
// instead of failing.
int show(std::istream& in, const std::string& path) {
    // ShowJournal filters every text from the journal itself.
    sdk::Output().Write(cuxjournal::ShowJournal(in, path));
    return 0;
}

// --help and --version count only as the sole argument; with anything after them they fall through
// to "unknown command" and status 2.
int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage("");
    const std::string& command = args[0];
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        sdk::Output().Write(kUsage);
        return 0;
    }
    if (args.size() == 1 && command == "--version") {
        sdk::Output().Write(std::string("cux-journal ") + cux_generated::kVersionText + "\n");
        return 0;
    }
    if (command == "show") {
        if (args.size() != 2) return usage("show takes one FILE.");
        // Capturing by reference is sound because withJournal calls the lambda before it returns,
        // while `args` still exists.
        return withJournal(args[1], [&](std::istream& in) { return show(in, args[1]); });
    }
    if (command != "verify") return usage("unknown command " + command + ".");
    std::optional<std::string> file;
    std::optional<std::string> head;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--head") {
            // As read aloud: one argument, or the groups of four as they were
            // typed, unquoted.
            std::string digits;
            std::size_t count = 0;
            // Stopping at 64 digits leaves a FILE after the digest alone, even if its name looks
            // like a hex group: 16 groups of four make 64, and the 17th argument goes back to the
            // outer loop. The inner ++i moves the outer index past each group taken.
            while (i + 1 < args.size() && count < 64 && cuxjournal::IsHexGroup(args[i + 1])) {
                // Blanks are not counted, so one quoted argument "ab12 cd34" adds 8 digits, as the
                // two groups typed separately would.
                for (const char c : args[++i]) count += c == ' ' ? 0 : 1;
                digits += args[i];
            }
            head = cuxjournal::NormalizeHead(digits);
            if (!head) return usage("--head takes 64 hexadecimal digits (blanks allowed).");
        } else if (!file && !args[i].starts_with("--")) {
            file = args[i];
        } else {
            return usage("unexpected argument " + args[i] + ".");
        }
    }
    if (!file) return usage("verify needs a FILE.");
    // The journal is opened only after all arguments were accepted, so a usage error is reported
    // whether or not the file exists.
    return withJournal(*file, [&](std::istream& in) { return verify(in, *file, head); });
}

}  // namespace

// An exception that gets this far ends with status 1, so that 2 keeps meaning a usage error.
int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        sdk::ErrOutput().Write(std::string("cux-journal: unexpected error: ") + e.what() + "\n");
        return 1;
    }
}
