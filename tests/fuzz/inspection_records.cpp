// Lines of the inspection log (`inspections.jsonl`), which anything may have edited. A line that
// reads as a record, written and read again, gives the same JSON text; its CSV row is built. The
// whole input as the log file reads as the same records as its lines one by one.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "inspect/log.hpp"
#include "inspect/record.hpp"

using namespace orvane;

namespace {
// One folder per process for the log file, removed at exit.
const std::filesystem::path& log_folder() {
    static const std::filesystem::path folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "orvane-fuzz-inspect-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        static const std::string keep = name;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return std::filesystem::path(name);
    }();
    return folder;
}
}  // namespace

ORVANE_FUZZ_TARGET {
    std::string_view text = fuzz::text_of(data, size);
    std::vector<std::string> by_line;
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
            by_line.push_back(written);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    (void)inspection_record_from_text(fuzz::text_of(data, size));

    {
        std::ofstream out(log_folder() / "inspections.jsonl", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto records = inspection_records_read(log_folder());
    fuzz::check(records.has_value(), "the log file cannot be read");
    std::vector<std::string> by_file;
    for (const InspectionRecord& r : *records) by_file.push_back(inspection_json_text(r));
    fuzz::check(by_file == by_line, "the log file reads other records than its lines");
    return 0;
}
