// The Win32 side of the child process runner; compiled only for Windows.
#include "util/childprocess.h"
#include "util/cmdline.h"
#include "util/win32/win32layer.h"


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
    // The first word alone picks the quoting for the whole line: "c:/cygwin/bin/cp" selects Cygwin
    // rules, while a bare "cp" has no folder to judge by and gets the C runtime's. The emptiness
    // test must come first, since front() on an empty vector is undefined.
    const cmdline::Style style = !words.empty() && cmdline::isCygwinProgram(words.front())
        ? cmdline::Style::Cygwin
        : cmdline::Style::CRuntime;
    return QString::fromStdString(cmdline::commandLine(words, style)).toStdWString();
}

namespace {

class WinChild final : public ChildProcess
{
public:
    explicit WinChild(std::unique_ptr<win32::Process> process)
        : process_(std::move(process))
    {
    }

    int finish() override
    {
        const std::optional<unsigned long> code = process_->wait();
        if (!code)
            throw std::system_error(int(GetLastError()), std::system_category(), "waiting for a command");
        // Exit codes from 0x80000000 up turn negative here: 0xC0000005 is returned as -1073741819.
        return int(*code);
    }

    void stop() override { process_->terminate(); }

    std::optional<qint64> writtenBytes() const override
    {
        const std::optional<uint64_t> written = process_->writtenBytes();
        if (!written)
            return std::nullopt;
        return qint64(*written);
    }

protected:
    // A result of 0 passes through as the end of the output, after which readLine() stops calling
    // this and flushes its last unfinished line. readLine() asks for at most 32 KiB, so neither
    // narrowing cast loses anything.
    qsizetype readSome(char *buf, qsizetype size) override
    {
        const long n = process_->read(buf, static_cast<unsigned long>(size));
        if (n < 0)
            throw std::system_error(int(GetLastError()), std::system_category(), "reading the output of a command");
        return qsizetype(n);
    }

private:
    std::unique_ptr<win32::Process> process_;
};

ChildStart failure(unsigned long err)
{
    return {nullptr, QString::fromStdWString(win32::errorText(err))};
}

} // namespace

ChildStart startChildProcess(const QList<QByteArray> &argv, const QByteArray &workdir)
{
    // Checked before the command line is built, because an empty program name would still be
    // quoted into a non-empty string.
    if (argv.isEmpty() || argv.front().isEmpty())
        return failure(ERROR_FILE_NOT_FOUND);
    win32::ProcessStart started
        = win32::startProcess(windowsCommandLine(argv), QString::fromUtf8(workdir).toStdWString(), true);
    if (!started.process)
        return failure(started.error);
    // The WinChild takes over the process object; the empty error string goes with a non-null
    // process.
    return {std::make_unique<WinChild>(std::move(started.process)), {}};
}
