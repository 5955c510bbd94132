// Lines of the inspection log (`inspections.jsonl`), which anything may have edited. A line that
// reads as a record, written and read again, gives the same JSON text; its CSV row is built.
#include <string>

#include "fuzz/fuzz.hpp"
#include "inspect/log.hpp"
#include "inspect/record.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    std::string_view text = fuzz::text_of(data, size);
    // The log is read line by line; every line of the input is one candidate record.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (auto record = inspection_record_from_line(line)) {
            const std::string written = inspection_json_text(*record);
            auto again = inspection_record_from_line(written);
            fuzz::check(again.has_value(), "a written record does not read back", written);
            const std::string rewritten = inspection_json_text(*again);
            fuzz::check(rewritten == written, "the record does not survive a round trip", written, rewritten);
            (void)inspection_csv_row(*record);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    (void)inspection_record_from_text(fuzz::text_of(data, size));
    return 0;
}
