// The text checkers of the configuration: light formulas, keystrokes and macros, colours, key ids.
// The first byte picks the checker; the rest is the text. A colour and a key id that read are
// written and read again to the same value.
#include "config/rules/colour.hpp"
#include "config/rules/formula.hpp"
#include "config/rules/keys.hpp"
#include "config/rules/keystroke.hpp"
#include "fuzz/fuzz.hpp"

using namespace orvane;

ORVANE_FUZZ_TARGET {
    if (size == 0) return 0;
    const auto text = fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0: (void)light_code_check(text); break;
        case 1: (void)keystroke_check(text); break;
        case 2: (void)macro_check(text); break;
        case 3: {
            auto colour = colour_parse(text);
            if (!colour) break;
            auto again = colour_parse(colour_text(*colour));
            fuzz::check(again && *again == *colour, "a colour does not survive its text", text, colour_text(*colour));
            break;
        }
        default: {
            auto key = key_id_parse(text);
            if (!key) break;
            const auto shown = key_id_display(*key);
            auto again = key_id_parse(shown);
            fuzz::check(again && *again == *key, "a key id does not survive its display", text, shown);
            fuzz::check(panel_key_from_index(panel_key_index(*key)) == *key, "a key's index does not give it back",
                        text);
            break;
        }
    }
    return 0;
}
