/*
 * Builds the main window of a card and photo program over an SQLite database and carries it from
 * start to close. The constructor settles the paths and creates the widgets without touching the
 * database; FormCreate then does the checks, opens the connection and fills the list, and Zobrazit
 * shows the window in the state that NacistIni read. OtevritDotaz rebuilds the list from
 * KlauzuleWhere, ParametryWhere and KlauzuleOrderBy, and the DataChange signal of ADODataSet1
 * refreshes the rest. JenProCteni, once set during the start, holds back its later writing steps.
 * Closing saves the geometry, and the destructor drops the connection.
 */
#include "hlavni_f.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLockFile>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

#include "akce.h"
#include "databaze.h"
#include "db/spojeni.h"
#include "ikony.h"
#include "jadrko.h"
#include "rozsireni.h"
#include "tlacitka.h"

namespace vidimka {

namespace {

// Paths are joined in this class by plain concatenation, so each folder must end in exactly one
// slash. cleanPath drops a trailing slash except for the root: "/data/x/../" becomes "/data" and
// then "/data/", while "/" stays "/". A relative path is resolved against the current directory,
// and so is an empty one, which is why the constructor tests for empty settings first.
QString SLomitkem(const QString& adresar) {
    QString a = QDir::cleanPath(QDir(adresar).absolutePath());
    if (!a.endsWith(u'/')) a += u'/';
    return a;
}

// The INI file's Booleans are written as 1 and 0; "true" is read as well.
bool CistBool(const QSettings& s, const QString& klic, bool vychozi) {
    // A missing key and a text that is neither a word nor a number both give vychozi. " TRUE "
    // reads as true, "0" as false, "2" as true, and "ano" falls back to the default.
    const QVariant v = s.value(klic);
    if (!v.isValid()) return vychozi;
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true")) return true;
    if (t == QLatin1String("false")) return false;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? n != 0 : vychozi;
}

// A missing key yields an empty string, which toInt rejects just as it rejects "12px", so both end
// in vychozi. Negative numbers pass, as a window position may need them; no range is checked here.
int CistInt(const QSettings& s, const QString& klic, int vychozi) {
    bool ok = false;
    const int n = s.value(klic).toString().trimmed().toInt(&ok);
    return ok ? n : vychozi;
}

// Why the program cannot write the database (empty when it can): SQLite writes
// the file and, beside it, its journal.
QString DuvodJenProCteni(const QString& soubor) {
    // access() takes the path in the file system's encoding, hence encodeName. The file is tested
    // before its folder, so when both refuse, the message speaks of the file.
    const QByteArray cesta = QFile::encodeName(soubor);
    const QByteArray adresar = QFile::encodeName(QFileInfo(soubor).absolutePath());
    for (const QByteArray& c : {cesta, adresar}) {
        if (::access(c.constData(), W_OK) == 0) continue;
        // errno still belongs to the access() call just above; a call put in between could
        // overwrite it. A read-only mount is told apart first because it gives the same reason for
        // the file and for the folder.
        if (errno == EROFS) return QStringLiteral("leží na disku připojeném jen pro čtení.");
        if (c == cesta) return QStringLiteral("do souboru nelze zapisovat.");
        return QStringLiteral("do složky \"") + QFileInfo(soubor).absolutePath() +
               QStringLiteral("\" nelze zapisovat.");
    }
    return QString();
}

// Shows the busy cursor for the lifetime of a local object. Qt keeps override cursors on a stack,
// so each set needs its own restore; the destructor supplies it also when an exception leaves the
// scope, as it can in OtevritDotaz.
class TKurzorSql {
public:
    TKurzorSql() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TKurzorSql() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

// An empty data folder means the program's own folder, so AdresarProgramu has to be settled first.
// The paths and NazevSpojeni must be ready before VytvoritOkno, which hands the connection name to
// the record set. Nothing is opened here; that is left to FormCreate, which can report failure by
// its result.
THlavni::THlavni(const TNastaveni& nastaveni, QWidget* parent) : QMainWindow(parent) {
    AdresarProgramu = SLomitkem(nastaveni.adresarProgramu.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                    : nastaveni.adresarProgramu);
    AdresarDat = nastaveni.adresarDat.isEmpty() ? AdresarProgramu : SLomitkem(nastaveni.adresarDat);
    SouborDatabaze = AdresarDat + kSouborDatabaze;
    SouborIni = AdresarDat + kSouborIni;
    // Qt keeps database connections in a table by name, shared by the whole process. The object's
    // address in hexadecimal keeps two windows alive at once apart: an object at 0x5a10 gets
    // "Vidimka-5a10".
    NazevSpojeni = QStringLiteral("Vidimka-%1").arg(quintptr(this), 0, 16);
    VytvoritOkno();
}

// The record set is a child object and would be destroyed only after this body, too late to let go
// of the connection. Closing both here also puts them ahead of zamek_, whose lock is released when
// the members are destroyed.
THlavni::~THlavni() {
    ZrusitSpojeni();
}

// Creates one action for each command and keeps it in a member, so that a menu item, a button and
// a shortcut share one caption, handler and enabled state. It must run before VytvoritMenu and the
// panels, which use these pointers. A shortcut added here must not repeat another one in this
// method or a menu's Alt letter.
void THlavni::VytvoritAkce() {
    const QKeySequence bez;
    // Soubor
    Akce_ExportDatabaze = AkceOkna(this, "Akce_ExportDatabaze", QStringLiteral("Export databáze"),
                                   QStringLiteral("Export databáze do běžných formátů pro použití v jiných programek"),
                                   bez, [this] { ExportDatabaze(*this); });
    Akce_NovaSestava = AkceOkna(this, "Akce_NovaSestava", QStringLiteral("Založení nové sestavy"),
                                QStringLiteral("Založení nové sestavy"), bez, [this] { NovaSestava(*this); });
    Akce_OpakovanyVystupSestav =
        AkceOkna(this, "Akce_OpakovanyVystupSestav", QStringLiteral("Opakovaný výstup sestav"),
                 QStringLiteral("Opakovaný výstup sestav"), bez, [this] { OpakovanyVystupSestav(*this); });
    Akce_InfoUloziste =
        AkceOkna(this, "Akce_InfoUloziste", QStringLiteral("Informace o úložišti"),
                 QStringLiteral("Zobrazí podrobné informace o úložišti obrázků"), bez, [this] { AkceInfoUloziste(); });
    Akce_Pruzkumnik = AkceOkna(this, "Akce_Pruzkumnik", QStringLiteral("Průzkumník"),
                               QStringLiteral("Vyvolá nástroj Průzkumník"), bez, [this] { AkcePruzkumnik(); });
    Akce_Konec = AkceOkna(this, "Akce_Konec", QStringLiteral("Konec"), QStringLiteral("Ukončení programu"), bez,
                          [this] { close(); });
    // Úpravy
    Akce_KopirovatText = AkceOkna(this, "Akce_KopirovatText", QStringLiteral("Kopírovat text záznamu"),
                                  QStringLiteral("Kopírovat text záznamu do schránky"),
                                  QKeySequence(Qt::CTRL | Qt::Key_C), [this] { AkceKopirovatText(); });
    Akce_VypisZaznamu =
        AkceOkna(this, "Akce_VypisZaznamu", QStringLiteral("Výpis záznamu"),
                 QStringLiteral("Vypíše údaje záznamu do textového pole"), bez, [this] { AkceVypisZaznamu(); });
    Akce_Hledat = AkceOkna(this, "Akce_Hledat", QStringLiteral("Hledat"), QStringLiteral("Vyolá nástroj pro hledání"),
                           QKeySequence(Qt::CTRL | Qt::Key_F), [this] { ZobrazitHledani(*this); });
    Akce_HledatDalsi = AkceOkna(this, "Akce_HledatDalsi", QStringLiteral("Hledat další"),
                                QStringLiteral("Vyhledává další záznam podle zadaného výrazu"),
                                QKeySequence(Qt::Key_F3), [this] { AkceHledatDalsi(); });
    Akce_PrejitNaZaznam = AkceOkna(this, "Akce_PrejitNaZaznam", QStringLiteral("Přejít na záznam"),
                                   QStringLiteral("Umožní rychlý přechod na zvolenou pozici záznamu"),
                                   QKeySequence(Qt::CTRL | Qt::Key_G), [this] { AkcePrejitNaZaznam(); });
    // Data
    Akce_Filtr =
        AkceOkna(this, "Akce_Filtr", QStringLiteral("Filtr"), QStringLiteral("Vyvolá nástroj pro filtrování záznamů"),
                 QKeySequence(Qt::ALT | Qt::Key_F), [this] { AkceFiltr(); });
    Akce_ZrusitFiltr =
        AkceOkna(this, "Akce_ZrusitFiltr", QStringLiteral("Zrušit filtr"), QStringLiteral("Zruší filtr záznamů"),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F), [this] { AkceZrusitFiltr(); });
    Akce_NovyZaznam =
        AkceOkna(this, "Akce_NovyZaznam", QStringLiteral("Nový záznam"), QStringLiteral("Založit nový záznam"),
                 QKeySequence(Qt::Key_Insert), [this] { AkceEditace(0); });
    Akce_EditZaznamu = AkceOkna(this, "Akce_EditZaznamu", QStringLiteral("Editovat záznam"),
                                QStringLiteral("Editovat stávající záznam"), QKeySequence(Qt::SHIFT | Qt::Key_Insert),
                                [this] { AkceEditace(1); });
    Akce_OdstranitZaznam =
        AkceOkna(this, "Akce_OdstranitZaznam", QStringLiteral("Odstranit záznam"), QStringLiteral("Odstranit záznam"),
                 QKeySequence(Qt::SHIFT | Qt::Key_Delete), [this] { AkceOdstranitZaznam(); });
    Akce_NaZacatek = AkceOkna(this, "Akce_NaZacatek", QStringLiteral("První záznam"),
                              QStringLiteral("Přechod na první položku"), bez, [this] { AkceNaZacatek(); });
    Akce_Vzad = AkceOkna(this, "Akce_Vzad", QStringLiteral("Předcházející záznam"),
                         QStringLiteral("Přechod na předchozí položku"), bez, [this] { AkceVzad(); });
    Akce_Vpred = AkceOkna(this, "Akce_Vpred", QStringLiteral("Následující záznam"),
                          QStringLiteral("Přechod na následující položku"), bez, [this] { AkceVpred(); });
    Akce_NaKonec = AkceOkna(this, "Akce_NaKonec", QStringLiteral("Poslední záznam"),
                            QStringLiteral("Přechod na poslední položku"), bez, [this] { AkceNaKonec(); });
    // Obrázek
    Akce_NovyObr = AkceOkna(this, "Akce_NovyObr", QStringLiteral("Nový obrázek"), QStringLiteral("Přidat nový obrázek"),
                            bez, [this] { AkceNovyObr(); });
    Akce_OdstranitObr = AkceOkna(this, "Akce_OdstranitObr", QStringLiteral("Odstranit obrázek"),
                                 QStringLiteral("Odstranit obrázek"), bez, [this] { AkceOdstranitObr(); });
    Akce_Zorka = AkceOkna(this, "Akce_Zorka", QStringLiteral("Zorka"), QStringLiteral("Vyvolá nástroj Zorka"),
                          QKeySequence(Qt::Key_F12), [this] { SpustitZorku(*this); });
    Akce_Tisk = AkceOkna(this, "Akce_Tisk", QStringLiteral("Tisk obrázku"), QStringLiteral("Umožní tisk obrázku"),
                         QKeySequence(Qt::CTRL | Qt::Key_P), [this] { AkceTisk(); });
    Akce_Kopirovat = AkceOkna(this, "Akce_Kopirovat", QStringLiteral("Kopírovat obrázek"),
                              QStringLiteral("Kopírovat obrázek do schránky"), bez, [this] { AkceKopirovat(); });
    Akce_Odeslat = AkceOkna(this, "Akce_Odeslat", QStringLiteral("Odeslat e-mailem"),
                            QStringLiteral("Odeslat obrázek e-mailem"), bez, [this] { OdeslatObrazek(*this); });
    Akce_ZkopirovatSouborObrazku = AkceOkna(this, "Akce_ZkopirovatSouborObrazku", QStringLiteral("Zkopírovat soubor"),
                                            QStringLiteral("Zkopírovat soubor obrázku do vybraného adresáře"), bez,
                                            [this] { AkceZkopirovatSouborObrazku(); });
    // Left is passed as 90 and right as 270, so the angle grows towards the left; swapping the two
    // numbers would reverse the buttons.
    Akce_OtocitVlevo =
        AkceOkna(this, "Akce_OtocitVlevo", QStringLiteral("Vlevo"), QStringLiteral("Otočit obrázek doleva"),
                 QKeySequence(Qt::CTRL | Qt::Key_L), [this] { OtocitObrazek(*this, 90); });
    Akce_OtocitVpravo =
        AkceOkna(this, "Akce_OtocitVpravo", QStringLiteral("Vpravo"), QStringLiteral("Otočit obrázek doprava"),
                 QKeySequence(Qt::CTRL | Qt::Key_R), [this] { OtocitObrazek(*this, 270); });
    Akce_Otocit180 =
        AkceOkna(this, "Akce_Otocit180", QStringLiteral("Otočit o 180 stupňů"),
                 QStringLiteral("Otočit obrázek o 180 stupňů"), bez, [this] { OtocitObrazek(*this, 180); });
    Akce_VlastnostiSouboru =
        AkceOkna(this, "Akce_VlastnostiSouboru", QStringLiteral("Vlastnosti"),
                 QStringLiteral("Vlastnosti souboru obrázku"), bez, [this] { AkceVlastnostiSouboru(); });
    // Nástroje
    Akce_CiselnikDiagnoza =
        AkceOkna(this, "Akce_CiselnikDiagnoza", QStringLiteral("Číselník Diagnoza"),
                 QStringLiteral("Číselník Diagnoza"), bez, [this] { ZobrazitCiselnikDiagnoza(*this); });
    Akce_CiselnikZdrPoj =
        AkceOkna(this, "Akce_CiselnikZdrPoj", QStringLiteral("Číselník pojišťoven"),
                 QStringLiteral("Číselník pojišťoven"), bez, [this] { ZobrazitCiselnikZdrPoj(*this); });
    Akce_Defragmentace =
        AkceOkna(this, "Akce_Defragmentace", QStringLiteral("Defragmentace databáze"),
                 QStringLiteral("Defragmentace databáze"), bez, [this] { ProvedDefragmentaci(*this); });
    Akce_Informace = AkceOkna(this, "Akce_Informace", QStringLiteral("Systémové informace"),
                              QStringLiteral("Systémové informace"), bez, [this] { SystemoveInformace(*this); });
    // Nápověda
    Akce_Napoveda =
        AkceOkna(this, "Akce_Napoveda", QStringLiteral("Nápověda"), QStringLiteral("Vyvolá podrobnou nápovědu"),
                 QKeySequence(Qt::Key_F1), [this] { ZobrazNapovedu(0); });
    Akce_DomovskaStranka =
        AkceOkna(this, "Akce_DomovskaStranka", QStringLiteral("Domovská stránka"),
                 QStringLiteral("Domovská internetová stránka autora"), bez, [this] { DomovskaStranka(*this); });
    Akce_OProgramu =
        AkceOkna(this, "Akce_OProgramu", QStringLiteral("O programu"), QStringLiteral("Informace o programu"), bez,
                 [] { Jadrko::OProgramu(Jadrko::TitulekAplikace(), kSestaveni); });

    // Glyphs, and the short captions that the buttons show beside them.
    const struct {
        QAction* akce;
        TIkona ikona;
        // With nullptr the action keeps the icon text that Qt derives from its full caption. The
        // text is a plain char pointer in UTF-8, so it has to go through fromUtf8 to keep its
        // accents.
        const char* popisek;
    } tlacitka[] = {
        {Akce_NaZacatek, TIkona::Prvni, nullptr},
        {Akce_Vzad, TIkona::Predchozi, nullptr},
        {Akce_Vpred, TIkona::Dalsi, nullptr},
        {Akce_NaKonec, TIkona::Posledni, nullptr},
        {Akce_NovyZaznam, TIkona::NovyZaznam, "Nový"},
        {Akce_EditZaznamu, TIkona::Upravit, "Upravit"},
        {Akce_OdstranitZaznam, TIkona::Odstranit, "Odstranit"},
        {Akce_Hledat, TIkona::Hledat, "Hledat"},
        {Akce_HledatDalsi, TIkona::HledatDalsi, "Další"},
        {Akce_Filtr, TIkona::Filtr, "Filtr"},
        {Akce_ZrusitFiltr, TIkona::ZrusitFiltr, "Zrušit filtr"},
        {Akce_Napoveda, TIkona::Napoveda, "Nápověda"},
        {Akce_Konec, TIkona::Konec, "Konec"},
        {Akce_NovyObr, TIkona::NovyObrazek, "Přidat"},
        {Akce_Zorka, TIkona::Zorka, "Zorka"},
        {Akce_Kopirovat, TIkona::Kopirovat, "Kopírovat"},
        {Akce_Tisk, TIkona::Tisk, "Tisk"},
        {Akce_VlastnostiSouboru, TIkona::Vlastnosti, "Vlastnosti"},
        {Akce_Odeslat, TIkona::Posta, "E-mail"},
        {Akce_ZkopirovatSouborObrazku, TIkona::UlozitKopii, "Uložit kopii"},
        {Akce_OtocitVlevo, TIkona::OtocitVlevo, "Vlevo"},
        {Akce_OtocitVpravo, TIkona::OtocitVpravo, "Vpravo"},
        {Akce_Otocit180, TIkona::Otocit180, nullptr},
        {Akce_OdstranitObr, TIkona::OdstranitObrazek, "Odstranit"},
    };
    // setIconText changes the short caption and leaves text(), which the menus show, as it is:
    // Akce_NovyObr stays "Nový obrázek" in the menu while its icon text is "Přidat".
    for (const auto& t : tlacitka) {
        t.akce->setIcon(Ikona(t.ikona));
        if (t.popisek) t.akce->setIconText(QString::fromUtf8(t.popisek));
    }

    // Until the record set is open nothing but the start-up's own actions can run.
    for (QAction* a : actions()) a->setEnabled(false);
    // These are the exceptions to the loop above, so an action added to the window later starts
    // disabled unless it is named here. Two others get their state during the start:
    // Akce_ZrusitFiltr in OtevritDotaz and Akce_Defragmentace in FormCreate.
    for (QAction* a : {Akce_Konec, Akce_OProgramu, Akce_Napoveda, Akce_InfoUloziste, Akce_Pruzkumnik,
                       Akce_CiselnikDiagnoza, Akce_CiselnikZdrPoj, Akce_Informace, Akce_DomovskaStranka})
        a->setEnabled(true);
}

// Lays the existing actions out in menus; it creates no commands of its own. The letters after "&"
// are S, A, D, O, N and V, which leaves Alt+F free for Akce_Filtr. A new top-level menu has to
// keep clear of all of these.
void THlavni::VytvoritMenu() {
    QMenu* soubor = menuBar()->addMenu(QStringLiteral("&Soubor"));
    soubor->addAction(Akce_ExportDatabaze);
    soubor->addSeparator();
    // The submenu stays empty until VytvorMenuSestav fills it, since the folder of templates is
    // known only once FormCreate has run. The pointer is kept because that method clears and
    // refills the same menu.
    HMenu_Sestavy = soubor->addMenu(QStringLiteral("Náhled a tisk sestav"));
    HMenu_Sestavy->setObjectName(QStringLiteral("HMenu_Sestavy"));
    soubor->addAction(Akce_InfoUloziste);
    soubor->addAction(Akce_Pruzkumnik);
    soubor->addSeparator();
    soubor->addAction(Akce_Konec);

    QMenu* upravy = menuBar()->addMenu(QStringLiteral("Úpr&avy"));
    upravy->addAction(Akce_KopirovatText);
    upravy->addAction(Akce_VypisZaznamu);
    upravy->addSeparator();
    upravy->addAction(Akce_Hledat);
    upravy->addAction(Akce_HledatDalsi);
    upravy->addAction(Akce_PrejitNaZaznam);

    QMenu* data = menuBar()->addMenu(QStringLiteral("&Data"));
    data->addAction(Akce_Filtr);
    data->addAction(Akce_ZrusitFiltr);
    data->addSeparator();
    data->addAction(Akce_NovyZaznam);
    data->addAction(Akce_EditZaznamu);
    data->addAction(Akce_OdstranitZaznam);
    data->addSeparator();
    data->addAction(Akce_NaZacatek);
    data->addAction(Akce_Vzad);
    data->addAction(Akce_Vpred);
    data->addAction(Akce_NaKonec);

    QMenu* obrazek = menuBar()->addMenu(QStringLiteral("&Obrázek"));
    obrazek->addAction(Akce_NovyObr);
    obrazek->addAction(Akce_OdstranitObr);
    obrazek->addSeparator();
    obrazek->addAction(Akce_Zorka);
    obrazek->addSeparator();
    obrazek->addAction(Akce_Tisk);
    obrazek->addSeparator();
    obrazek->addAction(Akce_Kopirovat);
    obrazek->addAction(Akce_Odeslat);
    obrazek->addAction(Akce_ZkopirovatSouborObrazku);
    obrazek->addSeparator();
    QMenu* natocit = obrazek->addMenu(QStringLiteral("Natočit obraz"));
    natocit->addAction(Akce_OtocitVlevo);
    natocit->addAction(Akce_OtocitVpravo);
    natocit->addAction(Akce_Otocit180);

    QMenu* nastroje = menuBar()->addMenu(QStringLiteral("&Nástroje"));
    nastroje->addAction(Akce_CiselnikDiagnoza);
    nastroje->addAction(Akce_CiselnikZdrPoj);
    nastroje->addSeparator();
    nastroje->addAction(Akce_Defragmentace);
    nastroje->addAction(Akce_Informace);

    QMenu* napoveda = menuBar()->addMenu(QStringLiteral("Nápo&věda"));
    napoveda->addAction(Akce_Napoveda);
    napoveda->addSeparator();
    napoveda->addAction(Akce_DomovskaStranka);
    napoveda->addAction(Akce_OProgramu);
}

namespace {

// A vertical line between groups of buttons. The parent passed in owns it, so the caller only has
// to place it in a layout.
QFrame* Oddelovac(QWidget* rodic) {
    auto* f = new QFrame(rodic);
    f->setFrameShape(QFrame::VLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

}  // namespace

// Builds all the widgets once, from the constructor, while the record set is still closed. The
// order matters: the record set and the actions come first because the grid, the menus and the
// buttons refer to them, and the DataChange connection comes last so that no refresh meets a
// half-built window.
void THlavni::VytvoritOkno() {
    setObjectName(QStringLiteral("Hlavni"));
    setWindowTitle(Jadrko::TitulekAplikace());
    setMinimumSize(kMinimalniSirka, kMinimalniVyska);
    resize(kMinimalniSirka, kMinimalniVyska);

    ADODataSet1 = new db::TRecordSet(this);
    ADODataSet1->setObjectName(QStringLiteral("ADODataSet1"));
    // Only the names are set here. The connection of this name does not exist until FormCreate
    // opens it, and the table "Hlavni" is checked there before the first query.
    ADODataSet1->SetConnectionName(NazevSpojeni);
    ADODataSet1->SetTableName(QStringLiteral("Hlavni"));

    VytvoritAkce();
    VytvoritMenu();

    auto* stred = new QWidget(this);
    auto* svisle = new QVBoxLayout(stred);
    svisle->setContentsMargins(6, 4, 6, 6);
    svisle->setSpacing(4);

    // The top panel: navigation, position, the card buttons, help and end.
    auto* panel1 = new QFrame(stred);
    Panel1 = panel1;
    panel1->setObjectName(QStringLiteral("Panel1"));
    panel1->setFrameShape(QFrame::StyledPanel);
    auto* horni = new QHBoxLayout(panel1);
    horni->setContentsMargins(4, 2, 4, 2);
    horni->setSpacing(2);
    for (QAction* a : {Akce_NaZacatek, Akce_Vzad, Akce_Vpred, Akce_NaKonec})
        horni->addWidget(RychleTlacitko(panel1, a));
    horni->addSpacing(8);
    horni->addWidget(new QLabel(QStringLiteral("Záznam:"), panel1));
    La_Zaznam = new QLabel(panel1);
    La_Zaznam->setObjectName(QStringLiteral("La_Zaznam"));
    QFont tucne = La_Zaznam->font();
    tucne.setBold(true);
    La_Zaznam->setFont(tucne);
    // Room for seven digits on both sides.
    La_Zaznam->setMinimumWidth(QFontMetrics(tucne).horizontalAdvance(QStringLiteral("0000000 z 0000000")) + 4);
    horni->addWidget(La_Zaznam);
    horni->addWidget(Oddelovac(panel1));
    for (QAction* a : {Akce_NovyZaznam, Akce_EditZaznamu, Akce_OdstranitZaznam})
        horni->addWidget(RychleTlacitko(panel1, a, true));
    horni->addWidget(Oddelovac(panel1));
    for (QAction* a : {Akce_Hledat, Akce_HledatDalsi}) horni->addWidget(RychleTlacitko(panel1, a, true));
    horni->addWidget(Oddelovac(panel1));
    for (QAction* a : {Akce_Filtr, Akce_ZrusitFiltr}) horni->addWidget(RychleTlacitko(panel1, a, true));
    horni->addStretch(1);
    Tl_Napoveda = RychleTlacitko(panel1, Akce_Napoveda, true);
    Tl_Napoveda->setObjectName(QStringLiteral("Tl_Napoveda"));
    Tl_Konec = RychleTlacitko(panel1, Akce_Konec, true);
    Tl_Konec->setObjectName(QStringLiteral("Tl_Konec"));
    horni->addWidget(Tl_Napoveda);
    horni->addWidget(Tl_Konec);
    svisle->addWidget(panel1);

    DBGrid1 = new db::TDBGrid(stred);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->SetRecordSet(ADODataSet1);
    DBGrid1->setMinimumHeight(80);
    // In a Qt scroll area the mouse events over the cells go to the viewport and not to the grid
    // itself, so the filter has to sit on the viewport.
    DBGrid1->viewport()->installEventFilter(this);
    // Narrow columns keep the start of their titles.
    DBGrid1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    DBGrid1->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    svisle->addWidget(DBGrid1, 1);
    // An exception must not travel out of a slot into Qt's event loop, so slots whose work may
    // throw hand it to app::RunGuarded. FormCreate uses the same wrapper and reads its false
    // result as a failure.
    connect(DBGrid1, &db::TDBGrid::TitleClick, this,
            [this](int sloupec) { app::RunGuarded([&] { DBGrid1TitleClick(sloupec); }); });
    connect(DBGrid1, &db::TDBGrid::DblClick, this, [this] {
        // Going through the action ties the double click to the same enabled state as the button
        // and the shortcut: while editing is disabled, a double click does nothing.
        if (Akce_EditZaznamu->isEnabled()) Akce_EditZaznamu->trigger();
    });

    // The card's title, and how the list is sorted, filtered and searched.
    auto* radekNadpisu = new QHBoxLayout;
    radekNadpisu->setSpacing(16);
    La_Nadpis = new QLabel(stred);
    La_Nadpis->setObjectName(QStringLiteral("La_Nadpis"));
    QFont nadpis = La_Nadpis->font();
    nadpis.setBold(true);
    // The title's size follows the font of the desktop instead of a fixed number: 10 points become
    // 11.5.
    nadpis.setPointSizeF(nadpis.pointSizeF() * 1.15);
    La_Nadpis->setFont(nadpis);
    radekNadpisu->addWidget(La_Nadpis, 1);
    La_Trideni = new QLabel(stred);
    La_Trideni->setObjectName(QStringLiteral("La_Trideni"));
    La_Filtr = new QLabel(stred);
    La_Filtr->setObjectName(QStringLiteral("La_Filtr"));
    La_Hledat = new QLabel(stred);
    La_Hledat->setObjectName(QStringLiteral("La_Hledat"));
    // The order of this list is the order on screen, from left to right. The title was added with
    // stretch 1, so it takes the spare width and these three labels sit at the right edge.
    for (QLabel* l : {La_Hledat, La_Filtr, La_Trideni}) {
        l->setStyleSheet(QStringLiteral("color: palette(dark);"));
        radekNadpisu->addWidget(l);
    }
    svisle->addLayout(radekNadpisu);

    // The bottom panel: the photo sets and the photo buttons, then the previews.
    Panel2 = new QWidget(stred);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* dolni = new QHBoxLayout(Panel2);
    dolni->setContentsMargins(0, 0, 0, 0);
    dolni->setSpacing(2);
    TabControl1 = new QTabBar(Panel2);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->addTab(QStringLiteral("Sada 1"));
    TabControl1->addTab(QStringLiteral("Sada 2"));
    TabControl1->addTab(QStringLiteral("Sada 3"));
    TabControl1->setExpanding(false);
    TabControl1->setDrawBase(false);
    TabControl1->setUsesScrollButtons(false);
    // The hint is read after the three tabs are added and the scroll buttons are turned off. Taken
    // earlier it would not cover all the tabs, and with no scroll buttons a squeezed bar would
    // have no way to reach a hidden one.
    TabControl1->setMinimumWidth(TabControl1->sizeHint().width());
    dolni->addWidget(TabControl1);
    dolni->addStretch(1);
    for (QAction* a : {Akce_NovyObr, Akce_Zorka, Akce_Kopirovat, Akce_Tisk, Akce_VlastnostiSouboru, Akce_Odeslat,
                       Akce_ZkopirovatSouborObrazku})
        dolni->addWidget(RychleTlacitko(Panel2, a, true));
    dolni->addWidget(Oddelovac(Panel2));
    for (QAction* a : {Akce_OtocitVlevo, Akce_OtocitVpravo}) dolni->addWidget(RychleTlacitko(Panel2, a));
    dolni->addWidget(Oddelovac(Panel2));
    dolni->addWidget(RychleTlacitko(Panel2, Akce_OdstranitObr, true));
    svisle->addWidget(Panel2);
    // Connected only after the tabs exist, because adding the first tab to an empty bar already
    // emits currentChanged, and the preview labels are created further down. Once the window
    // works, a change of the set reloads the previews and then sets the photo actions again, as
    // the new set may hold other pictures.
    connect(TabControl1, &QTabBar::currentChanged, this, [this] {
        app::RunGuarded([this] {
            // RecordCount is asked only when the set is open. An empty list counts the same as a
            // closed one: there is no card whose photos the actions could work on.
            const bool nejaky = ADODataSet1->Active() && ADODataSet1->RecordCount() > 0;
            NactiNahledy();
            PovolAkceObrazku(nejaky);
        });
    });

    auto* nahledy = new QHBoxLayout;
    nahledy->setSpacing(10);
    // Creates one preview with its caption and frame. The pointers come in by reference so that
    // the members themselves are filled. The label has no layout; it is placed by hand at 2, 2 in
    // the frame, so a preview of n pixels needs a frame of n + 4, with 2 pixels left on each side
    // for the border drawn by NastavitRamecek.
    auto vytvorNahled = [&](int cislo, QFrame*& ramecek, QLabel*& nahled, QLabel*& popis) {
        auto* sloupec = new QVBoxLayout;
        sloupec->setSpacing(1);
        ramecek = new QFrame(stred);
        ramecek->setObjectName(QStringLiteral("Ramecek_%1").arg(cislo));
        // 2 pixels outside the preview each way, as the frame shape sat around it.
        ramecek->setFixedSize(kVelikostNahledu + 4, kVelikostNahledu + 4);
        nahled = new QLabel(ramecek);
        nahled->setObjectName(QStringLiteral("Nahled_%1").arg(cislo));
        nahled->setGeometry(2, 2, kVelikostNahledu, kVelikostNahledu);
        nahled->setAlignment(Qt::AlignCenter);
        // Both the label and its frame are watched, because a click on the 2-pixel border reaches
        // the frame and a click on the picture reaches the label first.
        nahled->installEventFilter(this);
        ramecek->installEventFilter(this);
        popis = new QLabel(stred);
        popis->setObjectName(QStringLiteral("La_Nahled_%1").arg(cislo));
        sloupec->addWidget(popis);
        sloupec->addWidget(ramecek);
        nahledy->addLayout(sloupec);
    };
    nahledy->addStretch(1);
    vytvorNahled(1, Ramecek_1, Nahled_1, La_Nahled_1);
    vytvorNahled(2, Ramecek_2, Nahled_2, La_Nahled_2);
    nahledy->addStretch(1);
    svisle->addLayout(nahledy);
    NastavitRamecek(Ramecek_1, true);
    NastavitRamecek(Ramecek_2, false);

    setCentralWidget(stred);

    // Every change of the record set refreshes the window; disabled controls defer
    // it to one refresh when they are enabled again.
    connect(ADODataSet1, &db::TRecordSet::DataChange, this, [this] { app::RunGuarded([this] { ObnovStav(); }); });
}

// The style is bound to the frame's object name, for example "QFrame#Ramecek_1". QLabel derives
// from QFrame, so a plain "QFrame" rule would draw a second border around the preview inside. The
// object name must therefore be set before this is called, and the 2-pixel border must match the
// margin left in VytvoritOkno.
void THlavni::NastavitRamecek(QFrame* ramecek, bool vybrany) {
    ramecek->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid %2; background: palette(base); }")
                               .arg(ramecek->objectName(), vybrany ? QStringLiteral("red") : QStringLiteral("silver")));
}

// Runs the numbered steps of the start and returns false when the program must not go on. Until
// the database file is created a failure simply returns; from then on it has to leave through
// selhani, which undoes what the start has made. The checks are ordered so that a file is examined
// before anything is written into it.
bool THlavni::FormCreate() {
    const QString konec = QStringLiteral("\nAplikace bude ukončena.");
    // 1 and 2: the folders of photographs and of report templates.
    AdresarFoto = AdresarDat + kAdresarFoto;
    // mkpath also succeeds when the folder already exists, so one call serves both the first start
    // and later ones. isDir then confirms that a folder really stands there. The closing slash is
    // added only after the checks.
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
    // The viewer is looked for in the program's folder, not in the data folder, and it must be a
    // file with the right to run. Its absence does not stop the start; it is only noted.
    ZorkaNalezena = zorka.isFile() && zorka.isExecutable();

    // 4: the window's place and size.
    NacistIni();

    // A second copy on the same folder would undo the first one's saves with what
    // it read before them: it may only read. The lock goes with the process, also
    // when it is killed.
    zamek_ = std::make_unique<QLockFile>(AdresarDat + kSouborZamku);
    // Zero switches off the expiry of a lock by age. With a time limit, a copy left running for
    // long could have its lock judged stale and taken over by a second one.
    zamek_->setStaleLockTime(0);
    if (!zamek_->tryLock(0)) {
        // Only this error means that another copy holds the lock. Other errors, such as a folder
        // that cannot be written, go on without a question.
        if (zamek_->error() == QLockFile::LockFailedError) {
            qint64 pid = 0;
            QString pocitac, program;
            zamek_->getLockInfo(&pid, &pocitac, &program);
            if (Jadrko::Dotaz(QString(),
                              QStringLiteral("Složku dat \"%1\" už používá jiná spuštěná kopie programu (proces %2 "
                                             "na počítači %3).\nChcete databázi otevřít jen pro čtení? Jinak bude "
                                             "aplikace ukončena.")
                                  .arg(QDir::toNativeSeparators(AdresarDat), QString::number(pid), pocitac),
                              1) != Jadrko::idYes)
                return false;
            // Setting the flag here also skips the test of write access below, so a user who has
            // just agreed to reading only is not told about it a second time.
            JenProCteni = true;
        }
        // Without the right to write the folder there is no lock, and the database
        // is found read-only below.
        zamek_.reset();
    }

    // 5: the empty database when the file is missing, written whole or not at all.
    bool zalozena = false;
    if (!QFileInfo::exists(SouborDatabaze)) {
        if (!VytvorDatabazi(SouborDatabaze) || !QFileInfo(SouborDatabaze).isFile()) {
            Jadrko::ZpravaVarovani(QString(), QStringLiteral("Nebyl nalezen soubor databáze \"") + SouborDatabaze +
                                                  QStringLiteral("\" a pokus o jeho nové založení selhal.") + konec);
            return false;
        }
        // Set only when this very start made the file. An existing database is thus never deleted
        // by selhani, whatever step fails later.
        zalozena = true;
    }
    // A start that fails leaves no database of its own making behind.
    QSqlDatabase spojeni;
    // The order inside counts. The local handle is emptied first, because Qt regards a connection
    // as in use while a copy of its QSqlDatabase lives; then the connection is closed, and only
    // then is the file removed. spojeni is captured by reference, so the handle assigned after the
    // connection opens is the one released.
    const auto selhani = [&] {
        spojeni = QSqlDatabase();
        ZrusitSpojeni();
        if (zalozena) QFile::remove(SouborDatabaze);
        return false;
    };

    // The database may be read-only (a file or folder without the right to write,
    // a disk mounted so): said once, and the program only reads it.
    if (!JenProCteni) {
        // Asked after the step that creates a missing file, because access() would refuse a file
        // that does not exist and the reason given would be wrong.
        const QString duvod = DuvodJenProCteni(SouborDatabaze);
        if (!duvod.isEmpty()) {
            JenProCteni = true;
            Jadrko::ZpravaInfo(QStringLiteral("Databáze \"") + SouborDatabaze +
                               QStringLiteral("\" je jen pro čtení: ") + duvod +
                               QStringLiteral("\nProgram ji otevře jen pro čtení; karty, fotografie a číselníky "
                                              "nelze měnit."));
        }
    }

    // 6: the connection.
    try {
        db::OtevritSqlite(SouborDatabaze, NazevSpojeni, JenProCteni);
    } catch (const app::EChyba& e) {
        Jadrko::ZpravaVarovani(QString(),
                               QStringLiteral("Selhalo připojení k databázi. Aplikace bude ukončena.\n") + e.Zprava(),
                               e.Podrobnosti());
        return selhani();
    }
    // The second argument false asks for the handle without opening the connection, which
    // OtevritSqlite has already done in the mode chosen by JenProCteni.
    spojeni = QSqlDatabase::database(NazevSpojeni, false);

    // A database of another program is left as it is.
    if (const QStringList cizi = CiziTabulky(spojeni); !cizi.isEmpty()) {
        // This test stands ahead of the conversion and of the creation of tables, so a foreign
        // file is left before either of them could write to it.
        Jadrko::ZpravaVarovani(QString(), QStringLiteral("Soubor \"") + SouborDatabaze +
                                              QStringLiteral("\" není databáze tohoto programu: obsahuje tabulky, "
                                                             "které program nezná (") +
                                              cizi.join(QStringLiteral(", ")) +
                                              QStringLiteral("). Soubor zůstane beze změny.") + konec);
        return selhani();
    }
    // A database of the earlier form is brought to the current one.
    if (!JenProCteni) {
        QString chyba, podrobnosti;
        // The backup path lies beside the database: "x.db" would give "x.db.zaloha".
        const QString zaloha = SouborDatabaze + QStringLiteral(".zaloha");
        // Only Selhal stops the start; any other result goes on to the tables. Conversion writes
        // to the file, so it is left out when the database is only read.
        if (PrevestSchema(spojeni, SouborDatabaze, zaloha, &chyba, &podrobnosti) == TPrevod::Selhal) {
            Jadrko::ZpravaVarovani(QString(),
                                   QStringLiteral("Převod databáze \"") + SouborDatabaze +
                                       QStringLiteral("\" na současnou podobu selhal: ") + chyba +
                                       QStringLiteral("\nDatabáze zůstala beze změny.") + konec,
                                   podrobnosti);
            return selhani();
        }
    }

    // 7: the three tables.
    if (!ExistujeTabulka(spojeni, QStringLiteral("Hlavni")) && !ZalozitTabulku(spojeni, QStringLiteral("Hlavni"))) {
        Jadrko::ZpravaVarovani(
            QString(), QStringLiteral("Tabulka databáze \"Hlavni\" nebyla nalezena a pokus jejího založení selhal."));
        return selhani();
    }
    // The second call is reached only when the first finds no table, so an existing code list
    // keeps its rows. The same pattern serves all three tables, and each failure ends the start.
    if (!ExistujeTabulka(spojeni, QStringLiteral("CiselnikZdrPoj")) &&
        !ZalozitTabulku(spojeni, QStringLiteral("CiselnikZdrPoj"))) {
        Jadrko::ZpravaInfo(
            QStringLiteral("Tabulka \"CiselnikZdrPoj\" neexistuje a pokus o její vytvoření selhal. "
                           "Spuštění aplikace bude přerušeno."));
        return selhani();
    }
    if (!ExistujeTabulka(spojeni, QStringLiteral("CiselnikDiagnoza")) &&
        !ZalozitTabulku(spojeni, QStringLiteral("CiselnikDiagnoza"))) {
        Jadrko::ZpravaInfo(
            QStringLiteral("Tabulka \"CiselnikDiagnoza\" neexistuje a pokus o její vytvoření selhal. "
                           "Spuštění aplikace bude přerušeno."));
        return selhani();
    }

    // Photos that an add interrupted by a crash left under their passing names.
    if (!JenProCteni) UkliditPridavani();

    // 8 to 10: the record query, the grid's columns, the reports menu.
    KlauzuleOrderBy.clear();
    KlauzuleWhere.clear();
    ParametryWhere.clear();
    // The order is needed: the columns are made from the field definitions of the record set,
    // which are read after the query is open. All three calls share one guard, so an exception in
    // any of them ends the start through selhani.
    if (!app::RunGuarded([this] {
            OtevritDotaz();
            VytvorSloupceMrizky();
            VytvorMenuSestav();
        }))
        return selhani();

    // 11 and 12.
    VybranyNahled = 1;
    // The red frame must agree with VybranyNahled, set to 1 just above; the second frame is put
    // back to silver.
    NastavitRamecek(Ramecek_1, true);
    NastavitRamecek(Ramecek_2, false);
    // Compaction of an SQLite file is always possible (VACUUM), but it writes.
    Akce_Defragmentace->setEnabled(!JenProCteni);
    RezimEditace = 2;
    ObnovitZalozku = true;
    La_Trideni->setText(QStringLiteral("Setřídění: výchozí"));
    La_Hledat->clear();
    La_Filtr->clear();
    // From here on FormClose may write the INI file. After a start that failed it stays false, so
    // the stored window geometry is not replaced by that of a window that was never put to use.
    spusteno_ = true;
    return true;
}

// Reads the geometry that FormClose saved. A missing or unreadable value falls back on its default
// by itself, so a damaged line costs only that one setting. The maximised state is only remembered
// here and applied in Zobrazit.
void THlavni::NacistIni() {
    QSettings ini(SouborIni, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Formular"));
    maximalizovat_ = CistBool(ini, QStringLiteral("Maximalizovany"), false);
    const QRect obrazovka = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
    const int sirka = CistInt(ini, QStringLiteral("Sirka"), kMinimalniSirka);
    const int vyska = CistInt(ini, QStringLiteral("Vyska"), kMinimalniVyska);
    // The default centres a window of minimum size: on a screen 1920 pixels wide, a minimum width
    // of 1000 would give (1920 - 1000) / 2 = 460.
    const int zleva = CistInt(ini, QStringLiteral("Zleva"), (obrazovka.width() - kMinimalniSirka) / 2);
    const int zhora = CistInt(ini, QStringLiteral("Zhora"), (obrazovka.height() - kMinimalniVyska) / 2);
    // A maximised window takes its size from the screen, so the stored numbers are not applied.
    // Otherwise resize still respects the minimum size from VytvoritOkno: a smaller stored value
    // is raised to it.
    if (!maximalizovat_) {
        resize(sirka, vyska);
        move(zleva, zhora);
    }
}

// Relies on maximalizovat_, which NacistIni sets within FormCreate, so it belongs after a
// successful start.
void THlavni::Zobrazit() {
    if (maximalizovat_)
        showMaximized();
    else
        show();
}

// Runs the query again with the current filter and sorting. The controls are held for the
// duration, so the window refreshes once at the end, and each DisableControls needs its
// EnableControls on both ways out. An exception from the query is passed on, so the caller has to
// guard the call.
void THlavni::OtevritDotaz() {
    ADODataSet1->DisableControls();
    TKurzorSql kurzor;
    try {
        QString klauzule = KlauzuleWhere;
        // The space keeps the two clauses from running together. With no filter the text is just
        // the space and the sorting; with neither, it is empty.
        if (!KlauzuleOrderBy.isEmpty()) klauzule += u' ' + KlauzuleOrderBy;
        // A query that the database refuses leaves the list as it was.
        ADODataSet1->Reopen(klauzule, ParametryWhere);
    } catch (...) {
        // Without this call before the rethrow the controls would stay disabled and the window
        // would no longer follow the record set. The filter action is set here as well, because
        // KlauzuleWhere may have changed before the failed query.
        ADODataSet1->EnableControls();
        Akce_ZrusitFiltr->setEnabled(!KlauzuleWhere.isEmpty());
        throw;
    }
    ADODataSet1->EnableControls();
    Akce_ZrusitFiltr->setEnabled(!KlauzuleWhere.isEmpty());
}

// Derives the grid's columns from the fields of the open record set and leaves out the photo
// fields. For each column it stores a base width and a share in two lists indexed like the
// columns; RozdelitSirkuMrizky needs them again whenever it divides the room.
void THlavni::VytvorSloupceMrizky() {
    // The widest value a field of fixed form shows; the text fields' widths, and
    // their shares of the room beyond.
    struct TSirka {
        const char* pole;
        // With a sample the width is measured in the grid's font and sirka is not used; with
        // nullptr sirka holds the width in pixels.
        const char* vzor;
        // podil is the weight by which a column takes part in the spare room; 0 keeps it at its
        // base width.
        int sirka, podil;
    };
    static constexpr TSirka kSirky[] = {
        {"Id", "999999", 0, 0},        {"RC", "000000/0000", 0, 0},   {"RokNaroz", "0000", 0, 0},
        {"ZdrPoj", "000", 0, 0},       {"Pohlavi", "žena", 0, 0},     {"Datum", "28.12.2026 23:59:59", 0, 0},
        {"Jmeno", nullptr, 110, 2},    {"Prijmeni", nullptr, 130, 3}, {"Diagnoza", nullptr, 150, 3},
        {"Poznamka", nullptr, 180, 5},
    };
    const QFontMetrics m(DBGrid1->font());
    // The cell's margins beside the text, as the grid's style draws them.
    const int okraj = 2 * (DBGrid1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, DBGrid1) + 1) + 8;
    QList<db::TColumn> sloupce;
    sirkySloupcu_.clear();
    podilySloupcu_.clear();
    const auto& pole = ADODataSet1->FieldDefs();
    for (int i = 0; i < pole.size(); ++i) {
        const QString& n = pole[i].name;
        if (JePoleFotografie(n)) continue;
        // These values serve a field that is not in the table above, so a new database field still
        // gets a usable column.
        int sirka = 120, podil = 1;
        for (const TSirka& s : kSirky) {
            if (n.compare(QLatin1String(s.pole), Qt::CaseInsensitive) != 0) continue;
            // The sample is measured, so the column follows the font in use. With a focus margin
            // of 2 pixels, okraj is 2 * (2 + 1) + 8 = 14, and a sample 70 pixels wide gives a
            // column of 84.
            sirka = s.vzor ? m.horizontalAdvance(QString::fromUtf8(s.vzor)) + okraj : s.sirka;
            podil = s.podil;
        }
        const QString titulek = NazevPoleDleJmena(n);
        // The title may be wider than the values, so the larger need wins. For a base of 110, a
        // title of 100 pixels and okraj 14, the column becomes max(110, 122) = 122.
        sirka = std::max(sirka, m.horizontalAdvance(titulek) + okraj + 8);
        sloupce.append({n, titulek, sirka});
        sirkySloupcu_ << sirka;
        podilySloupcu_ << podil;
    }
    DBGrid1->SetColumns(sloupce);
    // Must follow SetColumns, because the method compares the stored lists with the number of
    // columns in the grid's model.
    RozdelitSirkuMrizky();
}

// Spreads the room beyond the base widths over the columns by their shares. It starts from the
// stored widths and not from the current ones, so repeated calls do not make the columns grow.
void THlavni::RozdelitSirkuMrizky() {
    // Until VytvorSloupceMrizky has filled the lists and the grid alike, the indexes would not
    // match, so an early call does nothing.
    if (sirkySloupcu_.size() != DBGrid1->Model()->columnCount()) return;
    int zaklad = 0, podily = 0;
    for (int i = 0; i < sirkySloupcu_.size(); ++i) {
        // The header may ask for more than the stored width, so the larger of the two counts. The
        // second loop uses the same expression; if they differed, the sum would miss the
        // viewport's width.
        zaklad += std::max(sirkySloupcu_[i], DBGrid1->horizontalHeader()->sectionSizeHint(i));
        podily += podilySloupcu_[i];
    }
    // A window too narrow for the columns scrolls them instead.
    const int navic = std::max(0, DBGrid1->viewport()->width() - zaklad);
    int rozdeleno = 0, posledni = -1;
    for (int i = 0; i < sirkySloupcu_.size(); ++i) {
        // Whole-number division rounds down. With 100 spare pixels and shares 2, 3, 3 and 5, the
        // parts are 15, 23, 23 and 38, together 99, and the last pixel is added after the loop.
        // The test avoids a division by zero when no column has a share; posledni then stays -1
        // and the room is left empty.
        const int dil = podily > 0 ? navic * podilySloupcu_[i] / podily : 0;
        if (podilySloupcu_[i] > 0) posledni = i;
        rozdeleno += dil;
        DBGrid1->setColumnWidth(i, std::max(sirkySloupcu_[i], DBGrid1->horizontalHeader()->sectionSizeHint(i)) + dil);
    }
    // What the division left over goes to the last text column, so that the
    // columns reach the grid's right edge.
    if (posledni >= 0 && navic > rozdeleno)
        DBGrid1->setColumnWidth(posledni, DBGrid1->columnWidth(posledni) + navic - rozdeleno);
}

// Rebuilds the reports submenu from the template files found now, so it can be called again after
// the folder changes. clear() empties the whole menu, which is why the two fixed commands and the
// separator are added anew each time.
void THlavni::VytvorMenuSestav() {
    HMenu_Sestavy->clear();
    HMenu_Sestavy->addAction(Akce_NovaSestava);
    HMenu_Sestavy->addAction(Akce_OpakovanyVystupSestav);
    HMenu_Sestavy->addSeparator();
    const QFileInfoList predlohy =
        QDir(AdresarSestav).entryInfoList({QStringLiteral("*.fr3")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : predlohy) {
        // Takes off the four characters of ".fr3", which the name filter guarantees: "Karta.fr3"
        // gives "Karta" and "a.b.fr3" gives "a.b".
        const QString nazev = f.fileName().left(f.fileName().size() - 4);
        // No accelerator: an "&" in the name stays a character.
        QString titulek = nazev;
        // Only the caption is doubled: "A&B" is stored as "A&&B" and shown as "A&B". nazev keeps
        // the real name for the action's data and for starting the report.
        titulek.replace(u'&', QStringLiteral("&&"));
        QAction* a = HMenu_Sestavy->addAction(titulek);
        a->setData(nazev);
        // The name is captured by value because the loop's variable is gone by the time the item
        // is chosen. Listeners of SestavaVybrana are notified before the report starts.
        app::PripojAkci(a, [this, nazev] {
            emit SestavaVybrana(nazev);
            SpusteniSestavy(*this, nazev);
        });
    }
}

// Uses the same lookup as the grid's titles, so a field is called the same wherever this name is
// shown.
QString THlavni::NazevPole(const QString& pole) const {
    return NazevPoleDleJmena(pole);
}

// Gives the keyboard to the grid whenever the window is shown, so the arrow keys move through the
// records and do not start on a button.
void THlavni::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    DBGrid1->setFocus();
}

// The state is saved before the base class accepts the event, while the window still has its real
// geometry. There is no question here that could refuse the closing.
void THlavni::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

// Ends the work with the list and stores the window's geometry. The record set is closed even
// after a failed start; the connection itself stays until ZrusitSpojeni.
void THlavni::FormClose() {
    ADODataSet1->Close();
    if (!spusteno_) return;
    QSettings ini(SouborIni, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Formular"));
    const Qt::WindowStates s = windowState();
    // A maximised, minimised or full-screen window does not have the size the user gave it.
    // Leaving the four values alone keeps the last normal geometry in the file for the next start
    // that is not maximised.
    if (!(s & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        // x() and y() include the window frame, just as move() expects in NacistIni, while width()
        // and height() leave it out, as resize() does. Mixing in values of the other kind would
        // shift the window at each start.
        ini.setValue(QStringLiteral("Zleva"), x());
        ini.setValue(QStringLiteral("Zhora"), y());
        ini.setValue(QStringLiteral("Sirka"), width());
        ini.setValue(QStringLiteral("Vyska"), height());
    }
    // Written in every state, as 1 or 0, the form that CistBool reads back. A window closed while
    // minimised from a maximised one can carry both flags, so the bit is tested and not the whole
    // value.
    ini.setValue(QStringLiteral("Maximalizovany"), (s & Qt::WindowMaximized) ? 1 : 0);
    ini.endGroup();
    ini.sync();
}

// The record set lets go of its query before the connection is closed under it. This runs from
// selhani and again from the destructor, and after FormClose the set is closed already, so both
// calls have to accept something that is closed or was never opened.
void THlavni::ZrusitSpojeni() {
    ADODataSet1->Close();
    db::ZavritSpojeni(NazevSpojeni);
}

}  // namespace vidimka
