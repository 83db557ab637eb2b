#pragma once
// A temporary folder that a test fills with exactly the entries it needs.
// Names are bytes, so a test can make names that are not valid UTF-8.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>

class TestDir
{
public:
    TestDir();
    // Removes what the test left by byte paths, which the temporary folder's
    // own clean-up cannot do for names that are not valid UTF-8.
    ~TestDir();
    TestDir(const TestDir &) = delete;
    TestDir &operator=(const TestDir &) = delete;

    bool isValid() const { return dir.isValid(); }
    QByteArray path() const;
    QByteArray path(const QByteArray &relative) const;

    // Each returns false when the entry could not be made.
    bool createFile(const QByteArray &relative, const QByteArray &content = {});
    bool createDir(const QByteArray &relative);
    bool createSymlink(const QByteArray &target, const QByteArray &relative);
    bool createFifo(const QByteArray &relative);

private:
    QTemporaryDir dir;
};

// This process's environment for a program a test starts: HOME and the XDG
// folders point into `home`, and it shows its windows offscreen.
QProcessEnvironment privateHomeEnvironment(const QString &home);
