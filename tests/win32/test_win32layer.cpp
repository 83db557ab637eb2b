// The Win32 layer against the real system calls (run under Wine on Linux
// builds, in a prefix of its own). Plain C++: prints each failure and
// "N passed, N failed"; exit code 0 only when nothing failed.
#include "util/cmdline.h"
#include "util/win32/win32layer.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

namespace {

// Exercises the Win32 wrappers on real files, registry keys, processes and threads, and compares
// their answers with what the tests set up themselves. main makes a scratch folder named after the
// process id, hands it to the tests that need files and removes it at the end. Verdicts go through
// check, whose two counters become the summary line and the exit code. A failed check does not
// stop the run; a test returns early only where its later steps would need an object that was not
// obtained. The counters are plain ints, so check must run on one thread at a time: helper threads
// are joined before the main thread checks again.
int passed = 0;
int failed = 0;

// The detail is evaluated by the caller even when the check passes, so expressions passed for it
// must be valid in both outcomes, as in "read ? *read : L"(none)"".
void check(bool ok, const char *what, const std::wstring &detail = {})
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAIL: %s %s\n", what, narrow(detail).c_str());
}

// Cuts the module path before its last separator, so the result has no trailing backslash and
// callers add their own: C:\t\a.exe gives C:\t.
std::wstring exeFolder()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring path(buf, n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Replaces a file that already exists. The bytes go out unchanged, with no newline translation, so
// a listed size can be compared with content.size(). A short write counts as failure.
bool writeFile(const std::wstring &path, const std::string &content)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, content.data(), DWORD(content.size()), &written, nullptr) && written == content.size();
    CloseHandle(h);
    return ok;
}

// An empty optional means the file could not be opened; an empty file gives an empty string
// instead. A successful read of 0 bytes marks the end of the file.
std::optional<std::string> readFile(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(h);
    return out;
}

// Works depth first, because RemoveDirectoryW only removes an empty folder. On a path that does
// not exist it does nothing, which lets main call it before the folder is made.
void removeTree(const std::wstring &path)
{
    if (auto entries = listFolder(path)) {
        for (const DirEntry &e : *entries) {
            const std::wstring child = path + L"\\" + e.name;
            // DeleteFileW refuses a read-only file, so the attributes are reset first.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A reparse point is not entered: its entries would be those of the folder it leads
            // to, which may lie outside this tree.
            if (e.status.isDirectory() && !e.status.isReparsePoint())
                removeTree(child);
            else
                DeleteFileW(child.c_str());
        }
    }
    RemoveDirectoryW(path.c_str());
}

// The pointer leads into the caller's vector, so it is good only while that vector lives
// unchanged. The comparison is exact, including case; nullptr means no such entry.
const DirEntry *findEntry(const std::vector<DirEntry> &entries, const std::wstring &name)
{
    for (const DirEntry &e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

void testDrives()
{
    const std::vector<std::wstring> drives = logicalDrives();
    bool haveC = false;
    for (const std::wstring &d : drives)
        haveC |= d == L"C:\\" || d == L"c:\\";
    check(haveC, "drives: C:\\ is listed");
    check(driveType(L"C:\\") == DriveType::Fixed, "drives: C:\\ is a fixed drive");
    // Two answers are accepted, since what matters is only that a missing root is not reported as
    // some kind of drive.
    check(driveType(L"Q:\\no-such-root\\") == DriveType::NoRootDir || driveType(L"Q:\\no-such-root\\") == DriveType::Unknown,
          "drives: a missing root is no drive");
    check(volumeInformation(L"C:\\").has_value(), "drives: volume information of C:\\");
    const std::optional<DiskSpace> space = diskFreeSpace(L"C:\\");
    check(space && space->total > 0 && space->totalFree <= space->total, "drives: free space of C:\\");
    check(!universalName(L"C:\\"), "drives: a local drive has no network name");
}

void testAttributesAndNames(const std::wstring &base)
{
    const std::wstring dir = base + L"\\dir \u00fc";
    check(CreateDirectoryW(dir.c_str(), nullptr), "names: folder with a non-ASCII name made");
    // The names cover a Latin letter with a mark, Japanese text, a character beyond 16 bits that
    // takes a surrogate pair in UTF-16, and brackets and quotes that pattern matching or quoting
    // could mistake for syntax.
    const std::vector<std::wstring> names = {L"\u00c4rger.txt", L"\u65e5\u672c\u8a9e.txt",
                                             L"\U0001F600 emoji.txt", L"plain.txt", L"with [brackets] 'q'.txt"};
    // Each file holds its own name as content, so a listing that mixes up entries shows in both
    // size and content: plain.txt holds 9 bytes.
    for (const std::wstring &n : names)
        writeFile(dir + L"\\" + n, narrow(n));
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);

    unsigned long err = 0;
    const auto entries = listFolder(dir, &err);
    check(entries.has_value(), "names: folder listed", errorText(err));
    if (!entries)
        return;
    // Five files and "sub" make 6 entries; with "." and ".." left in there would be 8.
    check(entries->size() == names.size() + 1, "names: every entry and no dot entries");
    for (const std::wstring &n : names) {
        const DirEntry *e = findEntry(*entries, n);
        check(e && !e->status.isDirectory() && e->status.size == narrow(n).size(), "names: listed with its size", n);
        const auto content = readFile(dir + L"\\" + n);
        check(content && *content == narrow(n), "names: opened by the listed name", n);
    }
    const DirEntry *sub = findEntry(*entries, L"sub");
    check(sub && sub->status.isDirectory(), "names: subfolder listed as a folder");
    // 1600000000 lies in September 2020, so a time left at zero fails. It is only a lower bound
    // and relies on the system clock being later than that.
    check(sub && unixSeconds(sub->status.writeTime) > 1600000000, "names: write time in Unix seconds");

    unsigned long missingErr = 0;
    // missingErr starts at 0, so a nonzero value can only have come from the failed call.
    check(!listFolder(dir + L"\\missing", &missingErr) && missingErr != 0, "names: a missing folder fails with a reason");

    const std::wstring hidden = dir + L"\\plain.txt";
    // The attributes are checked by two routes, a direct query and a listing, which must not leave
    // out hidden or system entries.
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    const auto attrs = fileAttributes(hidden);
    check(attrs && (*attrs & FILE_ATTRIBUTE_HIDDEN) && (*attrs & FILE_ATTRIBUTE_SYSTEM), "attributes: hidden and system read");
    // The listing is kept in a variable of its own because e points into it.
    const auto again = listFolder(dir);
    const DirEntry *e = again ? findEntry(*again, L"plain.txt") : nullptr;
    check(e && (e->status.attributes & FILE_ATTRIBUTE_HIDDEN) && (e->status.attributes & FILE_ATTRIBUTE_SYSTEM),
          "attributes: hidden and system listed");
    check(!fileAttributes(dir + L"\\missing.txt"), "attributes: a missing file fails");
}

void testLargeFile(const std::wstring &base)
{
    const std::wstring path = base + L"\\big.bin";
    // 5 GiB is 5368709120 bytes, more than 32 bits hold. If the high half of the size were lost,
    // 1073741824 would be left, so the checks below would notice. The ULL suffix keeps the shift
    // itself from overflowing an int.
    const uint64_t size = 5ULL << 30;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool made = h != INVALID_HANDLE_VALUE;
    if (made) {
        DWORD bytes = 0;
        // Marked sparse before it grows, so the file need not take up 5 GiB on disk. The result is
        // ignored because a refusal costs only space, not the size being tested.
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(size);
        // SetEndOfFile extends the file to the current position, so the pointer has to be moved
        // first; the && keeps that order and skips the second step if the first fails.
        made = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        CloseHandle(h);
    }
    check(made, "sizes: 5 GiB sparse file made");
    const auto st = fileStatus(path);
    check(st && st->size == size, "sizes: status of a 5 GiB file");
    const auto entries = listFolder(base);
    const DirEntry *e = entries ? findEntry(*entries, L"big.bin") : nullptr;
    check(e && e->status.size == size, "sizes: listing of a 5 GiB file");
    DeleteFileW(path.c_str());
}

void testShortcuts(const std::wstring &base)
{
    // Declared first and therefore destroyed last, so COM stays set up for all the shortcut calls
    // below.
    ComScope com;
    check(com.initialized(), "shortcuts: COM set up");
    const std::wstring target = base + L"\\\u65e5\u672c\u8a9e \u00e9 target.txt";
    writeFile(target, "t");
    const std::wstring lnk = base + L"\\link \u00fc.lnk";
    // The returned string is an error text, empty on success, and so serves as the detail of the
    // check.
    const std::wstring made = createShortcut(lnk, target);
    check(made.empty(), "shortcuts: written", made);
    const auto read = shortcutTarget(lnk);
    check(read && *read == target, "shortcuts: read back with its non-ASCII target", read ? *read : L"(none)");
    check(!shortcutTarget(target), "shortcuts: a plain file is no shortcut");
    check(!shortcutTarget(base + L"\\missing.lnk"), "shortcuts: a missing file is no shortcut");
}

// A null value name addresses the key's default value. The length is in bytes and includes the
// terminating null: "OwTest.Doc" has 10 characters and is stored as 11 * 2 = 22 bytes. view
// carries the KEY_WOW64 flag that picks the 64-bit or 32-bit side of the registry. Missing parent
// keys are created on the way.
bool setDefault(HKEY root, const std::wstring &key, const std::wstring &value, REGSAM view)
{
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                   DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

void testRegistry()
{
    // A fresh prefix registers no classes of its own: the test seeds them.
    const bool seeded = setDefault(HKEY_CLASSES_ROOT, L".owtest", L"OwTest.Doc", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L"OwTest.Doc", L"Old document", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L"OwTest.Doc\\CurVer", L"OwTest.Doc.2", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L"OwTest.Doc.2", L"Ostrel test document \u00e9", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L".owloop", L"OwTest.Loop", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L"OwTest.Loop\\CurVer", L"OwTest.Loop", KEY_WOW64_64KEY)
        && setDefault(HKEY_CLASSES_ROOT, L".owtest32", L"OwTest32.Doc", KEY_WOW64_32KEY);
    // The chain stops at the first write that fails, leaving the later keys out, so a failure here
    // explains failures further down.
    check(seeded, "registry: classes seeded");
    HKEY k = nullptr;
    // Made directly because setDefault would write the very value this key must lack.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"OwTest.NoDefault", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                        &k, nullptr) == ERROR_SUCCESS)
        RegCloseKey(k);

    const auto value = classesRootDefault(L"OwTest.Doc.2", RegistryView::View64);
    check(value && *value == L"Ostrel test document \u00e9", "registry: default value read");
    // The path is .owtest to OwTest.Doc, then through its CurVer to OwTest.Doc.2, which has no
    // CurVer and is the answer.
    const auto cls = classOfExtension(L".owtest", RegistryView::View64);
    check(cls && *cls == L"OwTest.Doc.2", "registry: CurVer followed to the current class", cls ? *cls : L"(none)");
    // OwTest.Loop names itself as its current version; the lookup has to return that class and not
    // follow the key round forever.
    const auto loop = classOfExtension(L".owloop", RegistryView::View64);
    check(loop && *loop == L"OwTest.Loop", "registry: a CurVer naming its own class ends");
    // This extension was seeded through the 32-bit flag only, and its class has no key at all, so
    // the class name must be returned without one.
    const auto cls32 = classOfExtension(L".owtest32", RegistryView::View32);
    check(cls32 && *cls32 == L"OwTest32.Doc", "registry: the 32-bit view read");
    check(!classesRootDefault(L".owmissing", RegistryView::View64), "registry: a missing key has no value");
    check(!classesRootDefault(L"OwTest.NoDefault", RegistryView::View64), "registry: a key without default has no value");
    check(!classOfExtension(L".owmissing", RegistryView::View32), "registry: nothing registered, no class");

    // RegDeleteTreeW takes subkeys such as CurVer along. It has no parameter for the registry
    // view, so .owtest32 is removed separately through a root handle opened with the 32-bit flag.
    for (const wchar_t *key : {L".owtest", L"OwTest.Doc", L"OwTest.Doc.2", L".owloop", L"OwTest.Loop", L"OwTest.NoDefault"})
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    HKEY root32 = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &root32) == ERROR_SUCCESS) {
        RegDeleteTreeW(root32, L".owtest32");
        RegCloseKey(root32);
    }
}

void testIcons(const std::wstring &base)
{
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    const std::wstring bmp = base + L"\\icon.bmp";
    check(extractIconToBmp(std::wstring(sys) + L"\\shell32.dll", 0, 32, 32, bmp), "icons: shell32.dll icon drawn");
    const auto content = readFile(bmp);
    // 14 bytes of file header, 40 of info header and 32 * 32 * 3 = 3072 of pixels make 3126. A row
    // is 96 bytes, already a multiple of 4, so no padding is added.
    check(content && content->size() == 14 + 40 + 32 * 32 * 3 && content->substr(0, 2) == "BM",
          "icons: a 32x32 BMP file written");
    // White background, something drawn over it.
    bool allWhite = true;
    // The pixels start after the 54 header bytes. The cast matters where char is signed, since a
    // 0xFF byte would then compare as -1.
    if (content)
        for (size_t i = 54; i < content->size(); ++i)
            allWhite &= static_cast<unsigned char>((*content)[i]) == 0xFF;
    check(content && !allWhite, "icons: the icon is visible on white");

    const std::wstring plain = base + L"\\plain-no-icons.txt";
    writeFile(plain, "no icons here");
    const std::wstring bmp2 = base + L"\\none.bmp";
    // No earlier step creates bmp2, so its absence afterwards shows that the failed call left no
    // file behind.
    check(!extractIconToBmp(plain, 0, 32, 32, bmp2), "icons: a file without icons fails");
    check(!fileAttributes(bmp2), "icons: nothing written on failure");
    check(!extractIconToBmp(base + L"\\missing.dll", 0, 32, 32, bmp2), "icons: a missing file fails");
}

void testWatcher(const std::wstring &base)
{
    const std::wstring dir = base + L"\\watched";
    CreateDirectoryW(dir.c_str(), nullptr);
    // The subfolder is made before the watch is opened, so that its own appearance is not among
    // the changes reported.
    CreateDirectoryW((dir + L"\\sub").c_str(), nullptr);
    auto watch = ChangeWatch::open(dir);
    check(watch != nullptr, "watcher: folder watched");
    check(ChangeWatch::open(base + L"\\missing") == nullptr, "watcher: a missing folder cannot be watched");
    if (!watch)
        return;

    // The delay gives the main thread time to be inside wait when the file appears. The lambda
    // uses dir by reference, so the thread is joined before this function can return.
    std::thread maker([&] {
        Sleep(200);
        writeFile(dir + L"\\new.txt", "x");
    });
    const ChangeWatch::Wait w = watch->wait(10000);
    maker.join();
    check(w == ChangeWatch::Wait::Signalled, "watcher: a file made by another thread is reported");

    // Let the creation's own reports settle before the quiet part.
    check(watch->rearm(), "watcher: re-armed");
    // Creating and writing one file can cause several reports. The loop re-arms after each and
    // ends once 500 ms pass without one; a late report would otherwise be blamed on the subfolder
    // below.
    while (watch->wait(500) == ChangeWatch::Wait::Signalled)
        watch->rearm();

    writeFile(dir + L"\\sub\\deep.txt", "y");
    check(watch->wait(1500) == ChangeWatch::Wait::Timeout, "watcher: nothing from a subfolder");

    std::thread waker([&] {
        Sleep(100);
        watch->wake();
    });
    // A woken wait returns Timeout, the same as one that ran out, so only the elapsed time tells
    // them apart: the wake comes after about 100 ms, the limit is 30 s, and anything under 10 s
    // passes. The unsigned subtraction stays right even if the tick count wraps in between.
    const DWORD start = GetTickCount();
    const ChangeWatch::Wait woken = watch->wait(30000);
    waker.join();
    check(woken == ChangeWatch::Wait::Timeout && GetTickCount() - start < 10000, "watcher: wake ends a wait early");
}

void testShellCopy(const std::wstring &base)
{
    const std::wstring src = base + L"\\copy src \u00e4";
    const std::wstring dst = base + L"\\copy dst";
    CreateDirectoryW(src.c_str(), nullptr);
    CreateDirectoryW((src + L"\\inner").c_str(), nullptr);
    writeFile(src + L"\\inner\\f \u65e5.txt", "content");
    CreateDirectoryW(dst.c_str(), nullptr);
    // An empty string means success, otherwise it is the error text.
    const std::wstring rc = shellCopy({src}, dst, false);
    check(rc.empty(), "shell copy: folder copied", rc);
    // The source folder itself lands inside dst, not just its contents, hence its name in the
    // expected path.
    const auto copied = readFile(dst + L"\\copy src \u00e4\\inner\\f \u65e5.txt");
    check(copied && *copied == "content", "shell copy: nested file arrived");
    check(readFile(src + L"\\inner\\f \u65e5.txt").has_value(), "shell copy: source kept");
    check(!shellCopy({base + L"\\no such folder"}, dst, false).empty(), "shell copy: a missing source fails");
}

void testProcess()
{
    const std::vector<std::string> args = {"with blank",    "say \"hi\"", "a*b?.txt",     "[x].txt", "it's",
                                           "trailing\\",    "C:\\a b\\",  "\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9", "",
                                           "back\\\\slash\\\"q"};
    // The helper program is expected beside this test. It has to print each argument as <argument>
    // on a line of its own and exit with 7.
    std::vector<std::string> argv = {narrow(exeFolder() + L"\\ow_echoargs.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::wstring line = widen(cmdline::commandLine(argv, cmdline::Style::CRuntime));
    ProcessStart started = startProcess(line, exeFolder(), true);
    check(started.process != nullptr, "process: started", errorText(started.error));
    if (!started.process)
        return;
    std::string out;
    char buf[512];
    long n = 0;
    // A positive result is a byte count, 0 the end of the output and a negative value a failure,
    // which is why n is checked after the loop. Reading comes before wait because a program whose
    // output is not drained can block before it exits.
    while ((n = started.process->read(buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    check(n == 0, "process: output read to its end");
    check(started.process->wait() == 7ul, "process: exit code");
    std::string expected;
    // The brackets make an empty argument visible as <>, so a dropped one changes the output.
    for (const std::string &a : args)
        expected += "<" + a + ">\n";
    check(out == expected, "process: quoted arguments survive the C runtime", widen(out));
    // What it wrote stays countable once it ended (Wine may count nothing).
    const std::optional<uint64_t> written = started.process->writtenBytes();
    check(written.has_value(), "process: its written bytes can be read after its end");
    // The count may exceed the captured output, but a nonzero count below it would mean that
    // writes were missed.
    check(!written || *written == 0 || *written >= out.size(), "process: its output is among its written bytes",
          std::to_wstring(written.value_or(0)));

    // A process the program left behind that holds the output open ends
    // the reading a short grace after the program, not when it lets go.
    const DWORD before = GetTickCount();
    // The clock is read before the start, so the time taken includes launching the program.
    ProcessStart leaving = startProcess(L"\"" + exeFolder() + L"\\ow_echoargs.exe\" --leave-holder", exeFolder(), true);
    check(leaving.process != nullptr, "process: started one that leaves a holder", errorText(leaving.error));
    if (leaving.process) {
        std::string said;
        while ((n = leaving.process->read(buf, sizeof buf)) > 0)
            said.append(buf, size_t(n));
        const DWORD took = GetTickCount() - before;
        check(n == 0 && said == "left\n", "process: output read up to the holder", widen(said));
        // 20 s is a generous ceiling for slow machines, not the expected duration.
        check(took < 20000, "process: a holder keeping the output open does not hold up the end",
              std::to_wstring(took) + L" ms");
        check(leaving.process->wait() == 7ul, "process: exit code with a holder left");
    }

    ProcessStart missing = startProcess(L"\"C:\\no such program.exe\" x", L"", true);
    check(!missing.process && missing.error != 0, "process: a missing program fails with a reason");
}

void testThreadPriority()
{
    // On a thread of its own, so the test's main thread keeps its priority.
    bool lowered = false;
    int priority = THREAD_PRIORITY_NORMAL;
    std::thread t([&] {
        lowered = lowerThreadPriority();
        priority = GetThreadPriority(GetCurrentThread());
    });
    // Both variables are written on the other thread; the join makes reading them here well
    // defined.
    t.join();
    check(lowered && priority == THREAD_PRIORITY_BELOW_NORMAL, "thread priority: lowered below normal",
          std::to_wstring(priority));
}

void testShellOpen(const std::wstring &base)
{
    // Only the failure is tried, as a success would start whatever program handles the file. The
    // result is an error text, empty on success.
    check(!shellOpen(base + L"\\no such file.txt").empty(), "default action: a missing file fails");
}

void testCom()
{
    {
        // The second set-up on one thread returns S_FALSE, which still counts as success and needs
        // its own CoUninitialize.
        ComScope outer;
        ComScope inner;
        check(outer.initialized() && inner.initialized(), "COM: nested set-up succeeds and is balanced");
    }
    // A thread's COM mode is fixed by its first set-up, so the conflict needs a new thread.
    // ComScope must fail there and must not call CoUninitialize for a set-up it never got.
    std::thread mta([] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        bool recorded = true;
        {
            ComScope wrongMode;
            recorded = wrongMode.initialized();
        }
        // Still set up: the failed scope did not undo the thread's own.
        const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE says COM was still set up on this thread; S_OK would mean the scope had torn it
        // down.
        check(!recorded && again == S_FALSE, "COM: a failed set-up is not recorded nor undone");
        // Undoes the probing call; the one after it undoes the thread's first set-up.
        if (SUCCEEDED(again))
            CoUninitialize();
        CoUninitialize();
    });
    mta.join();
}

} // namespace

int main()
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // GetTempPathW returns a path ending in a backslash, so the name is appended directly.
    const std::wstring base = std::wstring(tmp) + L"ow-layer-" + std::to_wstring(GetCurrentProcessId());
    // Clears what an earlier run with the same process id may have left, as CreateDirectoryW fails
    // on an existing folder.
    removeTree(base);
    if (!CreateDirectoryW(base.c_str(), nullptr)) {
        std::printf("cannot make %s\n", narrow(base).c_str());
        return 1;
    }

    testDrives();
    testAttributesAndNames(base);
    testLargeFile(base);
    testShortcuts(base);
    testRegistry();
    testIcons(base);
    testWatcher(base);
    testShellCopy(base);
    testProcess();
    testThreadPriority();
    testShellOpen(base);
    testCom();

    removeTree(base);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
