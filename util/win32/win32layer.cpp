// Compiled only for Windows (and by the layer's own test program).
#include "util/win32/win32layer.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winnetwk.h>

#include <cstring>
#include <cwchar>

namespace win32 {

namespace {

constexpr int64_t kEpochDifference = 11644473600LL; // 1601 to 1970, seconds

// The high half is widened before the shift; a 32-bit shift by 32 would be undefined. The result
// counts 100-nanosecond steps since 1601, the form unixSeconds expects.
uint64_t joinFileTime(const FILETIME &t)
{
    return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Folder entries and single look-ups carry the same fields under the same
// names.
template<typename Data>
FileStatus statusOf(const Data &d)
{
    FileStatus s;
    s.attributes = d.dwFileAttributes;
    // High part 1 with low part 0 gives 4294967296 bytes, so files of 4 GB and more keep their
    // true size.
    s.size = (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    s.creationTime = joinFileTime(d.ftCreationTime);
    s.accessTime = joinFileTime(d.ftLastAccessTime);
    s.writeTime = joinFileTime(d.ftLastWriteTime);
    return s;
}

// Releases a COM interface at the end of a scope.
template<class T>
struct ComPtr
{
    T *p = nullptr;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    // For calls that store a new reference. Use it only while p is null, since an interface
    // already held would be overwritten without being released.
    T **out() { return &p; }
    T *operator->() const { return p; }
};

// The code appears as an unsigned decimal number: 0x80070005 starts the text with 2147942405.
std::wstring hresultText(HRESULT hr)
{
    return errorText(static_cast<unsigned long>(hr));
}

} // namespace

ComScope::ComScope()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE, meaning COM was already running here in the same mode, counts as success and needs
    // its own CoUninitialize. A thread in another mode makes the call fail, and then the
    // destructor must not undo what it didn't start.
    initialized_ = SUCCEEDED(hr);
}

ComScope::~ComScope()
{
    if (initialized_)
        CoUninitialize();
}

// Gives the number, then the system's message in brackets when there is one. An unknown code
// yields the bare number, so the result is never empty and callers can use an empty string to mean
// success.
std::wstring errorText(unsigned long error)
{
    wchar_t *buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast; LocalFree has to release it. IGNORE_INSERTS is needed because some messages hold %1
    // placeholders and no arguments are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::wstring text = std::to_wstring(error);
    if (n && buf) {
        std::wstring message(buf, n);
        LocalFree(buf);
        // System messages end in a line break, which would otherwise land before the closing
        // bracket.
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
            message.pop_back();
        text += L" (" + message + L")";
    }
    return text;
}

std::vector<std::wstring> logicalDrives()
{
    std::vector<std::wstring> drives;
    wchar_t buf[512];
    const DWORD n = GetLogicalDriveStringsW(DWORD(std::size(buf)), buf);
    // 0 is a failure; a count that doesn't fit means the buffer was too small and its content
    // can't be used. Both give an empty list.
    if (n == 0 || n >= std::size(buf))
        return drives;
    // The buffer holds strings such as "C:\" and "D:\", each ended by a NUL, with an empty string
    // closing the list. Each step skips one string and its NUL.
    for (const wchar_t *p = buf; *p; p += wcslen(p) + 1)
        drives.emplace_back(p);
    return drives;
}

DriveType driveType(const std::wstring &root)
{
    // The cast relies on DriveType using the same numbers as the system's DRIVE_ constants.
    return DriveType(GetDriveTypeW(root.c_str()));
}

// Empty when the system can't read the volume, for instance a drive with no disk in it.
std::optional<VolumeInfo> volumeInformation(const std::wstring &root)
{
    wchar_t name[MAX_PATH + 1] = {};
    wchar_t fs[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), name, MAX_PATH + 1, nullptr, nullptr, nullptr, fs, MAX_PATH + 1))
        return std::nullopt;
    return VolumeInfo{name, fs};
}

std::optional<DiskSpace> diskFreeSpace(const std::wstring &path)
{
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &avail, &total, &free))
        return std::nullopt;
    // free is the whole volume's free space; avail, which a user quota can make smaller, is not
    // passed on.
    return DiskSpace{total.QuadPart, free.QuadPart};
}

// Turns a path on a mapped network drive into its \\server\share form. A local drive has no such
// name and gives nullopt.
std::optional<std::wstring> universalName(const std::wstring &root)
{
    // The buffer holds the structure followed by the strings it points at.
    alignas(UNIVERSAL_NAME_INFOW) char buf[4096];
    DWORD size = sizeof buf;
    if (WNetGetUniversalNameW(root.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buf, &size) != NO_ERROR)
        return std::nullopt;
    const auto *info = reinterpret_cast<const UNIVERSAL_NAME_INFOW *>(buf);
    if (!info->lpUniversalName)
        return std::nullopt;
    // lpUniversalName points into buf, so the text is copied out before the buffer goes away.
    return std::wstring(info->lpUniversalName);
}

std::optional<uint32_t> fileAttributes(const std::wstring &path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return uint32_t(a);
}

int64_t unixSeconds(uint64_t fileTime)
{
    // Ten million steps make a second. 116444736000000000 divides to 11644473600 and gives 0, the
    // start of 1970; earlier times come out negative. Fractions of a second are dropped.
    return int64_t(fileTime / 10000000ULL) - kEpochDifference;
}

bool FileStatus::isDirectory() const
{
    return attributes & FILE_ATTRIBUTE_DIRECTORY;
}

bool FileStatus::isReparsePoint() const
{
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

// Looks the path up without opening the file. For a link the answer describes the link itself, not
// its target.
std::optional<FileStatus> fileStatus(const std::wstring &path)
{
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d))
        return std::nullopt;
    return statusOf(d);
}

// Lists one folder without its "." and ".." entries. On failure it returns nullopt and stores the
// code if error is given; on success *error is left untouched, so callers must test the result
// first.
std::optional<std::vector<DirEntry>> listFolder(const std::wstring &folder, unsigned long *error)
{
    std::wstring pattern = folder;
    // "C:\data" becomes "C:\data\*", while "C:\" becomes "C:\*" without a doubled separator. An
    // empty folder gives "*", the current directory.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW d{};
    // No short names and larger reads: the listing of a huge folder is one
    // pass of the system's own records.
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // An empty drive root has no "." and reports no files.
        if (err == ERROR_FILE_NOT_FOUND)
            return std::vector<DirEntry>{};
        if (error)
            *error = err;
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    do {
        // continue in a do-while still runs the loop condition, so the search moves on to the next
        // record.
        if (std::wcscmp(d.cFileName, L".") == 0 || std::wcscmp(d.cFileName, L"..") == 0)
            continue;
        entries.push_back({d.cFileName, statusOf(d)});
    } while (FindNextFileW(h, &d));
    // Read before FindClose, which could replace the thread's last error.
    const DWORD err = GetLastError();
    FindClose(h);
    // Any other code means the listing broke off midway; the entries gathered so far are dropped
    // so that a partial folder isn't taken for a complete one.
    if (err != ERROR_NO_MORE_FILES) {
        if (error)
            *error = err;
        return std::nullopt;
    }
    return entries;
}

// Reads the target stored in a shortcut without resolving it, so the path may no longer exist. COM
// must already be running on the calling thread, for example through a ComScope, or the first call
// fails and the result is nullopt.
std::optional<std::wstring> shortcutTarget(const std::wstring &lnkPath)
{
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void **>(link.out()))))
        return std::nullopt;
    // Declared after link, so it is released first.
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.out()))))
        return std::nullopt;
    if (FAILED(file->Load(lnkPath.c_str(), STGM_READ)))
        return std::nullopt;
    // The item list keeps every character of the target; GetPath goes
    // through the ANSI code page on some systems.
    PIDLIST_ABSOLUTE idList = nullptr;
    // A shortcut without an item list answers S_FALSE, which FAILED would let through; hence the
    // exact comparison with S_OK.
    if (link->GetIDList(&idList) != S_OK || !idList)
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    const BOOL ok = SHGetPathFromIDListW(idList, path);
    CoTaskMemFree(idList);
    // Targets that are not in the file system, such as a Control Panel item, have no path and end
    // here.
    if (!ok || !path[0])
        return std::nullopt;
    return std::wstring(path);
}

// Returns an empty string on success, else the error's text. Like shortcutTarget it needs COM
// running on the calling thread. The link is filled in memory first and reaches the disk only with
// Save.
std::wstring createShortcut(const std::wstring &lnkPath, const std::wstring &target)
{
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void **>(link.out()));
    if (FAILED(hr))
        return hresultText(hr);
    if (FAILED(hr = link->SetPath(target.c_str())))
        return hresultText(hr);
    ComPtr<IPersistFile> file;
    if (FAILED(hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.out()))))
        return hresultText(hr);
    if (FAILED(hr = file->Save(lnkPath.c_str(), TRUE)))
        return hresultText(hr);
    return {};
}

// Reads the unnamed default value of a key under HKEY_CLASSES_ROOT. An existing but empty string
// comes back as an empty text, while a missing key or value, or one that isn't a string, gives
// nullopt.
std::optional<std::wstring> classesRootDefault(const std::wstring &subKey, RegistryView view)
{
    // Picks the 64-bit or 32-bit side of the registry explicitly, so the answer doesn't depend on
    // how this program was built.
    const REGSAM sam = KEY_READ | (view == RegistryView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, sam, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query asks only for type and size; the size is in bytes, not characters.
    LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
    std::wstring value;
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Stored strings need not end in a NUL; room for one more.
        std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
        // A stored size of 10 bytes gives a buffer of 6 characters, 12 bytes. If the value has
        // outgrown that since the first query, the second one fails and the result is nullopt.
        DWORD size = DWORD(buf.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &size);
        // Copies up to the first NUL, which drops the stored terminator and the spare one.
        if (rc == ERROR_SUCCESS)
            value.assign(buf.data());
    } else if (rc == ERROR_SUCCESS) {
        // A value of another type becomes an error here so that it shares the exit below, after
        // the key is closed.
        rc = ERROR_INVALID_DATA;
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Follows an extension to its class and then to the class's current version: if ".abc" names
// "App.Doc" and "App.Doc\CurVer" names "App.Doc.2", the answer is "App.Doc.2", provided that has
// no CurVer of its own.
std::optional<std::wstring> classOfExtension(const std::wstring &extension, RegistryView view)
{
    std::optional<std::wstring> cls = classesRootDefault(extension, view);
    if (!cls || cls->empty())
        return std::nullopt;
    // A few steps at most: a CurVer pointing back at itself ends here too.
    for (int i = 0; i < 8; ++i) {
        const std::optional<std::wstring> cur = classesRootDefault(*cls + L"\\CurVer", view);
        if (!cur || cur->empty() || *cur == *cls)
            break;
        cls = cur;
    }
    return cls;
}

// Draws a file's small icon, scaled to width by height, on white and writes it as a 24-bit BMP.
// Returns true only when the whole file was written. From DrawIconEx on, each failure falls
// through to the clean-up at the end, so every handle is released once.
bool extractIconToBmp(const std::wstring &file, int index, int width, int height, const std::wstring &bmpPath)
{
    if (width <= 0 || height <= 0)
        return false;
    HICON small = nullptr;
    // The count of icons extracted; handles are only valid when it is not 0.
    const UINT n = ExtractIconExW(file.c_str(), index, nullptr, &small, 1);
    // UINT(-1) is the call's other failure answer and would otherwise pass as a large count.
    if (n == 0 || n == UINT(-1) || !small)
        return false;

    bool ok = false;
    // A memory context of its own: no window or screen needed.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height; // bottom-up, as BMP files store rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bmp = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bmp && bits) {
        HGDIOBJ old = SelectObject(dc, bmp);
        RECT r{0, 0, width, height};
        // A 24-bit bitmap has no transparency, so the icon's transparent parts show whatever was
        // there before; white is painted first.
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (DrawIconEx(dc, 0, 0, small, width, height, 0, nullptr, DI_NORMAL)) {
            // GDI may queue drawing; the flush makes sure the pixels are in bits before they are
            // read directly.
            GdiFlush();
            // BMP rows are padded to a multiple of 4 bytes: width 17 needs 51 bytes and gets 52,
            // width 16 needs 48 and stays at 48.
            const DWORD stride = (DWORD(width) * 3 + 3) & ~3u;
            const DWORD imageSize = stride * DWORD(height);
            BITMAPFILEHEADER fh{};
            fh.bfType = 0x4D42; // "BM"
            // The pixels follow directly after the two headers, with no colour table at 24 bits:
            // 14 + 40 = 54.
            fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
            fh.bfSize = fh.bfOffBits + imageSize;
            BITMAPINFOHEADER ih = bi.bmiHeader;
            ih.biSizeImage = imageSize;
            HANDLE out = CreateFileW(bmpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out != INVALID_HANDLE_VALUE) {
                DWORD w1 = 0, w2 = 0, w3 = 0;
                // Each step checks the byte count as well, since a write can succeed with fewer
                // bytes than asked. The order is the file's layout.
                ok = WriteFile(out, &fh, sizeof fh, &w1, nullptr) && w1 == sizeof fh
                    && WriteFile(out, &ih, sizeof ih, &w2, nullptr) && w2 == sizeof ih
                    && WriteFile(out, bits, imageSize, &w3, nullptr) && w3 == imageSize;
                CloseHandle(out);
                // The file is closed first, because it was opened without sharing and couldn't be
                // deleted while open. No half-written BMP is left behind.
                if (!ok)
                    DeleteFileW(bmpPath.c_str());
            }
        }
        // A bitmap can't be deleted while it is selected into a context, so the old one goes back
        // in first.
        SelectObject(dc, old);
    }
    if (bmp)
        DeleteObject(bmp);
    if (dc)
        DeleteDC(dc);
    DestroyIcon(small);
    return ok;
}

std::wstring shellCopy(const std::vector<std::wstring> &sources, const std::wstring &destination, bool ui)
{
    // Both lists end in two NULs.
    std::wstring from;
    for (const std::wstring &s : sources) {
        from += s;
        from.push_back(L'\0');
    }
    from.push_back(L'\0');
    std::wstring to = destination;
    to.push_back(L'\0');
    to.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = ui ? 0 : FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    const int rc = SHFileOperationW(&op);
    if (op.fAnyOperationsAborted)
        return L"The copy was cancelled.";
    if (rc != 0) {
        // Mostly the shell's own codes (DE_*), not system error numbers.
        wchar_t code[16];
        swprintf(code, 16, L"0x%X", static_cast<unsigned>(rc));
        return L"The shell's copy failed (code " + std::wstring(code) + L").";
    }
    return {};
}

std::wstring recycle(const std::vector<std::wstring> &paths)
{
    std::wstring from;
    for (const std::wstring &s : paths) {
        from += s;
        from.push_back(L'\0');
    }
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING;
    const int rc = SHFileOperationW(&op);
    if (op.fAnyOperationsAborted)
        return L"Moving to the recycle bin was cancelled.";
    if (rc != 0) {
        wchar_t code[16];
        swprintf(code, 16, L"0x%X", static_cast<unsigned>(rc));
        return L"The shell could not move the entries to the recycle bin (code " + std::wstring(code) + L").";
    }
    return {};
}

void showPropertySheet(const std::wstring &path)
{
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // "properties" is a command of the item's shortcut menu, not a registered verb; INVOKEIDLIST
    // lets the call find it there. NOCLOSEPROCESS hands over any process handle, which is then
    // closed below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_INVOKEIDLIST;
    info.lpVerb = L"properties";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
    if (info.hProcess)
        CloseHandle(info.hProcess);
}

std::wstring shellOpen(const std::wstring &path)
{
    ComScope com;
    // A null verb selects the file type's default action.
    const HINSTANCE r = ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const INT_PTR code = reinterpret_cast<INT_PTR>(r);
    // The returned handle is really a number: above 32 means success, anything lower is an error
    // code. That code serves as the text's number only when no last error is set.
    if (code > 32)
        return {};
    const DWORD err = GetLastError();
    return errorText(err ? err : DWORD(code));
}

// Affects only the thread that calls it.
bool lowerThreadPriority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::wstring startDetached(const std::wstring &commandLine)
{
    // CreateProcessW may write into the command line, so it gets a private, writable copy. With no
    // program name given, the first word of that line names the program.
    std::wstring line = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return errorText(GetLastError());
    // Nothing waits for it: closing the handles lets the system forget it
    // once it ends.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// Takes over both handles; the destructor closes them.
Process::Process(void *process, void *readEnd)
    : process_(process)
    , read_(readEnd)
{
}

Process::~Process()
{
    // A zero timeout only asks whether the program still runs. If it does, it is killed, so a
    // Process must be kept alive for as long as its program should run.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_, 1);
    CloseHandle(read_);
    CloseHandle(process_);
}

// Blocks until output arrives and returns its length, 0 at the end of the output, or -1 on an
// error. size must be above 0, or waiting data would keep the loop going without end.
long Process::read(char *buf, unsigned long size)
{
    // An anonymous pipe cannot be waited on together with the process, so
    // the reader looks for data and only blocks in ReadFile when some is
    // there; between looks it waits on the process, which wakes it at once
    // when the program ends.
    constexpr DWORD lookMs = 20;
    for (;;) {
        DWORD available = 0;
        // A broken pipe means that every write end is closed and the data is used up: the normal
        // end.
        if (!PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (available > 0) {
            DWORD n = 0;
            if (!ReadFile(read_, buf, available < size ? available : size, &n, nullptr))
                return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
            // A zero-byte write of the child reads as zero bytes; not the end.
            if (n > 0)
                return long(n);
            continue;
        }
        // The program has ended, but one that it started may still hold the write end and keep the
        // pipe open. Reading therefore goes on until OutputGraceMs after the exit was noticed. The
        // time is kept between calls, and data already waiting is still delivered after it runs
        // out.
        if (exitedAt_) {
            if (GetTickCount64() - exitedAt_ >= OutputGraceMs)
                return 0;
            // The ended process would satisfy a wait at once and turn the loop into a busy one, so
            // this sleeps instead.
            Sleep(lookMs);
        } else if (WaitForSingleObject(process_, lookMs) == WAIT_OBJECT_0) {
            exitedAt_ = GetTickCount64();
        }
    }
}

// Waits without limit for the exit code. Read the output to its end first: a program blocked on a
// full pipe never exits.
std::optional<unsigned long> Process::wait()
{
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code))
        return std::nullopt;
    return static_cast<unsigned long>(code);
}

void Process::terminate()
{
    // The handle stays open until destruction, so it cannot name another
    // process; on an ended process this fails and changes nothing.
    TerminateProcess(process_, 1);
}

// Counts everything the process has written, its output through the pipe included, not just files.
std::optional<uint64_t> Process::writtenBytes() const
{
    // The handle is ours until destruction, so the count is this process's.
    IO_COUNTERS counters{};
    if (!GetProcessIoCounters(process_, &counters))
        return std::nullopt;
    return uint64_t(counters.WriteTransferCount);
}

// Starts a program with empty input and with output and errors merged into one pipe, which the
// returned Process reads. On failure the pointer is null and the second field holds the system's
// error code.
ProcessStart startProcess(const std::wstring &commandLine, const std::wstring &workdir, bool hidden)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return {nullptr, GetLastError()};
    // CreatePipe made both ends inheritable; the child must get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return {nullptr, err};
    }

    // Only these two handles reach the child, also when another thread
    // starts a program at the same time.
    HANDLE inherit[2] = {nul, writeEnd};
    SIZE_T attrSize = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto *attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    // The list keeps a pointer to inherit rather than a copy, so the array has to live until
    // CreateProcessW returns.
    const bool haveList = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)
        && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                     nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (hidden ? STARTF_USESHOWWINDOW : 0);
    // Takes effect only when STARTF_USESHOWWINDOW is set above, that is, when hidden is true.
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = writeEnd;
    si.StartupInfo.hStdError = writeEnd;
    si.lpAttributeList = haveList ? attrs : nullptr;

    std::wstring line = commandLine;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                   haveList ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr,
                                   workdir.empty() ? nullptr : workdir.c_str(), &si.StartupInfo, &pi);
    // Saved before the clean-up calls, which could overwrite it.
    const DWORD err = GetLastError();
    if (haveList)
        DeleteProcThreadAttributeList(attrs);
    // Our copy of the write end has to go: while it stays open, the pipe never breaks and read
    // can't see the end of the output.
    CloseHandle(writeEnd);
    CloseHandle(nul);
    if (!ok) {
        CloseHandle(readEnd);
        return {nullptr, err};
    }
    CloseHandle(pi.hThread);
    return {std::unique_ptr<Process>(new Process(pi.hProcess, readEnd)), 0};
}

// Watches the folder itself, not its subfolders, for changes to names, attributes, sizes and write
// times. Returns null when the folder can't be watched.
std::unique_ptr<ChangeWatch> ChangeWatch::open(const std::wstring &folder)
{
    HANDLE change = FindFirstChangeNotificationW(
        folder.c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES
            | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE)
        return nullptr;
    // The event resets itself and starts unset. A wake sent before wait is called is kept and ends
    // the next wait, and only that one.
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) {
        FindCloseChangeNotification(change);
        return nullptr;
    }
    return std::unique_ptr<ChangeWatch>(new ChangeWatch(change, wake));
}

ChangeWatch::ChangeWatch(void *change, void *wakeEvent)
    : change_(change)
    , wake_(wakeEvent)
{
}

ChangeWatch::~ChangeWatch()
{
    FindCloseChangeNotification(change_);
    CloseHandle(wake_);
}

// A wake is reported as Timeout, so the caller should check its own stop condition after each one.
// When a change and a wake are both pending, the change comes first and the wake stays set for the
// next call.
ChangeWatch::Wait ChangeWatch::wait(unsigned long timeoutMs)
{
    HANDLE handles[2] = {change_, wake_};
    switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs)) {
    case WAIT_OBJECT_0:
        return Wait::Signalled;
    case WAIT_OBJECT_0 + 1:
    case WAIT_TIMEOUT:
        return Wait::Timeout;
    default:
        return Wait::Failed;
    }
}

// Call it after each Signalled result and before the next wait; until then the handle stays
// signalled and wait returns at once.
bool ChangeWatch::rearm()
{
    return FindNextChangeNotification(change_);
}

// Meant for another thread, to end a running wait early.
void ChangeWatch::wake()
{
    SetEvent(wake_);
}

// Joins date and time in the user's regional format. Month counts from 1 and year is the full
// year, as SYSTEMTIME wants them. A part the system rejects is left out, but the space between
// them stays.
std::wstring formatDateTime(const LocalTime &t)
{
    SYSTEMTIME st{};
    st.wYear = WORD(t.year);
    st.wMonth = WORD(t.month);
    st.wDayOfWeek = WORD(t.dayOfWeek);
    st.wDay = WORD(t.day);
    st.wHour = WORD(t.hour);
    st.wMinute = WORD(t.minute);
    st.wSecond = WORD(t.second);
    wchar_t date[128];
    wchar_t time[128];
    const int nd = GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, date, int(std::size(date)));
    const int nt = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, int(std::size(time)));
    // The counts include the terminating NUL.
    std::wstring text = nd > 0 ? std::wstring(date, size_t(nd - 1)) : std::wstring();
    text += L' ';
    if (nt > 0)
        text.append(time, size_t(nt - 1));
    return text;
}

IconSize systemIconSize()
{
    // Width first, then height, in pixels.
    return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

std::wstring widen(const std::string &utf8)
{
    // The conversion treats a length of 0 as an error, so empty text returns early here and in
    // narrow.
    if (utf8.empty())
        return {};
    // The first call only counts the characters needed, the second fills them in. Because an
    // explicit length is passed, no NUL is added or counted, and NULs inside the text survive.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    // The same two steps as in widen, counting bytes: "é" is one wide character and becomes two
    // bytes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace win32
