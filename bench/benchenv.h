#pragma once
// What every benchmark that runs the real program needs: offscreen, a HOME of
// its own (start-up writes its data folder there), the program started, and
// an empty folder "big" in a temporary work folder for the entries to time.

#include "app/Kw_Main.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

struct BenchEnv
{
    QTemporaryDir home;
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/ow_bench_XXXXXX")};

    // Starts the program and makes the folder; its path, or empty (with a
    // message) when a temporary folder cannot be made.
    QByteArray start(char **argv, int entries)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!home.isValid() || !work.isValid()) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return {};
        }
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
        static int s_argc = 1;
        Kw_Main::startup(s_argc, argv);
        const QByteArray dir = QFile::encodeName(work.path()) + "/big";
        ::mkdir(dir.constData(), 0755);
        std::printf("generating %d entries in %s ...\n", entries, dir.constData());
        std::fflush(stdout);
        return dir;
    }
};
