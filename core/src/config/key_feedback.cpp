/*
 * Takes the expectation text for key feedback from the name in its record description.
 */
#include "config/key_feedback.hpp"

namespace orvane {

std::string key_feedback_expecting() { return forms::struct_expecting(forms::RecordDesc<KeyFeedback>::name); }

}  // namespace orvane
