#pragma once
// Test entry point that runs the program's real start-up (offscreen, with
// the private HOME that ctest gives every test) before the test functions.

#include "app/Kw.h"
#include "app/Kw_Main.h"
#include "app/Kw_Ostrel.h"

#include <QTest>

#define OW_APP_TEST_MAIN(TestObject)                                                                               \
    int main(int argc, char **argv)                                                                                \
    {                                                                                                              \
        static int s_argc = argc;                                                                                  \
        Kw_Main::startup(s_argc, argv);                                                                            \
        TestObject tc;                                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                      \
    }
