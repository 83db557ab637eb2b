#include "util/cmdline.h"

namespace cmdline {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The program name: CreateProcess and both parsers take it up to the next
// quote without any escapes, so only blanks need the quotes.
std::string quoteProgram(std::string_view program)
{
    if (!program.empty() && program.find_first_of(" \t") == std::string_view::npos)
        return std::string(program);
    return '"' + std::string(program) + '"';
}

} // namespace

std::string quoteCRuntime(std::string_view arg)
{
    // Wildcards are quoted too: runtimes linked with wildcard expansion
    // leave quoted words alone.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"*?[") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // Backslashes before the closing quote are doubled.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out.push_back('"');
        } else {
            out.append(backslashes, '\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back('"');
    return out;
}

std::string quoteCygwin(std::string_view arg)
{
    // Cygwin keeps a word as it stands only when it holds no wildcard, quote
    // or bracket, does not start with "~" (home folder) or "@" (a file of
    // further arguments) and has no separator in it.
    const bool plain = !arg.empty() && arg.front() != '~' && arg.front() != '@'
        && arg.find_first_of(" \t\n\r\v\"'*?[]{}()") == std::string_view::npos;
    if (plain)
        return std::string(arg);

    const bool drive = arg.size() >= 2 && isAsciiLetter(arg[0]) && arg[1] == ':';
    std::string out;
    if (!drive) {
        // Inside double quotes Cygwin reads \\ and \" as escapes and takes
        // every other character literally, wildcards included.
        out = "\"";
        for (char c : arg) {
            if (c == '\\' || c == '"')
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
        return out;
    }

    // A word starting with a drive ("C:..." or "\"C:...") is taken as a
    // Windows path: there a backslash is never an escape, but one before a
    // double quote still hides the quote from the word splitter. So
    // backslashes stand outside the quotes, where they are literal, and a
    // double quote goes inside single quotes.
    bool open = false;
    for (char c : arg) {
        if (c == '\\' || c == '"') {
            if (open)
                out.push_back('"');
            open = false;
            if (c == '\\')
                out.push_back('\\');
            else
                out += "'\"'";
            continue;
        }
        if (!open)
            out.push_back('"');
        open = true;
        out.push_back(c);
    }
    if (open)
        out.push_back('"');
    return out;
}

std::string commandLine(const std::vector<std::string> &argv, Style style)
{
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line.push_back(' ');
        if (i == 0)
            line += quoteProgram(argv[i]);
        else
            line += style == Style::Cygwin ? quoteCygwin(argv[i]) : quoteCRuntime(argv[i]);
    }
    return line;
}

bool isCygwinProgram(std::string_view program)
{
    std::string path(program);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    const size_t nameStart = path.rfind('/');
    if (nameStart == std::string::npos)
        return false;
    const std::string_view dir = std::string_view(path).substr(0, nameStart);
    const size_t binStart = dir.rfind('/');
    if (binStart == std::string_view::npos || !equalsNoCase(dir.substr(binStart + 1), "bin"))
        return false;
    std::string_view parent = dir.substr(0, binStart);
    const size_t parentStart = parent.find_last_of("/:");
    if (parentStart != std::string_view::npos)
        parent = parent.substr(parentStart + 1);
    return parent.size() >= 6 && equalsNoCase(parent.substr(0, 6), "cygwin");
}

} // namespace cmdline
