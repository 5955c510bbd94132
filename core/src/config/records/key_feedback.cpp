/*
 * Defines the routes for feedback rules and builds their expecting text from the record's
 * described name, not a second literal.
 */
#include "config/records/key_feedback.hpp"

namespace orvane {

ORVANE_ENUM_ROUTES_DEFINE(feedback_source, FeedbackSource)
ORVANE_ENUM_ROUTES_DEFINE(feedback_map, FeedbackMap)
ORVANE_RECORD_ROUTES_DEFINE(key_feedback, KeyFeedback)

std::string key_feedback_expecting() { return forms::struct_expecting(forms::RecordDesc<KeyFeedback>::name); }

}  // namespace orvane
