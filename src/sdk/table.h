// The column tables of the terminal: cells may hold several lines, columns
// are as wide as their widest cell (colour sequences not counted), and a
// second Print adds rows under the same header.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/writer.h"

namespace sdk {

class PrintableTable {
  public:
    PrintableTable(Writer& out, std::vector<std::string> headers);
    void Add(const std::vector<std::string>& cells);
    void Print();

  private:
    Writer* m_writer;
    std::vector<std::string> m_headers;
    bool m_headerPrinted = false;
    std::vector<std::size_t> m_maxSizes;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace sdk
