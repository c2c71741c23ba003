// Reader of the BIRD services' environment files ("/etc/bird/envvars", "/etc/bird/envvars-lg"):
// shell-style assignments, read as plain text. Nothing in the file is ever run or expanded.
//
// Understood, line by line (lines end with LF, CRLF or CR):
// - surrounding white space of a line is ignored; empty lines and lines whose first character is
//   "#" are skipped (a "#" later in a line is part of the value, not a comment);
// - KEY=value, with blanks allowed around the "="; the key is the text before the first "=",
//   the value everything after it; lines without "=", or starting with "=", are skipped;
// - quoting: every double-quote and single-quote character at either end of the value is removed
//   (any number, in any mix), so KEY="value" and KEY='value' give value; white space inside the
//   quotes stays. No escapes, no "$" expansion, no line continuation; "export KEY=v" gives the
//   key "export KEY".
// - a key given twice keeps its last value; keys are case-sensitive.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace halyard::bird {

class EnvvarsFile {
public:
    // The assignments of the file. A missing file (symbolic links followed) is an
    // IllegalStateError "Required envvars file <absolute path> does not exist"; an unreadable file,
    // one of more than 1 MiB or one that is not valid UTF-8 an IoError.
    static std::map<std::string, std::string> read(const std::filesystem::path& path);
    // The assignments of a text, by the rules above.
    static std::map<std::string, std::string> parse(std::string_view text);
};

}  // namespace halyard::bird
