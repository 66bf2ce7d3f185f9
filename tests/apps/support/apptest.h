// Shared bits of the programs' QtTest suites: a main that runs the suite under the
// programs' own application object.
#pragma once

#include <QTest>

#include "akce.h"

#define APP_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv) {                       \
        app::TAplikace aplikace(argc, argv);                \
        QCoreApplication::setApplicationName("Vidimka");    \
        QCoreApplication::setApplicationVersion("1.0.0.0"); \
        TestClass test;                                     \
        return QTest::qExec(&test, argc, argv);             \
    }
