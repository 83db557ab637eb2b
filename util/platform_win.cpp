// The Win32 side of the platform interface; compiled only for Windows.
#include "util/platform.h"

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
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform()
{
    return std::make_unique<WinPlatform>();
}
