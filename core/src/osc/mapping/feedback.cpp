/*
 * Defines the feedback rule's conversions through the shared route macro and turns an action's
 * text into its enumerator.
 */
#include "osc/mapping/feedback.hpp"

namespace orvane {

ORVANE_MAPPING_ROUTES_DEFINE(feedback, Feedback)

Read<FeedbackAction> feedback_action_variants_identify(std::string_view text) {
    auto r = forms::variant_identify(text, forms::EnumDesc<FeedbackAction>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<FeedbackAction>(*r);
}

}  // namespace orvane
