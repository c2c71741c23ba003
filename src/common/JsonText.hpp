// Writing JSON text directly, for the documents of every cycle where building a tree first and
// dumping it cost more than the text itself.
#pragma once

#include <string>
#include <string_view>

namespace halyard::common {

// Appends `text` as a JSON string, byte for byte as nlohmann::json's dump writes it without
// ensure_ascii and with error_handler_t::replace: the quotation mark and the backslash escaped,
// \b \t \n \f \r by their short escapes, every other control character as \u00xx (lower-case
// hex), everything else (DEL and non-ASCII UTF-8 included) copied; each malformed UTF-8 sequence
// becomes one U+FFFD and the byte that broke it is read again as the start of the next.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace halyard::common
