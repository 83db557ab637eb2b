// Stand-ins for the Cygwin tools the file operations start on Windows, for
// running the Windows program and its tests under Wine without Cygwin. One
// program, named cp.exe, mv.exe, rm.exe or mkdir.exe, doing what the jobs
// ask of those tools with the arguments they pass:
//   cp -drx -n -t DIR SOURCE...     mv -n -t DIR SOURCE...
//   rm -rf --one-file-system PATH...   mkdir PATH
// Each entry done is printed as "'from' -> 'to'" (or the path removed or
// made); a failure is printed and ends with status 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

void say(const std::wstring &text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    std::fputs((out + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int fail(const std::wstring &what, const std::error_code &ec)
{
    const std::string m = ec.message();
    say(what + L": " + std::wstring(m.begin(), m.end()));
    return 1;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::wstring tool = fs::path(argv[0]).stem().wstring();
    for (wchar_t &c : tool)
        c = wchar_t(towlower(c));
    std::vector<std::wstring> operands;
    std::wstring targetDir;
    bool noClobber = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"-t" && i + 1 < argc)
            targetDir = argv[++i];
        else if (a == L"-n")
            noClobber = true;
        else if (a == L"--")
            continue;
        else if (!a.empty() && a[0] == L'-')
            continue;  // -drx, -rf, --one-file-system: what the stand-in does anyway
        else
            operands.push_back(a);
    }
    std::error_code ec;
    if (tool == L"mkdir") {
        for (const std::wstring &p : operands) {
            if (!fs::create_directory(p, ec))
                return fail(L"mkdir " + p, ec ? ec : std::make_error_code(std::errc::file_exists));
            say(p);
        }
        return 0;
    }
    if (tool == L"rm") {
        for (const std::wstring &p : operands) {
            fs::remove_all(p, ec);
            if (ec)
                return fail(L"rm " + p, ec);
            say(p);
        }
        return 0;
    }
    if ((tool == L"cp" || tool == L"mv") && !targetDir.empty()) {
        for (const std::wstring &p : operands) {
            const fs::path to = fs::path(targetDir) / fs::path(p).filename();
            if (noClobber && fs::exists(fs::symlink_status(to))) {
                say(L"not replaced: " + to.wstring());
                continue;
            }
            if (tool == L"cp")
                fs::copy(p, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            else
                fs::rename(p, to, ec);
            if (ec)
                return fail(tool + L" " + p, ec);
            say(L"'" + p + L"' -> '" + to.wstring() + L"'");
        }
        return 0;
    }
    say(L"stand-in tools: " + tool + L" is not one of cp, mv, rm, mkdir, or lacks -t");
    return 2;
}
