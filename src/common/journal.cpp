#include "common/journal.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/digests.h"
#include "common/fingerprints.h"
#include "common/p521.h"
#include "sdk/bytes.h"
#include "sdk/ossl.h"

namespace common {

namespace {

// Written as 32 hexadecimal digits in the "run" member of each line.
constexpr std::size_t kRunIdBytes = 16;
// Far beyond any line cux writes (an import with three parts is a few
// kilobytes); a longer last line is not one of ours.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
constexpr std::size_t kTailChunk = 8192;
// readTail knows a journal line by this start, so appendLocked has to insert "seq" before any
// other member.
constexpr std::string_view kSeqPrefix = "{\"seq\":";

// Callers pass errno as a value, taken before any cleanup call that could change it. The result
// reads like "Could not open the journal j: Permission denied."
std::string sysText(const std::string& what, const std::string& path, int err) {
    return what + " the journal " + path + ": " + std::strerror(err) + ".";
}

const char* fateName(UnitFate fate) {
    switch (fate) {
        case UnitFate::Changed:
            return "changed";
        case UnitFate::Unchanged:
            return "unchanged";
        case UnitFate::Failed:
            return "failed";
        case UnitFate::NotTried:
            break;
    }
    return "not tried";
}

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    // Seconds and milliseconds come from the same count, so they cannot disagree: 65042 ms gives
    // 65 s and 42, and the text ends in 00:01:05.042Z.
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms.count() % 1000));
    return std::string(buf, n) + millis;
}

// The refusals of a FILE that is there, in the order a reader would ask.
sdk::Status checkFile(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return sdk::Error("The journal " + path + " is not a regular file.");
    }
    if (st.st_uid != ::geteuid()) {
        return sdk::Error("The journal " + path +
                          " belongs to another user; cux writes only a journal of its own user.");
    }
    // Others than the owner may not write it: the owner's cux runs are its only
    // writers, so a group's or the world's write permission serves nobody but
    // someone who would rewrite the record.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return sdk::Error("The journal " + path +
                          " may be written by other users; allow writing to its owner only "
                          "(chmod go-w).");
    }
    return {};
}

// Opens an existing FILE, or creates it. O_NOFOLLOW refuses a symbolic link
// as the last piece of the path; O_NONBLOCK keeps a FIFO from waiting for a
// reader.
sdk::Result<int> openFile(const std::string& path) {
    // Reading is needed for the tail of the file, and O_APPEND puts each write at the current end
    // whatever the file offset is.
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // The second round serves one case: the file was absent at the first open but there when this
    // run tried to create it. O_EXCL makes that visible as EEXIST.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            // Another run created it in between: open that one.
            if (fd < 0 && errno == EEXIST) continue;
            // The umask may narrow the mode; 0600 is what a journal is made with.
            if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
                // Saved first, because close may overwrite errno.
                const int err = errno;
                ::close(fd);
                return sdk::Error(sysText("Could not create", path, err));
            }
        }
        if (fd < 0) {
            if (errno == EISDIR) {
                return sdk::Error("The journal " + path + " is not a regular file.");
            }
            if (errno == ELOOP) {
                return sdk::Error("The journal " + path +
                                  " is a symbolic link; cux writes only to the file itself.");
            }
            return sdk::Error(sysText("Could not open", path, errno));
        }
        return fd;
    }
    // Reached only when both rounds found no file and then lost the race to create it.
    return sdk::Error(sysText("Could not open", path, EEXIST));
}

// pread may return fewer bytes than asked, so the loop goes on until n is used up. Getting 0 with
// bytes still due means the file shrank after its size was taken.
sdk::Status readFully(int fd, char* buf, std::size_t n, off_t at, const std::string& path) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, buf, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return sdk::Error(sysText("Could not read", path, errno));
        if (got == 0) {
            return sdk::Error("The journal " + path + " was cut short while cux read it.");
        }
        buf += got;
        at += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

// The defaults describe an empty file: the first line then gets seq 1 and the fixed starting value
// as its "prev".
struct Tail {
    std::uint64_t seq = 0;
    std::string prev = JournalFirstPrev;
};

// The seq and digest of the last line, read from the end of the file only: the
// file grows with every run, an append must not read it whole.
sdk::Result<Tail> readTail(int fd, off_t size, const std::string& path) {
    Tail tail;
    if (size == 0) return tail;
    const auto damaged = [&path](const std::string& why) {
        return sdk::Error("The journal " + path + " " + why +
                          " Check it with 'cux-journal verify " + path + "'.");
    };
    std::string buf;  // the last bytes of the file
    // File offset of the first byte in buf; it moves towards 0 as chunks are put in front.
    off_t from = size;
    std::size_t lineStart = std::string::npos;
    // Reads backwards until the start of the last line is in buf. With 10000 bytes and no earlier
    // line feed, the first round reads 8192 bytes from offset 1808, the second the remaining 1808
    // from offset 0.
    while (lineStart == std::string::npos) {
        // Checked between reads, so buf can pass the limit by one chunk at most.
        if (buf.size() > kMaxLineBytes) return damaged("ends with a line longer than 1 MiB.");
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<off_t>(from, static_cast<off_t>(kTailChunk)));
        from -= static_cast<off_t>(chunk);
        std::string more(chunk, '\0');
        if (sdk::Status st = readFully(fd, more.data(), chunk, from, path); !st) return st.error();
        buf.insert(0, more);
        if (buf.back() != '\n') {
            return damaged("does not end with a whole line: its last line was cut off.");
        }
        // The search skips the final line feed, which ends the last line, and looks for the one
        // before it. In "a\nbc\n" it starts at index 3 and finds index 1, so the line starts at 2.
        // A lone "\n" has nothing before it, and size() - 2 would wrap round.
        const std::size_t nl =
            buf.size() >= 2 ? buf.rfind('\n', buf.size() - 2) : std::string::npos;
        if (nl != std::string::npos) {
            lineStart = nl + 1;
        } else if (from == 0) {
            // The whole file is in buf and holds a single line.
            lineStart = 0;
        }
    }
    // The view keeps the closing line feed, so the digest taken below covers it too.
    const std::string_view line = std::string_view(buf).substr(lineStart);
    // cux writes "seq" first; a last line that does not start so is not one of
    // its lines, and chaining onto it would vouch for it.
    if (!line.starts_with(kSeqPrefix)) return damaged("does not end with a journal line.");
    std::uint64_t seq = 0;
    std::size_t i = kSeqPrefix.size();
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        // At this bound, seq * 10 + 9 still fits in 64 bits, and the later seq + 1 cannot wrap
        // either.
        if (seq > (UINT64_MAX - 9) / 10) return damaged("ends with a line whose seq is too large.");
        seq = seq * 10 + static_cast<std::uint64_t>(line[i] - '0');
    }
    // At least one digit and a comma right after the digits are required. Zero is refused because
    // it stands for the empty file.
    if (i == kSeqPrefix.size() || i >= line.size() || line[i] != ',' || seq == 0) {
        return damaged("does not end with a journal line.");
    }
    tail.seq = seq;
    tail.prev = JournalLineDigest(line);
    return tail;
}

// A write may take only part of the text; the rest is tried again until nothing is left.
sdk::Status writeAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sdk::Error(sysText("Could not write", path, errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Takes a line that did not reach FILE whole back off its end, down to `size`:
// a torn line would end the chain for every later run. When even that fails,
// the error says so after `failure`, since FILE then needs a person to look.
sdk::Error takeBack(int fd, off_t size, const std::string& path, const sdk::Error& failure) {
    int rc = 0;
    do {
        rc = ::ftruncate(fd, size);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return failure;
    return sdk::Error(failure.text() + " The part of the line written could not be taken back (" +
                      std::strerror(errno) + "): the journal " + path +
                      " now ends in an incomplete line.");
}

// Holds the exclusive lock on FILE for one append.
class FileLock {
  public:
    // Waits as long as another run holds the lock, and starts over when a signal interrupts the
    // wait. A failure is only stored, so the caller must look at error() before touching the file.
    explicit FileLock(int fd) : m_fd(fd) {
        int rc = 0;
        do {
            rc = ::flock(m_fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        m_err = rc == 0 ? 0 : errno;
    }
    ~FileLock() {
        if (m_err == 0) ::flock(m_fd, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int error() const { return m_err; }

  private:
    int m_fd;
    int m_err = 0;
};

sdk::Result<std::string> newRunId() {
    sdk::Bytes id(kRunIdBytes);
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        return sdk::OpensslError("Could not draw a run identifier for the journal.");
    }
    return sdk::HexLower(id);
}

// The bytes whose SHA-256 is the key's SKI (CalculateECKeyHash,
// CalculateRSAKeyHash): the uncompressed point of a P-521 key, the DER
// RSAPublicKey of an RSA key.
sdk::Result<sdk::Bytes> signerPublicBytes(const EVP_PKEY* key) {
    if (!key) return sdk::Error("No signature key was given for the journal.");
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) return RSAPublicKeyDer(key);
    return P521PublicPoint(key);
}

}  // namespace

nlohmann::ordered_json JournalUnit(const DomainEntry& de) {
    // nlohmann reads a list of pairs that each start with a string as an object, and ordered_json
    // keeps the members in this order.
    return {{"number", de.Domain_num},
            {"instance", de.Crypto_instance_id},
            {"hsm_id", de.Hsm_id},
            {"location", de.Location},
            {"serial", de.Serial_num}};
}

JournalEntry RunEntry(const JournalRun& run) {
    JournalEntry e{"run"};
    e.body["command"] = run.command;
    e.body["args"] = run.args;
    e.body["version"] = run.version;
    e.body["user"] = run.user;
    e.body["account"] = {{"guid", run.accountGuid}, {"name", run.accountName}};
    // Set as an array up front, so a run without units records [].
    e.body["units"] = nlohmann::ordered_json::array();
    for (const DomainEntry& de : run.units) {
        nlohmann::ordered_json unit = JournalUnit(de);
        // Only the run entry carries the unit's key; the units in a result entry go through
        // JournalFate and have none.
        unit["public_key"] = de.Public_key;
        e.body["units"].push_back(std::move(unit));
    }
    e.body["signers"] = nlohmann::ordered_json::array();
    for (const JournalSigner& s : run.signers) {
        e.body["signers"].push_back(
            {{"file", s.file}, {"description", s.description}, {"ski", s.ski}});
    }
    return e;
}

sdk::Result<JournalEntry> SignerKeyEntry(const std::string& file, const std::string& description,
                                         const EVP_PKEY* key) {
    auto publicKey = signerPublicBytes(key);
    if (!publicKey) return publicKey.error();
    JournalEntry e{"key"};
    e.body["of"] = "signer";
    e.body["file"] = file;
    e.body["description"] = description;
    // The hash is taken over the same bytes that "public_key" records, so a reader can recompute
    // the SKI from the line alone.
    e.body["ski"] = sdk::HexLower(Sha256(*publicKey));
    e.body["public_key"] = sdk::HexLower(*publicKey);
    return e;
}

JournalEntry ModuleKeyEntry(std::string_view module, std::string_view publicKeyHex) {
    JournalEntry e{"key"};
    e.body["of"] = "module";
    e.body["module"] = module;
    e.body["public_key"] = publicKeyHex;
    return e;
}

JournalEntry ResultEntry(bool ok, std::string_view text,
                         const std::vector<JournalUnitFate>& fates) {
    JournalEntry e{"result"};
    e.body["outcome"] = ok ? "OK" : "FAILED";
    e.body["text"] = text;
    // Without fates the member is left out altogether, not written as an empty array.
    if (!fates.empty()) {
        e.body["units"] = nlohmann::ordered_json::array();
        for (const JournalUnitFate& f : fates) e.body["units"].push_back(JournalFate(f));
    }
    return e;
}

JournalEntry StoppedEntry(std::string_view reason) {
    JournalEntry e{"result"};
    e.body["outcome"] = "STOPPED";
    e.body["text"] = reason;
    return e;
}

nlohmann::ordered_json JournalFate(const JournalUnitFate& fate) {
    return {{"unit", JournalUnit(fate.unit)}, {"fate", fateName(fate.fate)}};
}

// Hashes exactly the bytes given. To match a "prev", the line must be passed with its line feed,
// as readTail does.
std::string JournalLineDigest(std::string_view line) {
    return sdk::HexLower(Sha256(sdk::AsBytes(line)));
}

// Spaces go between groups only, and a short last group is kept: "abcdef" becomes "abcd ef", and
// the 64 digits of a SHA-256 become 16 groups.
std::string JournalHeadGroups(std::string_view digestHex) {
    std::string out;
    for (std::size_t i = 0; i < digestHex.size(); i += 4) {
        if (i > 0) out += ' ';
        out += digestHex.substr(i, 4);
    }
    return out;
}

std::string JournalLineText(const nlohmann::ordered_json& line) {
    // An indent of -1 keeps the object on one line, and line feeds inside strings are escaped, so
    // one entry is one line. Bytes that are not UTF-8 are replaced; by default dump would throw on
    // them.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Journal::Journal(std::string path, int fd, std::string runId)
    : m_path(std::move(path)), m_fd(fd), m_runId(std::move(runId)) {}

Journal::~Journal() {
    // Lines written with Later reach the disk even when the run ends early.
    if (m_unsynced) (void)::fsync(m_fd.get());
}

sdk::Result<std::unique_ptr<Journal>> Journal::Open(const std::string& path) {
    // Drawn before the file is opened, so a failure here does not leave a new, empty journal
    // behind.
    auto runId = newRunId();
    if (!runId) return runId.error();
    auto fd = openFile(path);
    if (!fd) return fd.error();
    struct stat st {};
    // Examines the open descriptor and not the path, so the checks apply to the very file that
    // will be written.
    if (::fstat(*fd, &st) != 0) {
        const int err = errno;
        ::close(*fd);
        return sdk::Error(sysText("Could not examine", path, err));
    }
    if (sdk::Status ok = checkFile(path, st); !ok) {
        ::close(*fd);
        return ok.error();
    }
    return std::unique_ptr<Journal>(new Journal(path, *fd, std::move(*runId)));
}

sdk::Result<std::uint64_t> Journal::Append(const JournalEntry& entry, JournalSync sync) {
    // The file lock belongs to the open file, which all threads using this object share, so it
    // cannot keep them apart; the mutex does.
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_broken) return *m_broken;
    auto seq = appendLocked(entry, sync);
    // Whatever failed may have left the disk behind the file: nothing may be
    // vouched for after it.
    if (!seq) m_broken = seq.error();
    return seq;
}

sdk::Result<std::uint64_t> Journal::appendLocked(const JournalEntry& entry, JournalSync sync) {
    const FileLock lock(m_fd.get());
    if (lock.error() != 0) return sdk::Error(sysText("Could not lock", m_path, lock.error()));
    // The name must still be this file: lines written to a file renamed away
    // would be lost to whoever reads FILE.
    struct stat mine {};
    struct stat named {};
    if (::fstat(m_fd.get(), &mine) != 0) {
        return sdk::Error(sysText("Could not examine", m_path, errno));
    }
    if (::lstat(m_path.c_str(), &named) != 0 || named.st_dev != mine.st_dev ||
        named.st_ino != mine.st_ino) {
        return sdk::Error("The journal " + m_path +
                          " was moved or replaced while cux was writing it.");
    }
    auto tail = readTail(m_fd.get(), mine.st_size, m_path);
    if (!tail) return tail.error();

    nlohmann::ordered_json line;
    line["seq"] = tail->seq + 1;
    line["prev"] = tail->prev;
    line["time"] = utcNow();
    line["run"] = m_runId;
    line["type"] = entry.type;
    for (const auto& [name, value] : entry.body.items()) line[name] = value;
    const std::string text = JournalLineText(line);

    if (sdk::Status st = writeAll(m_fd.get(), text, m_path); !st) {
        return takeBack(m_fd.get(), mine.st_size, m_path, st.error());
    }
    if (sync == JournalSync::Now) {
        if (::fsync(m_fd.get()) != 0) {
            const int err = errno;
            return takeBack(m_fd.get(), mine.st_size, m_path,
                            sdk::Error(sysText("Could not write", m_path, err)));
        }
        m_unsynced = false;
    } else {
        m_unsynced = true;
    }
    return tail->seq + 1;
}

sdk::Status Journal::Sync() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_broken) return *m_broken;
    if (!m_unsynced) return {};
    if (::fsync(m_fd.get()) != 0) {
        // Kept for good, because a second fsync after a failed one may report success although the
        // data never reached the disk.
        m_broken = sdk::Error(sysText("Could not write", m_path, errno));
        return *m_broken;
    }
    m_unsynced = false;
    return {};
}

bool Journal::FirstMention(const std::string& id) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // insert reports true only for an id not yet in the set. The set lives in memory, so ids from
    // earlier runs count as new.
    return m_mentioned.insert(id).second;
}

void Journal::NoteUnitFate(nlohmann::ordered_json fate) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // Only collected in memory; nothing reaches the file until a caller puts the fates into an
    // entry.
    m_fates.push_back(std::move(fate));
}

nlohmann::ordered_json Journal::UnitFates() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // Returns a copy made under the mutex, so later notes do not change what the caller holds.
    return m_fates;
}

void Journal::NoteResult(const std::string& member, nlohmann::ordered_json entry) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    nlohmann::ordered_json& list = m_notes[member];
    if (!list.is_array()) list = nlohmann::ordered_json::array();
    list.push_back(std::move(entry));
}

nlohmann::ordered_json Journal::ResultNotes() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_notes;
}

sdk::Result<std::unique_ptr<Journal>> OpenJournalFromEnvironment() {
    const char* path = std::getenv(JournalVariable);
    // An unset or empty variable is a success holding a null pointer, so callers must test the
    // pointer as well as the result.
    if (!path || !*path) return std::unique_ptr<Journal>();
    return Journal::Open(path);
}

}  // namespace common
