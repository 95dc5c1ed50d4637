// Splitting text at a separator, for the fields of records, answers, URIs,
// versions and table cells.
#pragma once

#include <string_view>
#include <vector>

namespace sdk {

// The pieces of `text` between the occurrences of `separator`, in order: one
// more than there are separators, the empty ones kept ("a..b" gives "a", "",
// "b"; "" gives one empty piece). The pieces view `text`.
inline std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator)) {
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    out.push_back(text);
    return out;
}

}  // namespace sdk
