/*
 * Pushes bytes to a file descriptor until all are out or a write fails, behind two writers that
 * are created at their first use.
 */
#include "sdk/writer.h"

#include <unistd.h>

#include <cerrno>

namespace sdk {
namespace {

class FdWriter : public Writer {
  public:
    explicit FdWriter(int fd) : m_fd(fd) {}
    void Write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a failed write is ignored
            // write may take only a part: when 4 of 10 bytes went out, the next round sends the
            // other 6.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

  private:
    int m_fd;
};

}  // namespace

Writer& Output() {
    static FdWriter out(STDOUT_FILENO);
    return out;
}

Writer& ErrOutput() {
    static FdWriter err(STDERR_FILENO);
    return err;
}

}  // namespace sdk
