#include "hlavni_f.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "akce.h"
#include "databaze.h"
#include "db/spojeni.h"
#include "jadrko.h"

namespace vidimka {

namespace {

QString SLomitkem(const QString& adresar) {
    QString a = QDir::cleanPath(QDir(adresar).absolutePath());
    if (!a.endsWith(u'/')) a += u'/';
    return a;
}

// The INI file's Booleans are written as 1 and 0; "true" is read as well.
bool CistBool(const QSettings& s, const QString& klic, bool vychozi) {
    const QVariant v = s.value(klic);
    if (!v.isValid()) return vychozi;
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true")) return true;
    if (t == QLatin1String("false")) return false;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? n != 0 : vychozi;
}

int CistInt(const QSettings& s, const QString& klic, int vychozi) {
    bool ok = false;
    const int n = s.value(klic).toString().trimmed().toInt(&ok);
    return ok ? n : vychozi;
}

class TKurzorSql {
public:
    TKurzorSql() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TKurzorSql() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

THlavni::THlavni(const TNastaveni& nastaveni, QWidget* parent) : QMainWindow(parent) {
    AdresarProgramu = SLomitkem(nastaveni.adresarProgramu.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                    : nastaveni.adresarProgramu);
    AdresarDat = nastaveni.adresarDat.isEmpty() ? AdresarProgramu : SLomitkem(nastaveni.adresarDat);
    SouborDatabaze = AdresarDat + kSouborDatabaze;
    SouborIni = AdresarDat + kSouborIni;
    NazevSpojeni = QStringLiteral("Vidimka-%1").arg(quintptr(this), 0, 16);
    VytvoritOkno();
}

THlavni::~THlavni() {
    ZrusitSpojeni();
}

void THlavni::VytvoritOkno() {
    setObjectName(QStringLiteral("Hlavni"));
    setWindowTitle(Jadrko::TitulekAplikace());
    setMinimumSize(kMinimalniSirka, kMinimalniVyska);
    resize(kMinimalniSirka, kMinimalniVyska);

    ADODataSet1 = new db::TRecordSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    ADODataSet1->SetConnectionName(NazevSpojeni);
    ADODataSet1->SetTableName(QStringLiteral("Hlavni"));

    Akce_NovaSestava =
        app::VytvorAkci(this, QStringLiteral("Akce_NovaSestava"), QStringLiteral("Založení nové sestavy"),
                        QStringLiteral("Založení nové sestavy"));
    Akce_OpakovanyVystupSestav =
        app::VytvorAkci(this, QStringLiteral("Akce_OpakovanyVystupSestav"), QStringLiteral("Opakovaný výstup sestav"),
                        QStringLiteral("Opakovaný výstup sestav"));
    Akce_ZrusitFiltr =
        app::VytvorAkci(this, QStringLiteral("Akce_ZrusitFiltr"), QStringLiteral("Zrušit filtr"),
                        QStringLiteral("Zruší filtr záznamů"), QKeySequence(QStringLiteral("Ctrl+Alt+F")));
    Akce_Defragmentace =
        app::VytvorAkci(this, QStringLiteral("Akce_Defragmentace"), QStringLiteral("Defragmentace databáze"),
                        QStringLiteral("Defragmentace databáze"));
    Akce_Konec = app::VytvorAkci(this, QStringLiteral("Akce_Konec"), QStringLiteral("Konec"),
                                 QStringLiteral("Ukončení programu"), {}, [this] { close(); });
    Akce_OProgramu = app::VytvorAkci(this, QStringLiteral("Akce_OProgramu"), QStringLiteral("O programu"),
                                     QStringLiteral("Informace o programu"), {},
                                     [] { Jadrko::OProgramu(Jadrko::TitulekAplikace(), kSestaveni); });
    // Filled by the start-up and by later actions.
    Akce_NovaSestava->setEnabled(false);
    Akce_OpakovanyVystupSestav->setEnabled(false);
    Akce_ZrusitFiltr->setEnabled(false);
    Akce_Defragmentace->setEnabled(false);

    QMenu* soubor = menuBar()->addMenu(QStringLiteral("&Soubor"));
    HMenu_Sestavy = soubor->addMenu(QStringLiteral("Náhled a tisk sestav"));
    HMenu_Sestavy->setObjectName(QStringLiteral("HMenu_Sestavy"));
    soubor->addSeparator();
    soubor->addAction(Akce_Konec);
    QMenu* napoveda = menuBar()->addMenu(QStringLiteral("Nápo&věda"));
    napoveda->addAction(Akce_OProgramu);

    auto* stred = new QWidget(this);
    auto* svisle = new QVBoxLayout(stred);
    svisle->setContentsMargins(4, 4, 4, 4);
    svisle->setSpacing(4);

    Panel1 = new QFrame(stred);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    static_cast<QFrame*>(Panel1)->setFrameShape(QFrame::StyledPanel);
    auto* horni = new QHBoxLayout(Panel1);
    horni->setContentsMargins(8, 4, 8, 4);
    auto* zaznam = new QLabel(QStringLiteral("Záznam:"), Panel1);
    La_Zaznam = new QLabel(Panel1);
    La_Zaznam->setObjectName(QStringLiteral("La_Zaznam"));
    La_Zaznam->setMinimumWidth(90);
    auto* stav = new QVBoxLayout;
    stav->setSpacing(0);
    La_Hledat = new QLabel(Panel1);
    La_Hledat->setObjectName(QStringLiteral("La_Hledat"));
    La_Filtr = new QLabel(Panel1);
    La_Filtr->setObjectName(QStringLiteral("La_Filtr"));
    La_Trideni = new QLabel(Panel1);
    La_Trideni->setObjectName(QStringLiteral("La_Trideni"));
    stav->addWidget(La_Trideni);
    stav->addWidget(La_Filtr);
    stav->addWidget(La_Hledat);
    horni->addWidget(zaznam);
    horni->addWidget(La_Zaznam);
    horni->addSpacing(16);
    horni->addLayout(stav, 1);
    svisle->addWidget(Panel1);

    DBGrid1 = new db::TDBGrid(stred);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetRecordSet(ADODataSet1);
    DBGrid1->setMinimumHeight(90);
    svisle->addWidget(DBGrid1, 1);

    La_Nadpis = new QLabel(stred);
    La_Nadpis->setObjectName(QStringLiteral("La_Nadpis"));
    QFont tucne = La_Nadpis->font();
    tucne.setBold(true);
    La_Nadpis->setFont(tucne);
    svisle->addWidget(La_Nadpis);

    TabControl1 = new QTabBar(stred);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->addTab(QStringLiteral("Sada 1"));
    TabControl1->addTab(QStringLiteral("Sada 2"));
    TabControl1->addTab(QStringLiteral("Sada 3"));
    TabControl1->setExpanding(false);
    svisle->addWidget(TabControl1);

    auto* nahledy = new QHBoxLayout;
    nahledy->setSpacing(12);
    auto vytvorNahled = [&](int cislo, QFrame*& ramecek, QLabel*& nahled, QLabel*& popis) {
        auto* sloupec = new QVBoxLayout;
        sloupec->setSpacing(2);
        ramecek = new QFrame(stred);
        ramecek->setObjectName(QStringLiteral("Ramecek_%1").arg(cislo));
        // 2 pixels outside the preview each way, as the frame shape sat around it.
        ramecek->setFixedSize(kVelikostNahledu + 4, kVelikostNahledu + 4);
        nahled = new QLabel(ramecek);
        nahled->setObjectName(QStringLiteral("Nahled_%1").arg(cislo));
        nahled->setGeometry(2, 2, kVelikostNahledu, kVelikostNahledu);
        nahled->setAlignment(Qt::AlignCenter);
        popis = new QLabel(stred);
        popis->setObjectName(QStringLiteral("La_Nahled_%1").arg(cislo));
        sloupec->addWidget(popis);
        sloupec->addWidget(ramecek);
        nahledy->addLayout(sloupec);
    };
    vytvorNahled(1, Ramecek_1, Nahled_1, La_Nahled_1);
    vytvorNahled(2, Ramecek_2, Nahled_2, La_Nahled_2);
    nahledy->addStretch(1);
    svisle->addLayout(nahledy);
    NastavitRamecek(Ramecek_1, true);
    NastavitRamecek(Ramecek_2, false);

    setCentralWidget(stred);
}

void THlavni::NastavitRamecek(QFrame* ramecek, bool vybrany) {
    ramecek->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid %2; background: palette(base); }")
                               .arg(ramecek->objectName(), vybrany ? QStringLiteral("red") : QStringLiteral("silver")));
}

bool THlavni::FormCreate() {
    const QString konec = QStringLiteral("\nAplikace bude ukončena.");
    // 1 and 2: the folders of photographs and of report templates.
    AdresarFoto = AdresarDat + kAdresarFoto;
    if (!QDir().mkpath(AdresarFoto) || !QFileInfo(AdresarFoto).isDir()) {
        Jadrko::ZpravaVarovani(
            QString(),
            QStringLiteral("Nebyl nalezen adresář pro ukládání fotografií a pokus o jeho založení selhal.") + konec);
        return false;
    }
    AdresarFoto += u'/';
    AdresarSestav = AdresarDat + kAdresarSestav;
    if (!QDir().mkpath(AdresarSestav) || !QFileInfo(AdresarSestav).isDir()) {
        Jadrko::ZpravaVarovani(
            QString(),
            QStringLiteral("Nebyl nalezen adresář pro předlohy sestav a pokus o jeho založení selhal.") + konec);
        return false;
    }
    AdresarSestav += u'/';

    // 3: whether the viewer stands next to the program.
    const QFileInfo zorka(AdresarProgramu + kProgramZorka);
    ZorkaNalezena = zorka.isFile() && zorka.isExecutable();

    // 4: the window's place and size.
    NacistIni();

    // 5: the empty database when the file is missing, written whole or not at all.
    if (!QFileInfo::exists(SouborDatabaze)) {
        if (!VytvorDatabazi(SouborDatabaze) || !QFileInfo(SouborDatabaze).isFile()) {
            Jadrko::ZpravaVarovani(QString(), QStringLiteral("Nebyl nalezen soubor databáze \"") + SouborDatabaze +
                                                  QStringLiteral("\" a pokus o jeho nové založení selhal.") + konec);
            return false;
        }
    }

    // 6: the connection.
    try {
        db::OtevritSqlite(SouborDatabaze, NazevSpojeni);
    } catch (const std::exception&) {
        Jadrko::ZpravaVarovani(QString(), QStringLiteral("Selhalo připojení k databázi. Aplikace bude ukončena."));
        return false;
    }
    const QSqlDatabase spojeni = QSqlDatabase::database(NazevSpojeni, false);

    // 7: the three tables.
    if (!ExistujeTabulka(spojeni, QStringLiteral("Hlavni")) &&
        !ProvestPrikaz(spojeni, QString::fromUtf8(kPrikazHlavni))) {
        Jadrko::ZpravaVarovani(
            QString(), QStringLiteral("Tabulka databáze \"Hlavni\" nebyla nalezena a pokus jejího založení selhal."));
        return false;
    }
    if (!ExistujeTabulka(spojeni, QStringLiteral("CiselnikZdrPoj")) &&
        !ProvestPrikaz(spojeni, QString::fromUtf8(kPrikazCiselnikZdrPoj))) {
        Jadrko::ZpravaInfo(
            QStringLiteral("Tabulka \"CiselnikZdrPoj\" neexistuje a pokus o její vytvoření selhal. "
                           "Spuštění aplikace bude přerušeno."));
        return false;
    }
    if (!ExistujeTabulka(spojeni, QStringLiteral("CiselnikDiagnoza")) &&
        !ProvestPrikaz(spojeni, QString::fromUtf8(kPrikazCiselnikDiagnoza))) {
        Jadrko::ZpravaInfo(
            QStringLiteral("Tabulka \"CiselnikDiagnoza\" neexistuje a pokus o její vytvoření selhal. "
                           "Spuštění aplikace bude přerušeno."));
        return false;
    }

    // 8 to 10: the record query, the grid's columns, the reports menu.
    KlauzuleOrderBy.clear();
    KlauzuleWhere.clear();
    ParametryWhere.clear();
    if (!app::RunGuarded([this] {
            OtevritDotaz();
            VytvorSloupceMrizky();
            VytvorMenuSestav();
        }))
        return false;

    // 11 and 12.
    VybranyNahled = 1;
    NastavitRamecek(Ramecek_1, true);
    NastavitRamecek(Ramecek_2, false);
    // Compaction of an SQLite file is always possible (VACUUM).
    Akce_Defragmentace->setEnabled(true);
    RezimEditace = 2;
    ObnovitZalozku = true;
    La_Trideni->setText(QStringLiteral("Setřídění: výchozí"));
    La_Hledat->clear();
    La_Filtr->clear();
    spusteno_ = true;
    return true;
}

void THlavni::NacistIni() {
    QSettings ini(SouborIni, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Formular"));
    maximalizovat_ = CistBool(ini, QStringLiteral("Maximalizovany"), false);
    const QRect obrazovka = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    const int sirka = CistInt(ini, QStringLiteral("Sirka"), kMinimalniSirka);
    const int vyska = CistInt(ini, QStringLiteral("Vyska"), kMinimalniVyska);
    const int zleva = CistInt(ini, QStringLiteral("Zleva"), (obrazovka.width() - kMinimalniSirka) / 2);
    const int zhora = CistInt(ini, QStringLiteral("Zhora"), (obrazovka.height() - kMinimalniVyska) / 2);
    if (!maximalizovat_) {
        resize(sirka, vyska);
        move(zleva, zhora);
    }
}

void THlavni::Zobrazit() {
    if (maximalizovat_)
        showMaximized();
    else
        show();
}

void THlavni::OtevritDotaz() {
    ADODataSet1->DisableControls();
    TKurzorSql kurzor;
    try {
        ADODataSet1->Close();
        QString klauzule = KlauzuleWhere;
        if (!KlauzuleOrderBy.isEmpty()) klauzule += u' ' + KlauzuleOrderBy;
        ADODataSet1->SetClauses(klauzule, ParametryWhere);
        ADODataSet1->Open();
    } catch (...) {
        ADODataSet1->EnableControls();
        Akce_ZrusitFiltr->setEnabled(!KlauzuleWhere.isEmpty());
        throw;
    }
    ADODataSet1->EnableControls();
    Akce_ZrusitFiltr->setEnabled(!KlauzuleWhere.isEmpty());
}

void THlavni::VytvorSloupceMrizky() {
    QList<db::TColumn> sloupce;
    const auto& pole = ADODataSet1->FieldDefs();
    for (int i = 0; i < pole.size(); ++i) {
        const QString& n = pole[i].name;
        if (n.startsWith(QLatin1String("Obr"), Qt::CaseInsensitive)) continue;
        const bool uzky = n == QLatin1String("Id") || n == QLatin1String("RokNaroz") || n == QLatin1String("ZdrPoj") ||
                          n == QLatin1String("Pohlavi");
        sloupce.append({n, NazevPoleDleIndexu(i), uzky ? 60 : 120});
    }
    DBGrid1->SetColumns(sloupce);
}

void THlavni::VytvorMenuSestav() {
    HMenu_Sestavy->clear();
    HMenu_Sestavy->addAction(Akce_NovaSestava);
    HMenu_Sestavy->addAction(Akce_OpakovanyVystupSestav);
    HMenu_Sestavy->addSeparator();
    const QFileInfoList predlohy =
        QDir(AdresarSestav).entryInfoList({QStringLiteral("*.fr3")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : predlohy) {
        const QString nazev = f.fileName().left(f.fileName().size() - 4);
        // No accelerator: an "&" in the name stays a character.
        QString titulek = nazev;
        titulek.replace(u'&', QStringLiteral("&&"));
        QAction* a = HMenu_Sestavy->addAction(titulek);
        a->setData(nazev);
        app::PripojAkci(a, [this, nazev] { emit SestavaVybrana(nazev); });
    }
}

QString THlavni::NazevPole(const QString& pole) const {
    return NazevPoleDleIndexu(ADODataSet1->FieldIndex(pole));
}

void THlavni::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    DBGrid1->setFocus();
}

void THlavni::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void THlavni::FormClose() {
    ADODataSet1->Close();
    if (!spusteno_) return;
    QSettings ini(SouborIni, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Formular"));
    const Qt::WindowStates s = windowState();
    if (!(s & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        ini.setValue(QStringLiteral("Zleva"), x());
        ini.setValue(QStringLiteral("Zhora"), y());
        ini.setValue(QStringLiteral("Sirka"), width());
        ini.setValue(QStringLiteral("Vyska"), height());
    }
    ini.setValue(QStringLiteral("Maximalizovany"), (s & Qt::WindowMaximized) ? 1 : 0);
    ini.endGroup();
    ini.sync();
}

void THlavni::ZrusitSpojeni() {
    ADODataSet1->Close();
    db::ZavritSpojeni(NazevSpojeni);
}

}  // namespace vidimka
