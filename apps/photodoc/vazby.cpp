// Rotation through the rotation library, the viewer, mail, compaction, the system
// information and the home page (the about section of the help).
#include "vazby.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QSqlQuery>
#include <QSysInfo>
#include <cstring>

#include "compressdb.h"
#include "databaze.h"
#include "db/spojeni.h"
#include "grafika.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "knihovna.h"
#include "rozsireni.h"

namespace vidimka {

namespace {

using TOtocitObraz = int32_t (*)(const char*, int32_t);
using TOznaceniVerzeDLL = const char* (*)();

// How long mail waits for the mail program's answer. Some mail programs keep the
// starter running while their compose window is open: past this wait it counts as
// taken, and the window stays the mail program's.
constexpr int kCekaniNaPostu = 3000;

// A build text is a short date; a library that returns anything else is not read
// past this.
constexpr size_t kMaxDelkaVerze = 256;

QString VerzeModulu(const QString& cesta) {
    TKnihovna knihovna(cesta);
    if (!knihovna.Nactena()) {
        Jadrko::ZpravaInfo(QStringLiteral("Nelze načíst DLL!"));
        return {};
    }
    const auto verze = knihovna.Funkce<TOznaceniVerzeDLL>("OznaceniVerzeDLL");
    if (!verze) {
        Jadrko::ZpravaInfo(QStringLiteral("Knihovna neobsahuje požadovanou proceduru!"));
        return {};
    }
    // Copied now: the text is the library's and goes with it.
    const char* text = verze();
    return text ? QString::fromUtf8(text, qsizetype(::strnlen(text, kMaxDelkaVerze))) : QString();
}

// Memory figures in bytes, from the kernel's table.
struct TPamet {
    qint64 celkova = 0, dostupna = 0, swapCelkem = 0, swapVolno = 0;
};

TPamet StavPameti() {
    TPamet p;
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return p;
    // Read to the end rather than asked about it: the kernel's tables give their
    // size as 0, so the file would seem to end before its first line.
    for (const QByteArray& radek : f.readAll().split('\n')) {
        const QList<QByteArray> casti = radek.simplified().split(' ');
        if (casti.size() < 2) continue;
        const qint64 hodnota = casti[1].toLongLong() * (casti.value(2) == "kB" ? 1024 : 1);
        if (casti[0] == "MemTotal:")
            p.celkova = hodnota;
        else if (casti[0] == "MemAvailable:")
            p.dostupna = hodnota;
        else if (casti[0] == "SwapTotal:")
            p.swapCelkem = hodnota;
        else if (casti[0] == "SwapFree:")
            p.swapVolno = hodnota;
    }
    return p;
}

QString Kilobajty(qint64 bajty) {
    return QLocale(QLocale::Czech, QLocale::CzechRepublic).toString(bajty / 1024) + QStringLiteral("  KB");
}

}  // namespace

// ---- Rotation ---------------------------------------------------------------------

bool OtoceniObrazku(const THlavni& hlavni, const QString& cesta, int uhel) {
    TKnihovna knihovna(hlavni.AdresarProgramu + kKnihovnaOtocka);
    if (!knihovna.Nactena()) throw app::EChyba(QStringLiteral("Nelze načíst DLL!"));
    const auto otocit = knihovna.Funkce<TOtocitObraz>("OtocitObraz");
    if (!otocit) throw app::EChyba(QStringLiteral("Nelze nalézt funkci OtočitObraz!"));
    const QByteArray soubor = QFile::encodeName(cesta);
    return otocit(soubor.constData(), int32_t(uhel)) != 0;
}

void OtocitObrazek(THlavni& h, int uhel) {
    const QString cesta = h.CestaVybranehoObrazku();
    if (cesta.isEmpty()) return;
    if (!QFileInfo::exists(cesta)) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Upozornění"),
                                  QStringLiteral("Originál obrázku \"") + cesta +
                                      QStringLiteral("\" potřebný pro požadované úpravy nebyl nalezen."));
        return;
    }
    if (!OtoceniObrazku(h, cesta, uhel)) {
        // The library leaves the photo as it was when it cannot turn it (not a
        // JPEG file, a file that cannot be written): the user is told so rather
        // than left guessing.
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Upozornění"),
                                  QStringLiteral("Obrázek \"") + cesta + QStringLiteral("\" se nepodařilo otočit."));
        return;
    }
    VytvorNahled(cesta, NazevNahledu(cesta), THlavni::kVelikostNahledu, THlavni::kVelikostNahledu);
    h.NactiNahledy();
}

// ---- The viewer -------------------------------------------------------------------

void SpustitZorku(THlavni& h) {
    if (!h.ZorkaNalezena) return;
    const QString cesta = h.CestaProAkci();
    if (cesta.isEmpty()) return;
    const QString program = h.AdresarProgramu + kProgramZorka;
    // Gone since the start: the opener must not be handed the program's name.
    if (!QFileInfo(program).isExecutable()) {
        Jadrko::ZpravaInfo(QStringLiteral("Program \"") + program + QStringLiteral("\" nebyl nalezen."));
        return;
    }
    // Every use starts another viewer; nobody waits for it.
    Jadrko::SpustitSoubor(program, cesta);
}

// ---- Mail -------------------------------------------------------------------------

bool OdeslatPostou(const QString& predmet, const QString& poznamka, const QStringList& soubory) {
    QStringList argumenty{QStringLiteral("--utf8"), QStringLiteral("--subject"), predmet, QStringLiteral("--body"),
                          poznamka};
    for (const QString& s : soubory) argumenty << QStringLiteral("--attach") << QFileInfo(s).absoluteFilePath();
    // Owned by the application: a starter still running when the wait ends is left
    // to finish on its own.
    auto* proces = new QProcess(QCoreApplication::instance());
    proces->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(proces, &QProcess::finished, proces, &QObject::deleteLater);
    proces->start(QStringLiteral("xdg-email"), argumenty);
    if (!proces->waitForStarted()) {
        delete proces;
        return false;
    }
    if (!proces->waitForFinished(kCekaniNaPostu)) return true;
    return proces->exitStatus() == QProcess::NormalExit && proces->exitCode() == 0;
}

void OdeslatObrazek(THlavni& h) {
    const QString cesta = h.CestaProAkci();
    if (cesta.isEmpty()) return;
    if (!OdeslatPostou(QStringLiteral("Obrazky, fotografie"),
                       QStringLiteral("Odeslání obrázku ") + QFileInfo(cesta).fileName(), {cesta}))
        Jadrko::ZpravaInfo(QStringLiteral("Došlo k selhání při odeslání obrázku výchozím poštovní klientem."));
}

// ---- Compaction -------------------------------------------------------------------

void ProvedDefragmentaci(THlavni& h) {
    db::TRecordSet* ds = h.ADODataSet1;
    const db::TBookmark karta = ds->GetBookmark();
    ds->Close();
    db::ZavritSpojeni(h.NazevSpojeni);
    const bool hotovo = CompressDatabase(h.SouborDatabaze);
    try {
        db::OtevritSqlite(h.SouborDatabaze, h.NazevSpojeni);
    } catch (...) {
        // Reported by the list's reopening below.
    }
    // The list comes back on the same card: left closed, it would look as if the
    // cards were gone.
    std::exception_ptr chyba;
    try {
        h.OtevritDotaz();
        if (karta.valid) ds->GotoBookmark(karta);
    } catch (...) {
        chyba = std::current_exception();
    }
    if (hotovo)
        Jadrko::ZpravaInfo(QStringLiteral("Defragmentace databáze \"") + QFileInfo(h.SouborDatabaze).fileName() +
                           QStringLiteral("\" byla úspěšně provedena."));
    else
        Jadrko::ZpravaChyba(QString(),
                            QStringLiteral("Neočekávaná chyba při defragmentaci databáze. Ukončete tento program."));
    if (chyba) std::rethrow_exception(chyba);
}

// ---- System information -----------------------------------------------------------

QString VerzeModuluSestav(const THlavni& hlavni) {
    return VerzeModulu(hlavni.AdresarProgramu + kKnihovnaProtis);
}

QString VerzeModuluOtaceni(const THlavni& hlavni) {
    return VerzeModulu(hlavni.AdresarProgramu + kKnihovnaOtocka);
}

void SystemoveInformace(THlavni& h) {
    const QLocale cesky(QLocale::Czech, QLocale::CzechRepublic);
    QString t;
    const auto radek = [&t](const QString& s) { t += s + u'\n'; };
    radek(QStringLiteral("Jméno uživatele: ") + Jadrko::JmenoUzivatele());
    radek(QStringLiteral("Jméno počítače: ") + Jadrko::JmenoPocitace());
    radek(QStringLiteral("Operační systém: ") + Jadrko::NazevSystemu());
    radek(QStringLiteral("Verze operačního systému: ") + Jadrko::VerzeSystemu());
    const QSize obrazovka =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().size() : QSize();
    radek(QStringLiteral("Aktuální rozlišení monitoru: ") +
          QStringLiteral("%1 x %2 pixelů").arg(obrazovka.width()).arg(obrazovka.height()));
    radek(QStringLiteral("Typ procesoru: ") + QSysInfo::currentCpuArchitecture());
    const TPamet p = StavPameti();
    const qint64 obsazeni = p.celkova > 0 ? (p.celkova - p.dostupna) * 100 / p.celkova : 0;
    radek(QStringLiteral("Obsazení paměti: ") + cesky.toString(obsazeni) + QStringLiteral("  %"));
    radek(QStringLiteral("Celková fyzická paměť: ") + Kilobajty(p.celkova));
    radek(QStringLiteral("Volná fyzická paměť: ") + Kilobajty(p.dostupna));
    // Virtual memory: what the system can hand out, memory and swap together.
    radek(QStringLiteral("Celková virtuální paměť: ") + Kilobajty(p.celkova + p.swapCelkem));
    radek(QStringLiteral("Volná virtuální paměť: ") + Kilobajty(p.dostupna + p.swapVolno));
    radek(QStringLiteral("Max. velikost swapovacího souboru: ") + Kilobajty(p.swapCelkem));
    radek(QStringLiteral("Volné místo ve swapovacím souboru: ") + Kilobajty(p.swapVolno));
    radek(QString());
    radek(QStringLiteral("Kód sestavení programu ") + kNazevProgramu + QStringLiteral(": ") + THlavni::kSestaveni);
    // The report module first: when it is missing, its message comes first.
    radek(QStringLiteral("Kód sestavení modulu Protis: ") + VerzeModuluSestav(h));
    radek(QStringLiteral("Kód sestavení modulu Otocka: ") + VerzeModuluOtaceni(h));
    QString verze;
    {
        QSqlQuery q(QSqlDatabase::database(h.NazevSpojeni, false));
        if (q.exec(QStringLiteral("SELECT sqlite_version()")) && q.next()) verze = q.value(0).toString();
    }
    const QString detail = Jadrko::VerzeMDAC();
    radek(QStringLiteral("Verze MDAC :  ") + verze +
          (detail.isEmpty() ? QString() : QStringLiteral(" (detail: ") + detail + QStringLiteral(")")));
    radek(QString());
    t += QStringLiteral("Aktuální SQL: ") + h.ADODataSet1->CommandTextWithValues();
    Jadrko::TextoveOkno(QStringLiteral("Systémové informace"), t, 600, 420, false, 0, true, false);
}

// ---- Home page --------------------------------------------------------------------

void DomovskaStranka(THlavni& h) {
    h.OtevritNapovedu(kKotvaOProgramu);
}

}  // namespace vidimka
