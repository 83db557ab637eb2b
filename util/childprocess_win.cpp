// The Win32 side of the child process runner; compiled only for Windows.
#include "util/childprocess.h"
#include "util/cmdline.h"


#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>

using namespace Qt::StringLiterals;

std::wstring windowsCommandLine(const QList<QByteArray> &argv)
{
    // Paths are held as UTF-8 on Windows; the tools of the Cygwin folder
    // split their command line by other rules than the C runtime.
    std::vector<std::string> words;
    words.reserve(argv.size());
    for (const QByteArray &word : argv)
        words.push_back(word.toStdString());
    const cmdline::Style style = !words.empty() && cmdline::isCygwinProgram(words.front())
        ? cmdline::Style::Cygwin
        : cmdline::Style::CRuntime;
    return QString::fromStdString(cmdline::commandLine(words, style)).toStdWString();
}

namespace {

class WinChild final : public ChildProcess
{
public:
    WinChild(HANDLE process, HANDLE readEnd)
        : process_(process)
        , read_(readEnd)
    {
    }

    ~WinChild() override
    {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_, 1);
        CloseHandle(read_);
        CloseHandle(process_);
    }

    int finish() override
    {
        if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0)
            throw std::system_error(int(GetLastError()), std::system_category(), "waiting for a command");
        DWORD code = 0;
        if (!GetExitCodeProcess(process_, &code))
            throw std::system_error(int(GetLastError()), std::system_category(), "waiting for a command");
        return int(code);
    }

    void stop() override
    {
        // The handle stays open until destruction, so it cannot name another
        // process; on an ended process this fails and changes nothing.
        TerminateProcess(process_, 1);
    }

protected:
    qsizetype readSome(char *buf, qsizetype size) override
    {
        using Clock = std::chrono::steady_clock;
        if (done_)
            return 0;
        for (;;) {
            // A process the program left behind may keep the pipe open for
            // ever: once the program itself has ended, its output gets a
            // short grace and then counts as complete. Only bytes already in
            // the pipe are read, so no read blocks past that.
            if (!exitedAt_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0)
                exitedAt_ = Clock::now();
            qint64 leftMs = ExitCheckMs;
            if (exitedAt_) {
                leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *exitedAt_ + std::chrono::milliseconds(OutputGraceMs) - Clock::now()).count();
                if (leftMs <= 0) {
                    done_ = true;
                    return 0;
                }
            }
            DWORD avail = 0;
            if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &avail, nullptr)) {
                const DWORD err = GetLastError();
                if (err == ERROR_BROKEN_PIPE) {
                    done_ = true;
                    return 0;
                }
                throw std::system_error(int(err), std::system_category(), "reading the output of a command");
            }
            if (avail > 0) {
                DWORD n = 0;
                if (!ReadFile(read_, buf, DWORD(std::min<qsizetype>(size, avail)), &n, nullptr)) {
                    const DWORD err = GetLastError();
                    if (err == ERROR_BROKEN_PIPE) {
                        done_ = true;
                        return 0;
                    }
                    throw std::system_error(int(err), std::system_category(), "reading the output of a command");
                }
                if (n > 0)
                    return qsizetype(n);
                continue;
            }
            // Nothing to read yet: wake at the program's end or after a
            // short while to look at the pipe again.
            const DWORD waitMs = DWORD(std::min<qint64>(leftMs, exitedAt_ ? 20 : ExitCheckMs));
            if (exitedAt_)
                Sleep(waitMs);
            else
                WaitForSingleObject(process_, waitMs);
        }
    }

private:
    HANDLE process_;
    HANDLE read_;
    std::optional<std::chrono::steady_clock::time_point> exitedAt_;  // reading thread only
    bool done_ = false;
};

ChildStart failure(DWORD err)
{
    return {nullptr, u"%1 (%2)"_s.arg(err).arg(qt_error_string(int(err)))};
}

} // namespace

ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir)
{
    if (argv.isEmpty() || argv.front().isEmpty())
        return failure(ERROR_FILE_NOT_FOUND);

    std::wstring commandLine = windowsCommandLine(argv);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return failure(GetLastError());
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return failure(err);
    }

    // Only these two handles reach the child, also when another thread
    // starts a program at the same time.
    HANDLE inherit[2] = {nul, writeEnd};
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto *attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = writeEnd;
    si.StartupInfo.hStdError = writeEnd;
    si.lpAttributeList = attrs;

    const std::wstring dir = QString::fromUtf8(workdir).toStdWString();
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   workdir.isEmpty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    CloseHandle(writeEnd);
    CloseHandle(nul);
    if (!ok) {
        CloseHandle(readEnd);
        return failure(err);
    }
    CloseHandle(pi.hThread);
    return {std::make_unique<WinChild>(pi.hProcess, readEnd), {}};
}
