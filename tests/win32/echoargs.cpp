// Prints each argument the C runtime parsed from its command line as one
// "<...>" line in UTF-8, and ends with exit code 7.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    // "\n" stays one byte: the caller compares bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, out.data(), n, nullptr, nullptr);
        std::fputc('<', stdout);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputs(">\n", stdout);
    }
    std::fflush(stdout);
    return 7;
}
