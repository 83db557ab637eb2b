// The Win32 services the program uses, in plain C++: wide strings in, plain
// structs out, no Qt. The Qt side adapts these; a test program of its own
// runs them (under Wine on Linux builds).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// Sets up COM (apartment-threaded) for the current thread for the life of
// the object and balances it; records success only when it succeeded
// (S_OK or S_FALSE). A thread already set up otherwise (RPC_E_CHANGED_MODE)
// keeps working, but nothing is balanced.
class ComScope
{
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

// The system's text for an error number: "5 (Access is denied.)".
std::wstring errorText(unsigned long error);

// Drive roots such as L"C:\\".
std::vector<std::wstring> logicalDrives();

enum class DriveType { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, Cdrom = 5, Ramdisk = 6 };
DriveType driveType(const std::wstring &root);

struct VolumeInfo
{
    std::wstring volumeName;
    std::wstring fileSystemName;
};
std::optional<VolumeInfo> volumeInformation(const std::wstring &root);

struct DiskSpace
{
    uint64_t total = 0;
    uint64_t totalFree = 0;
};
std::optional<DiskSpace> diskFreeSpace(const std::wstring &path);

// The network name of a mapped drive root; none for local drives.
std::optional<std::wstring> universalName(const std::wstring &root);

// GetFileAttributesW; none when it fails.
std::optional<uint32_t> fileAttributes(const std::wstring &path);

// Times are 100 ns steps since 1601 (FILETIME); unixSeconds converts.
int64_t unixSeconds(uint64_t fileTime);

struct FileStatus
{
    uint32_t attributes = 0;
    uint64_t size = 0;
    uint64_t creationTime = 0;
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
    bool isDirectory() const;
    // A reparse point (symbolic link, junction); not followed.
    bool isReparsePoint() const;
};
// Status of a path without following reparse points; none when it fails.
std::optional<FileStatus> fileStatus(const std::wstring &path);

struct DirEntry
{
    std::wstring name;
    FileStatus status;
};
// The entries of a folder ("." and ".." left out), names, attributes, sizes
// and times from one FindFirstFileExW/FindNextFileW call each. None, with
// the error number in *error, when the folder cannot be read.
std::optional<std::vector<DirEntry>> listFolder(const std::wstring &folder, unsigned long *error = nullptr);

// The target path of a shortcut file; none when the file is no shortcut or
// its target is no file system path. Needs COM on the thread.
std::optional<std::wstring> shortcutTarget(const std::wstring &lnkPath);
// Writes a shortcut file; empty on success, else the failure's text.
std::wstring createShortcut(const std::wstring &lnkPath, const std::wstring &target);

enum class RegistryView { View64, View32 };
// The default value (a string) of HKEY_CLASSES_ROOT\subKey in a view.
std::optional<std::wstring> classesRootDefault(const std::wstring &subKey, RegistryView view);
// The class a file extension (L".txt") stands for, following CurVer to the
// current version of the class; none when nothing is registered.
std::optional<std::wstring> classOfExtension(const std::wstring &extension, RegistryView view);

// Draws the small icon at index of file (a negative index names a resource
// identifier) over a white bitmap of width x height and writes it as a BMP
// file. False, with every handle released, when the file holds no such icon
// or anything on the way fails.
bool extractIconToBmp(const std::wstring &file, int index, int width, int height, const std::wstring &bmpPath);

// The shell's copy of sources into a folder without dialogs; empty on
// success, else the failure's text (also when the user cancelled it). With
// ui, the shell's own progress, confirmation and error dialogs are shown.
std::wstring shellCopy(const std::vector<std::wstring> &sources, const std::wstring &destination, bool ui);

// Moves entries into the Recycle Bin through the shell, without asking
// again but with the shell's warning before anything would be deleted for
// good instead; empty on success, else the failure's text.
std::wstring recycle(const std::vector<std::wstring> &paths);

// The shell's property sheet of a path; not reported.
void showPropertySheet(const std::wstring &path);

// The shell's default action on a path; empty on success, else the text.
std::wstring shellOpen(const std::wstring &path);

// Starts a command line with its window shown and forgets it; empty when it
// started, else the failure's text.
std::wstring startDetached(const std::wstring &commandLine);

// Runs the calling thread below normal priority; false when that fails.
bool lowerThreadPriority();

// A started program whose standard output and error arrive through a pipe.
class Process
{
public:
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    // How long the output is still read after the program has ended; a
    // process it left behind that keeps the pipe open does not hold up the
    // end any longer than this.
    static constexpr unsigned long OutputGraceMs = 1000;
    // Next piece of output; 0 at its end (the pipe closed, or OutputGraceMs
    // after the program ended), -1 on a read failure.
    long read(char *buf, unsigned long size);
    // Waits for the end; the exit code, none when waiting failed.
    std::optional<unsigned long> wait();
    // Ends the program at once; nothing once it has ended.
    void terminate();
    // The bytes the program has written so far, to files and pipes alike
    // (GetProcessIoCounters' WriteTransferCount); still readable once it
    // has ended. None when the system does not tell.
    std::optional<uint64_t> writtenBytes() const;

private:
    friend struct ProcessStart startProcess(const std::wstring &, const std::wstring &, bool);
    Process(void *process, void *readEnd);
    void *process_;
    void *read_;
    unsigned long long exitedAt_ = 0;  // tick count when the end was seen; 0 before
};

struct ProcessStart
{
    std::unique_ptr<Process> process;
    unsigned long error = 0;
};
// Starts a command line (the program first, quoted for its parser) in
// workdir (or the current folder when empty), standard input from NUL,
// output and error into one pipe that only the child inherits; hidden
// shows no window.
ProcessStart startProcess(const std::wstring &commandLine, const std::wstring &workdir, bool hidden);

// A folder's change notification for names, sizes, attributes and write
// times of its entries, not of its subfolders' contents.
class ChangeWatch
{
public:
    // Null when the folder cannot be watched.
    static std::unique_ptr<ChangeWatch> open(const std::wstring &folder);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch &) = delete;
    ChangeWatch &operator=(const ChangeWatch &) = delete;
    enum class Wait { Signalled, Timeout, Failed };
    // Waits at most timeoutMs; wake() from any thread ends it as Timeout.
    Wait wait(unsigned long timeoutMs);
    // Re-arms after a signal; false on failure.
    bool rearm();
    void wake();

private:
    ChangeWatch(void *change, void *wakeEvent);
    void *change_;
    void *wake_;
};

struct LocalTime
{
    int year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The user's short date and time formats joined by a blank.
std::wstring formatDateTime(const LocalTime &t);

// The system's standard icon size.
struct IconSize
{
    int width = 32;
    int height = 32;
};
IconSize systemIconSize();

// UTF-8 to UTF-16 and back (exact for valid text).
std::wstring widen(const std::string &utf8);
std::string narrow(const std::wstring &wide);

} // namespace win32
