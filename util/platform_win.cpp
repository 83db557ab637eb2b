// The Win32 side of the platform interface; compiled only for Windows.
#include "util/platform.h"

#include "util/shellops_win.h"

#include <windows.h>

namespace {

class WinPlatform : public Platform
{
public:
    bool isWindows() const override { return true; }

    QString getLogicalDriveStrings() const override
    {
        wchar_t buf[512];
        DWORD n = GetLogicalDriveStringsW(DWORD(std::size(buf)), buf);
        if (n == 0 || n > std::size(buf))
            return {};
        return QString::fromWCharArray(buf, int(n));
    }

    QString startProgram(const QList<QByteArray> &argv) const override { return WinShell::startProgram(argv); }
    void shellCopy(const QStringList &sources, const QString &destination) const override
    {
        WinShell::copy(sources, destination);
    }
    QString createShortcut(const QString &shortcutPath, const QString &targetPath) const override
    {
        return WinShell::createShortcut(shortcutPath, targetPath);
    }
    void showPropertySheet(const QString &path) const override { WinShell::showPropertySheet(path); }
    QString shellOpen(const QString &path) const override { return WinShell::open(path); }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform()
{
    return std::make_unique<WinPlatform>();
}
