// A small FUSE file system for tests: it serves a source folder read-only,
// and holds any request for a named path while the test wants it to, so a
// test can see how the program behaves on a mount that stops answering.
//
//   ow_stallfs SOURCE MOUNTPOINT CONTROL
//
// CONTROL is a folder outside the mount. The file CONTROL/hold names what
// is held, one line each: "OPS PATH [SECONDS]". OPS is "*" or a comma-
// separated list of getattr, readlink, opendir, readdir, open, read,
// statfs, access; PATH is as seen below the mount ("/" the root, "/a/b"),
// and a request for the path or anything below it waits while the line is
// there, or for at most SECONDS from the request's start. Each request that
// starts to wait appends "OP PATH" to CONTROL/held. The file CONTROL/deny
// names, in lines "OPS PATH", what fails with "Permission denied" (which
// no permission bits can do for root). CONTROL/ready appears
// once the kernel has connected. The program unmounts and ends on SIGTERM,
// SIGINT or SIGHUP, and when its parent ends.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string g_source;
std::string g_control;

std::string slurp(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(fd);
    return text;
}

bool opMatches(const std::string &ops, const char *op)
{
    if (ops == "*")
        return true;
    size_t start = 0;
    while (start <= ops.size()) {
        size_t end = ops.find(',', start);
        if (end == std::string::npos)
            end = ops.size();
        if (ops.compare(start, end - start, op) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool pathMatches(const std::string &held, const char *path)
{
    if (held == "/")
        return true;
    const size_t n = held.size();
    return std::strncmp(path, held.c_str(), n) == 0 && (path[n] == 0 || path[n] == '/');
}

// Seconds the matching line of the control file allows (0 for no limit), or
// -1 when no line names this request.
double matchLine(const char *file, const char *op, const char *path)
{
    const std::string text = slurp(g_control + '/' + file);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char ops[256], held[4096];
        double seconds = 0;
        const int got = std::sscanf(line.c_str(), "%255s %4095s %lf", ops, held, &seconds);
        if (got >= 2 && opMatches(ops, op) && pathMatches(held, path))
            return got == 3 ? seconds : 0;
    }
    return -1;
}

void note(const char *op, const char *path)
{
    const std::string line = std::string(op) + ' ' + path + '\n';
    const int fd = ::open((g_control + "/held").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Waits while the control file holds the request, then tells whether it
// is denied. The worker thread sleeping here is cancelled when the file
// system ends.
bool denied(const char *op, const char *path)
{
    const auto start = std::chrono::steady_clock::now();
    bool noted = false;
    for (;;) {
        const double limit = matchLine("hold", op, path);
        if (limit < 0 || (limit > 0 && std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(limit)))
            return matchLine("deny", op, path) >= 0;
        if (!noted) {
            note(op, path);
            noted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string real(const char *path)
{
    return g_source + path;
}

int fs_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    if (denied("getattr", path))
        return -EACCES;
    return ::lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int fs_readlink(const char *path, char *buf, size_t size)
{
    if (denied("readlink", path))
        return -EACCES;
    const ssize_t n = ::readlink(real(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = 0;
    return 0;
}

int fs_access(const char *path, int mask)
{
    if (denied("access", path))
        return -EACCES;
    return ::access(real(path).c_str(), mask) == 0 ? 0 : -errno;
}

int fs_opendir(const char *path, fuse_file_info *fi)
{
    if (denied("opendir", path))
        return -EACCES;
    DIR *d = ::opendir(real(path).c_str());
    if (!d)
        return -errno;
    fi->fh = reinterpret_cast<uint64_t>(d);
    return 0;
}

int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *fi, fuse_readdir_flags)
{
    if (denied("readdir", path))
        return -EACCES;
    DIR *d = reinterpret_cast<DIR *>(fi->fh);
    ::rewinddir(d);
    while (const dirent *e = ::readdir(d)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = mode_t(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    return 0;
}

int fs_releasedir(const char *, fuse_file_info *fi)
{
    ::closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int fs_open(const char *path, fuse_file_info *fi)
{
    if (denied("open", path))
        return -EACCES;
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int fs_read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (denied("read", path))
        return -EACCES;
    const ssize_t n = ::pread(int(fi->fh), buf, size, offset);
    return n < 0 ? -errno : int(n);
}

int fs_release(const char *, fuse_file_info *fi)
{
    ::close(int(fi->fh));
    return 0;
}

int fs_statfs(const char *path, struct statvfs *st)
{
    if (denied("statfs", path))
        return -EACCES;
    return ::statvfs(real(path).c_str(), st) == 0 ? 0 : -errno;
}

void *fs_init(fuse_conn_info *, fuse_config *cfg)
{
    // Every look-up reaches the file system, so a hold takes effect at once
    // and changes made in the source show at once.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    const int fd = ::open((g_control + "/ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL\n", argv[0]);
        return 2;
    }
    // The test that started it may end in any way; the mount must not stay.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        return 1;
    char *source = ::realpath(argv[1], nullptr);
    if (!source) {
        std::perror(argv[1]);
        return 2;
    }
    g_source = source;
    std::free(source);
    g_control = argv[3];

    static fuse_operations ops{};
    ops.getattr = fs_getattr;
    ops.readlink = fs_readlink;
    ops.access = fs_access;
    ops.opendir = fs_opendir;
    ops.readdir = fs_readdir;
    ops.releasedir = fs_releasedir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.release = fs_release;
    ops.statfs = fs_statfs;
    ops.init = fs_init;

    // Foreground, many threads (a held request holds only its own thread),
    // read-only; "default_permissions" lets the kernel check the modes.
    std::vector<char *> args{argv[0], argv[2], const_cast<char *>("-f"), const_cast<char *>("-o"),
                             const_cast<char *>("ro,default_permissions,fsname=ow_stallfs")};
    return fuse_main(int(args.size()), args.data(), &ops, nullptr);
}
