// Where the program's text goes: byte sinks, and the two process-wide ones over
// standard output and standard error.
#pragma once

#include <string>
#include <string_view>

namespace sdk {

// A byte sink; Output and ErrOutput are the process-wide ones over stdout/stderr.
class Writer {
  public:
    virtual ~Writer() = default;
    // A failed write is ignored.
    virtual void Write(std::string_view bytes) = 0;
};

Writer& Output();
Writer& ErrOutput();

// Collects everything written; for tests and for capturing a child's view.
class StringWriter : public Writer {
  public:
    void Write(std::string_view bytes) override { m_text.append(bytes); }
    const std::string& str() const { return m_text; }
    void clear() { m_text.clear(); }

  private:
    std::string m_text;
};

}  // namespace sdk
