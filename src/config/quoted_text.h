// Text quoted for the files and reports we write: TOML basic strings and JSON strings. A name or path that
// holds a quote, a backslash or a control character must not be able to end its string early or break the
// document around it.
#pragma once

#include <string>
#include <string_view>

// `text` between double quotes as a TOML basic string: '"', '\' and the control characters (U+0000..U+001F,
// U+007F) become escapes; everything else is copied byte for byte.
std::string toml_quoted(std::string_view text);

// Appends `text` escaped for the inside of a JSON string (no quotes added): '"', '\' and control characters
// become escapes, and bytes that are not well-formed UTF-8 become U+FFFD so the report always parses.
void json_escape_append(std::string& out, std::string_view text);
