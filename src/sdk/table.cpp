/*
 * Collects rows of cells and writes them as aligned columns. Add splits cells at line feeds into
 * screen rows; Print measures headers and waiting rows first, because padding needs the final
 * column widths, then writes and drops the rows. Widths and the header flag survive, so later
 * batches continue the same table.
 */
#include "sdk/table.h"

#include <algorithm>

#include "sdk/screentext.h"
#include "sdk/text.h"

namespace sdk {
// Keeps the writer's address, so the writer must outlive the table's use.
PrintableTable::PrintableTable(Writer& out, std::vector<std::string> headers)
    : m_writer(&out), m_headers(std::move(headers)), m_maxSizes(m_headers.size(), 0) {}

void PrintableTable::Add(const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string_view>> split;
    std::size_t height = 1;
    for (const auto& c : cells) {
        split.push_back(SplitAt(c, '\n'));
        height = std::max(height, split.back().size());
    }
    // Cells "a" and "x\ny" give the rows (a, x) and (empty, y).
    for (std::size_t i = 0; i < height; ++i) {
        std::vector<std::string> row;
        for (const auto& lines : split) {
            row.push_back(i < lines.size() ? std::string(lines[i]) : std::string());
        }
        m_rows.push_back(std::move(row));
    }
}

void PrintableTable::Print() {
    // Cells beyond the headers have no column; they are not shown.
    const std::size_t columns = m_headers.size();
    auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size() && c < columns; ++c) {
            m_maxSizes[c] = std::max(m_maxSizes[c], DisplayWidth(row[c]));
        }
    };
    measure(m_headers);
    for (const auto& row : m_rows) measure(row);

    auto layOut = [&](const std::vector<std::string>& row, bool header) {
        std::string line;
        for (std::size_t c = 0; c < row.size() && c < columns; ++c) {
            const std::string& cell = row[c];
            line += header ? HeaderColor(cell) : (c == 0 ? TableContentHeaderColor(cell) : cell);
            // A column width of 5 and a cell of 2 give 3 spaces before the gap; the last column
            // needs no padding.
            if (c + 1 < columns) {
                line.append(m_maxSizes[c] - std::min(m_maxSizes[c], DisplayWidth(cell)), ' ');
            }
            line += "   ";
        }
        m_writer->Write(line + "\n");
    };
    if (!m_headerPrinted) {
        layOut(m_headers, true);
        m_headerPrinted = true;
    }
    for (const auto& row : m_rows) layOut(row, false);
    m_rows.clear();
}
}  // namespace sdk
