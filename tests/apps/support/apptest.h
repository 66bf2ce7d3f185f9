// Shared bits of the programs' QtTest suites: a main that runs the suite under the
// programs' own application object, a hand for the next modal window, paths as
// Qt's text, a lowered file-size limit and a local time zone.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>

#include "akce.h"

// A path as Qt's text.
inline QString Q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

// Lowers the file-size limit of this process for the scope: writes beyond it fail
// with EFBIG instead of ending the process.
class TLimitVelikosti {
public:
    explicit TLimitVelikosti(rlim_t bajtu) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &puvodni_);
        rlimit r = puvodni_;
        r.rlim_cur = bajtu;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ~TLimitVelikosti() { ::setrlimit(RLIMIT_FSIZE, &puvodni_); }
    TLimitVelikosti(const TLimitVelikosti&) = delete;
    TLimitVelikosti& operator=(const TLimitVelikosti&) = delete;

private:
    rlimit puvodni_{};
};

// Sets the local time zone of this process (the TZ variable) for the scope.
class TCasovaZona {
public:
    explicit TCasovaZona(const char* zona) {
        qputenv("TZ", zona);
        ::tzset();
    }
    ~TCasovaZona() {
        puvodni_.isNull() ? qunsetenv("TZ") : qputenv("TZ", puvodni_);
        ::tzset();
    }
    TCasovaZona(const TCasovaZona&) = delete;
    TCasovaZona& operator=(const TCasovaZona&) = delete;

private:
    QByteArray puvodni_ = qgetenv("TZ");
};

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
