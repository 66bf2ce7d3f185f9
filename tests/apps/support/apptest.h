// Shared bits of the programs' QtTest suites: a main that runs the suite under the
// programs' own application object, and a hand for the next modal window.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

#include "akce.h"

// Runs the action once on the next modal window that opens, from inside that
// window's own event loop; for the life of this object.
class TPriModalnimOkne {
public:
    explicit TPriModalnimOkne(std::function<void(QWidget*)> akce) : akce_(std::move(akce)) {
        casovac_.setInterval(10);
        QObject::connect(&casovac_, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                casovac_.stop();
                probehlo_ = true;
                akce_(w);
            }
        });
        casovac_.start();
    }
    bool Probehlo() const { return probehlo_; }

private:
    std::function<void(QWidget*)> akce_;
    QTimer casovac_;
    bool probehlo_ = false;
};

#define APP_TEST_MAIN(TestClass)                            \
    int main(int argc, char** argv) {                       \
        app::TAplikace aplikace(argc, argv);                \
        QCoreApplication::setApplicationName("Vidimka");    \
        QCoreApplication::setApplicationVersion("1.0.0.0"); \
        TestClass test;                                     \
        return QTest::qExec(&test, argc, argv);             \
    }
