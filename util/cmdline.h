// Windows command lines from argument vectors. A Windows program receives one
// string and splits it itself: programs of the C runtime by its rules,
// programs of the Cygwin tools by Cygwin's, which also expand wildcards,
// read single quotes, "@file" and a leading "~" in words left unquoted.
// Plain C++ (UTF-8 bytes in and out) so that both the Qt side and the Win32
// layer use it, and the rules can be tested on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

enum class Style {
    CRuntime, // CommandLineToArgvW and the C runtimes' own parsers
    Cygwin,   // programs linked with the Cygwin library
};

// One argument (not the program) quoted so that a parser of the style gives
// it back byte for byte, wildcards and quotes included.
std::string quoteCRuntime(std::string_view arg);
std::string quoteCygwin(std::string_view arg);

// The whole command line: the program name quoted for CreateProcess (which
// reads it before either parser), then the arguments in the style.
std::string commandLine(const std::vector<std::string> &argv, Style style);

// Whether a program path names a tool of a Cygwin installation: its folder is
// "bin" in a folder whose name starts with "cygwin" ("c:/cygwin/bin/cp",
// "cygwin\bin\mv.exe", "D:/cygwin64/bin/rm").
bool isCygwinProgram(std::string_view program);

} // namespace cmdline
