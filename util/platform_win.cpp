// The Win32 side of the platform interface; compiled only for Windows.
#include "util/platform.h"

#include "util/shellops_win.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <winnetwk.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace {

// The shell-link class and its interfaces, spelled out so no GUID library
// is needed at link time.
const GUID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::wstring wide(const QString &s)
{
    return s.toStdWString();
}

// Paths reach the platform in the generic "/" form, as UTF-8 bytes.
std::wstring widePath(const QByteArray &path)
{
    QString s = QString::fromUtf8(path);
    s.replace(u'/', u'\\');
    return s.toStdWString();
}

std::wstring widePath(const QString &path)
{
    QString s = path;
    s.replace(u'/', u'\\');
    return s.toStdWString();
}

// COM for the calling thread, once; a failure is left to the call that
// needs it.
void ensureCom()
{
    thread_local bool done = false;
    if (!done) {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        done = true;
    }
}

// A change-notification handle with an event beside it, so that closing
// the watch can end a wait at once instead of after its timeout.
class WinChangeNotification : public Platform::ChangeNotification
{
public:
    WinChangeNotification(HANDLE change, HANDLE wakeEvent)
        : change_(change), wake_(wakeEvent)
    {
    }
    ~WinChangeNotification() override
    {
        FindCloseChangeNotification(change_);
        CloseHandle(wake_);
    }
    Wait wait(int timeoutMs) override
    {
        const HANDLE handles[2] = {change_, wake_};
        switch (WaitForMultipleObjects(2, handles, FALSE, DWORD(timeoutMs))) {
        case WAIT_OBJECT_0:
            return Wait::Signalled;
        case WAIT_OBJECT_0 + 1:
        case WAIT_TIMEOUT:
            return Wait::Timeout;
        default:
            return Wait::Failed;
        }
    }
    bool rearm() override { return FindNextChangeNotification(change_) != FALSE; }
    void wake() override { SetEvent(wake_); }

private:
    HANDLE change_;
    HANDLE wake_;
};

class WinPlatform : public Platform
{
public:
    bool isWindows() const override { return true; }

    QString getLogicalDriveStrings() const override
    {
        wchar_t buf[512];
        const DWORD n = GetLogicalDriveStringsW(DWORD(std::size(buf)), buf);
        if (n == 0 || n > std::size(buf))
            return {};
        return QString::fromWCharArray(buf, int(n));
    }

    std::unique_ptr<ChangeNotification> findFirstChangeNotification(const QByteArray &path) const override
    {
        const HANDLE change = FindFirstChangeNotificationW(
            widePath(QString::fromUtf8(path)).c_str(), FALSE,
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE
                | FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE);
        if (change == INVALID_HANDLE_VALUE)
            return nullptr;
        const HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wake) {
            FindCloseChangeNotification(change);
            return nullptr;
        }
        return std::make_unique<WinChangeNotification>(change, wake);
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

    QString formatDateTime(const struct tm &t) const override
    {
        SYSTEMTIME st{};
        st.wYear = WORD(t.tm_year + 1900);
        st.wMonth = WORD(t.tm_mon + 1);
        st.wDayOfWeek = WORD(t.tm_wday);
        st.wDay = WORD(t.tm_mday);
        st.wHour = WORD(t.tm_hour);
        st.wMinute = WORD(t.tm_min);
        st.wSecond = WORD(t.tm_sec);
        wchar_t date[128];
        wchar_t time[128];
        const int nd = GetDateFormatW(0, 0, &st, nullptr, date, int(std::size(date)));
        const int nt = GetTimeFormatW(0, 0, &st, nullptr, time, int(std::size(time)));
        // The counts include the terminating NUL.
        const QString d = nd > 0 ? QString::fromWCharArray(date, nd - 1) : QString();
        const QString tt = nt > 0 ? QString::fromWCharArray(time, nt - 1) : QString();
        return d + u' ' + tt;
    }

    quint32 getFileAttributes(const QByteArray &path) const override
    {
        const DWORD a = GetFileAttributesW(widePath(path).c_str());
        return a == INVALID_FILE_ATTRIBUTES ? 0 : quint32(a);
    }

    std::optional<DiskSpace> getDiskFreeSpace(const QByteArray &path) const override
    {
        ULARGE_INTEGER avail{}, total{}, totalFree{};
        if (!GetDiskFreeSpaceExW(widePath(path).c_str(), &avail, &total, &totalFree))
            return std::nullopt;
        return DiskSpace{total.QuadPart, totalFree.QuadPart};
    }

    int getDriveType(const QString &root) const override
    {
        return int(GetDriveTypeW(wide(root).c_str()));
    }

    std::optional<QString> getUniversalName(const QString &root) const override
    {
        const std::wstring r = wide(root);
        DWORD size = 1024;
        std::vector<char> buf(size);
        DWORD rc = WNetGetUniversalNameW(r.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buf.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            buf.resize(size);
            rc = WNetGetUniversalNameW(r.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buf.data(), &size);
        }
        if (rc != NO_ERROR)
            return std::nullopt;
        const auto *info = reinterpret_cast<const UNIVERSAL_NAME_INFOW *>(buf.data());
        if (!info->lpUniversalName)
            return std::nullopt;
        return QString::fromWCharArray(info->lpUniversalName);
    }

    std::optional<VolumeInfo> getVolumeInformation(const QString &root) const override
    {
        wchar_t volume[MAX_PATH + 1] = {};
        wchar_t fs[MAX_PATH + 1] = {};
        if (!GetVolumeInformationW(wide(root).c_str(), volume, DWORD(std::size(volume)), nullptr, nullptr, nullptr,
                                   fs, DWORD(std::size(fs))))
            return std::nullopt;
        return VolumeInfo{QString::fromWCharArray(volume), QString::fromWCharArray(fs)};
    }

    std::optional<QString> shortcutTarget(const QByteArray &path) const override
    {
        ensureCom();
        IShellLinkW *link = nullptr;
        if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                    reinterpret_cast<void **>(&link))) || !link)
            return std::nullopt;
        std::optional<QString> result;
        IPersistFile *file = nullptr;
        if (SUCCEEDED(link->QueryInterface(kIidPersistFile, reinterpret_cast<void **>(&file))) && file) {
            if (SUCCEEDED(file->Load(widePath(path).c_str(), STGM_READ))) {
                wchar_t target[MAX_PATH * 4] = {};
                if (SUCCEEDED(link->GetPath(target, int(std::size(target)), nullptr, 0)))
                    result = QString::fromWCharArray(target);
            }
            file->Release();
        }
        link->Release();
        return result;
    }

    void initListingThread() const override
    {
        // A failure (COM already set up differently) is of no concern here.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }

    std::optional<struct stat> statPath(const QByteArray &path) const override
    {
        struct _stat64 s {};
        if (_wstat64(widePath(path).c_str(), &s) != 0)
            return std::nullopt;
        struct stat st {};
        st.st_mode = decltype(st.st_mode)(s.st_mode);
        st.st_size = decltype(st.st_size)(s.st_size);
        st.st_mtime = decltype(st.st_mtime)(s.st_mtime);
        st.st_atime = decltype(st.st_atime)(s.st_atime);
        st.st_ctime = decltype(st.st_ctime)(s.st_ctime);
        return st;
    }

    std::optional<QString> classesRootDefault(const QString &subKey, RegistryView view) const override
    {
        const REGSAM access = KEY_READ | (view == RegistryView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(subKey).c_str(), 0, access, &key) != ERROR_SUCCESS)
            return std::nullopt;
        std::optional<QString> result;
        DWORD type = 0;
        DWORD bytes = 0;
        if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS
            && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
            DWORD got = DWORD(buf.size() * sizeof(wchar_t));
            if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &got)
                == ERROR_SUCCESS) {
                // The stored text may or may not end in a NUL.
                size_t n = got / sizeof(wchar_t);
                while (n > 0 && buf[n - 1] == L'\0')
                    --n;
                result = QString::fromWCharArray(buf.data(), qsizetype(n));
            }
        }
        RegCloseKey(key);
        return result;
    }

    QSize systemIconSize() const override
    {
        return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
    }

    bool extractIconToBmp(const QString &file, int index, QSize size, const QString &bmpPath) const override
    {
        HICON largeIcon = nullptr;
        HICON smallIcon = nullptr;
        const UINT n = ExtractIconExW(widePath(file).c_str(), index, &largeIcon, &smallIcon, 1);
        if (n == UINT(-1) || !largeIcon || !smallIcon) {
            if (largeIcon)
                DestroyIcon(largeIcon);
            if (smallIcon)
                DestroyIcon(smallIcon);
            return false;
        }
        DestroyIcon(largeIcon);

        const int w = size.width();
        const int h = size.height();
        bool ok = false;
        HDC screen = GetDC(nullptr);
        HBITMAP bitmap = screen ? CreateCompatibleBitmap(screen, w, h) : nullptr;
        HDC mem = screen ? CreateCompatibleDC(screen) : nullptr;
        if (screen && bitmap && mem) {
            HGDIOBJ old = SelectObject(mem, bitmap);
            RECT all{0, 0, w, h};
            HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
            if (white) {
                FillRect(mem, &all, white);
                DeleteObject(white);
            }
            DrawIcon(mem, 0, 0, smallIcon);
            SelectObject(mem, old);
            ok = writeBmp(mem, bitmap, w, h, bmpPath);
        }
        DestroyIcon(smallIcon);
        if (mem)
            DeleteDC(mem);
        if (bitmap)
            DeleteObject(bitmap);
        if (screen)
            ReleaseDC(nullptr, screen);
        return ok;
    }

private:
    // Writes a bitmap (not selected into any DC) as a 24-bit BMP file.
    static bool writeBmp(HDC dc, HBITMAP bitmap, int w, int h, const QString &path)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = h; // bottom-up rows, as BMP files store them
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        const DWORD stride = DWORD((w * 3 + 3) & ~3);
        const DWORD imageBytes = stride * DWORD(h);
        std::vector<BYTE> pixels(imageBytes);
        if (GetDIBits(dc, bitmap, 0, UINT(h), pixels.data(), &info, DIB_RGB_COLORS) == 0)
            return false;
        info.bmiHeader.biSizeImage = imageBytes;

        BITMAPFILEHEADER head{};
        head.bfType = 0x4D42; // "BM"
        head.bfOffBits = DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
        head.bfSize = head.bfOffBits + imageBytes;

        FILE *f = _wfopen(widePath(path).c_str(), L"wb");
        if (!f)
            return false;
        const bool ok = std::fwrite(&head, sizeof head, 1, f) == 1
                        && std::fwrite(&info.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f) == 1
                        && std::fwrite(pixels.data(), 1, imageBytes, f) == imageBytes;
        return std::fclose(f) == 0 && ok;
    }
};

} // namespace

std::unique_ptr<Platform> makeNativePlatform()
{
    return std::make_unique<WinPlatform>();
}
