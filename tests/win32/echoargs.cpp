// Prints each argument the C runtime parsed from its command line as one
// "<...>" line in UTF-8, and ends with exit code 7.
// "--leave-holder": starts a copy of itself that keeps the output open for
// a minute, prints "left", and ends at once. "--hold": sleeps a minute.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t **argv)
{
    // "\n" stays one byte: the caller compares bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc == 2 && std::wstring(argv[1]) == L"--hold") {
        Sleep(60000);
        return 0;
    }
    if (argc == 2 && std::wstring(argv[1]) == L"--leave-holder") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --hold";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return 3;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        std::fputs("left\n", stdout);
        std::fflush(stdout);
        return 7;
    }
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
