#pragma once
// Checks a whole OSC mapping and lists every problem as a coded issue, M01 to M13, with the field's
// path in the file's own terms. The report is advice: every issue is an error, none stops the
// mapping from being stored or used, and the warnings stay empty.
#include "config/rules/validate.hpp"
#include "osc/mapping/mapping_set.hpp"

namespace orvane {

ValidationReport mapping_validate(const MappingSet& mapping);

}  // namespace orvane
