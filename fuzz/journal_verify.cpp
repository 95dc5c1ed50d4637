// cux-journal's reading of a journal, which may have been changed in any way:
// verify and show over the input as it is, and verify again over the input
// with its chain written anew, so that the checks of every line are reached,
// not only those before the first broken link.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/journal.h"
#include "cuxjournal/show.h"
#include "cuxjournal/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(text);
        (void)cuxjournal::VerifyJournal(in, std::string(64, '0'));
    }
    {
        std::istringstream in(text);
        (void)cuxjournal::ShowJournal(in, "fuzz");
    }
    std::string rechained;
    std::string prev = common::JournalFirstPrev;
    std::uint64_t seq = 1;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        auto line = nlohmann::ordered_json::parse(text.substr(from, end - from), nullptr, false);
        from = end + 1;
        if (line.is_discarded() || !line.is_object()) continue;
        line["seq"] = seq++;
        line["prev"] = prev;
        const std::string out = common::JournalLineText(line);
        prev = common::JournalLineDigest(out);
        rechained += out;
    }
    std::istringstream in(rechained);
    (void)cuxjournal::VerifyJournal(in);
    return 0;
}
