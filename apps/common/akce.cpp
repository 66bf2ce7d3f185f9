#include "akce.h"

#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "jadrko.h"

// Resources of a static library are registered by hand (outside any namespace).
static void ZaregistrovatIkony() {
    Q_INIT_RESOURCE(ikony);
}

namespace app {

namespace {
std::function<bool(const std::exception&)>& SilentTest() {
    static std::function<bool(const std::exception&)> test;
    return test;
}
}  // namespace

QIcon IkonaProgramu(const QString& program) {
    ZaregistrovatIkony();
    QIcon ikona;
    // The sizes of the desktop's icon theme, as apps/common/ikony/kreslit.py draws them.
    for (const int velikost : {16, 32, 48, 64, 128, 256}) {
        const QString soubor = QStringLiteral(":/ikony/%1-%2.png").arg(program).arg(velikost);
        if (QFile::exists(soubor)) ikona.addFile(soubor, QSize(velikost, velikost));
    }
    return ikona;
}

void NastavitIkonuProgramu(const QString& program) {
    QGuiApplication::setWindowIcon(IkonaProgramu(program));
    QGuiApplication::setDesktopFileName(program);
}

void SetSilentExceptionTest(std::function<bool(const std::exception&)> test) {
    SilentTest() = std::move(test);
}

bool RunGuarded(const std::function<void()>& f) {
    try {
        f();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (const std::bad_alloc&) {
        Jadrko::ZpravaChyba(QString(), QStringLiteral("Nedostatek paměti."));
        return false;
    } catch (const EChyba& e) {
        Jadrko::ZpravaChyba(QString(), e.Zprava(), e.Podrobnosti());
        return false;
    } catch (const std::exception& e) {
        if (SilentTest() && SilentTest()(e)) return false;
        // A library's exception speaks its own language: the cause in Czech where
        // it is one the programs know, its text behind the details button.
        const QString text = QString::fromUtf8(e.what());
        const QString pricina = Jadrko::PricinaZTextu(text);
        Jadrko::ZpravaChyba(
            QString(), QStringLiteral("Operaci nelze dokončit.") + (pricina.isEmpty() ? QString() : u' ' + pricina),
            text);
        return false;
    } catch (...) {
        Jadrko::ZpravaChyba(QString(), QStringLiteral("Neznámá chyba."));
        return false;
    }
}

void PripojAkci(QAction* akce, const std::function<void()>& handler) {
    QObject::connect(akce, &QAction::triggered, akce, [handler] { RunGuarded(handler); });
}

QAction* VytvorAkci(QObject* vlastnik, const QString& jmeno, const QString& titulek, const QString& napoveda,
                    const QKeySequence& zkratka, const std::function<void()>& handler) {
    auto* a = new QAction(titulek, vlastnik);
    a->setObjectName(jmeno);
    a->setToolTip(napoveda);
    a->setStatusTip(napoveda);
    if (!zkratka.isEmpty()) a->setShortcut(zkratka);
    if (handler) PripojAkci(a, handler);
    return a;
}

TAplikace::TAplikace(int& argc, char** argv) : QApplication(argc, argv) {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    if (preklad_.load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&preklad_);
}

TAplikace::~TAplikace() {
    Jadrko::UvolnitOknaAplikace();
}

bool TAplikace::notify(QObject* receiver, QEvent* event) {
    // Handlers are guarded where they are connected; this only keeps a stray
    // exception from ending the program: it is shown and the program goes on.
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
}

}  // namespace app
