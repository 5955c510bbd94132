# Include paths of the configuration area after it moved into rooms: run
#   sed -i -f tools/include_moves.sed FILES...
# over sources written against the old flat config/ folder. Running it twice changes nothing.
s|"config/forms\.hpp"|"forms/forms.hpp"|g
s|"config/forms_value\.hpp"|"forms/forms_value.hpp"|g
s|"config/ambient\.hpp"|"config/records/ambient.hpp"|g
s|"config/calibration\.hpp"|"config/records/calibration.hpp"|g
s|"config/config\.hpp"|"config/records/config.hpp"|g
s|"config/continuous_extra\.hpp"|"config/records/continuous_extra.hpp"|g
s|"config/control_enums\.hpp"|"config/records/control_enums.hpp"|g
s|"config/device\.hpp"|"config/records/device.hpp"|g
s|"config/effect\.hpp"|"config/records/effect.hpp"|g
s|"config/fader_map\.hpp"|"config/records/fader_map.hpp"|g
s|"config/key_extra\.hpp"|"config/records/key_extra.hpp"|g
s|"config/key_feedback\.hpp"|"config/records/key_feedback.hpp"|g
s|"config/key_led\.hpp"|"config/records/key_led.hpp"|g
s|"config/key_map\.hpp"|"config/records/key_map.hpp"|g
s|"config/led\.hpp"|"config/records/led.hpp"|g
s|"config/lights\.hpp"|"config/records/lights.hpp"|g
s|"config/oled_osc\.hpp"|"config/records/oled_osc.hpp"|g
s|"config/pot_map\.hpp"|"config/records/pot_map.hpp"|g
s|"config/preset\.hpp"|"config/records/preset.hpp"|g
s|"config/text\.hpp"|"config/text/text.hpp"|g
s|"config/migrations\.hpp"|"config/text/migrations.hpp"|g
s|"config/compact\.hpp"|"config/text/compact.hpp"|g
s|"config/compare\.hpp"|"config/text/compare.hpp"|g
s|"config/merge\.hpp"|"config/text/merge.hpp"|g
s|"config/validate\.hpp"|"config/rules/validate.hpp"|g
s|"config/validation_issue\.hpp"|"config/rules/validation_issue.hpp"|g
s|"config/formula\.hpp"|"config/rules/formula.hpp"|g
s|"config/keystroke\.hpp"|"config/rules/keystroke.hpp"|g
s|"config/colour\.hpp"|"config/rules/colour.hpp"|g
s|"config/keys\.hpp"|"config/rules/keys.hpp"|g
s|"config/factory\.hpp"|"config/factory/factory.hpp"|g
s|"config/preset_file\.hpp"|"presets/preset_file.hpp"|g
s|"config/templates\.hpp"|"presets/templates.hpp"|g
