// Vidimka's main window THlavni: its start-up (folders, the INI file, the database,
// its tables, the record query, the grid's columns and the reports menu, in
// hlavni_f.cpp), the menus, buttons and previews, and the actions on cards and
// photographs (hlavni_akce.cpp). The dialogs and the bindings to the other programs
// are reached through the functions of rozsireni.h.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>
#include <QVariantList>
#include <memory>

class QLockFile;

#include "db/dbgrid.h"
#include "db/recordset.h"

namespace vidimka {

class TNapoveda;

struct TNastaveni {
    QString adresarDat;       // database, INI, photographs and templates; empty: the program's folder
    QString adresarProgramu;  // where Zorka, Otocka and the report module are looked for; empty: the program's
};

class THlavni : public QMainWindow {
    Q_OBJECT
public:
    explicit THlavni(const TNastaveni& nastaveni = {}, QWidget* parent = nullptr);
    ~THlavni() override;

    // The start-up in its order. A fatal step shows its message and returns false;
    // the program then ends without showing the window.
    bool FormCreate();
    // Shows the window, maximised when the INI file said so.
    void Zobrazit();

    // The main query: "SELECT * FROM Hlavni" + KlauzuleWhere + " " + KlauzuleOrderBy.
    void OtevritDotaz();
    // The grid's columns: each at least as wide as its title and, for the fields of
    // fixed form (the number, the birth number, the year, the code, the sex, the
    // date and time), as its longest value; the room the window has beyond them goes
    // to the text columns, on every change of the grid's width.
    void VytvorSloupceMrizky();
    void RozdelitSirkuMrizky();
    void VytvorMenuSestav();
    QString NazevPole(const QString& pole) const;  // the display name of a field of the record set

    // ---- State of the window (hlavni_akce.cpp) ------------------------------------

    // Sets the actions, the position and the card's title after every change of the
    // record set, and reloads the previews.
    void ObnovStav();
    // The two previews of the current tab from the thumbnails of the card's photos.
    void NactiNahledy();
    // Enables the photo actions by whether the selected slot holds a photo.
    void PovolAkceObrazku(bool nejaky);
    // Selects preview 1 or 2 (red frame) and sets the photo actions.
    void VyberNahled(int cislo);
    // The field of preview 1 or 2 on the current tab ("Obr1" to "Obr6").
    QString PoleNahledu(int cislo) const;
    QString PoleVybranehoNahledu() const { return PoleNahledu(VybranyNahled); }
    // AdresarFoto + the selected slot's value; empty when the slot is empty.
    QString CestaVybranehoObrazku() const;
    // The selected photo's path for an action on it: empty when the slot is empty
    // or the file is missing (which is reported).
    QString CestaProAkci() const;
    // The card as text: each field's display name, ":    " and its text, one a line.
    QString TextZaznamu() const;
    // Opens the help file at the given context (0 main window, 120/130 record
    // editor, 140 diagnoses, 150 insurers, 210 search, 220 filter, 400 print): its
    // section with the anchor "kontext-" + the number, the beginning for 0.
    void ZobrazNapovedu(int kontext);
    // Opens the help page (kNazevProgramu + ".html" in the program's folder) in the
    // program's help window at the anchor (empty: at its beginning); a missing file
    // is reported.
    void OtevritNapovedu(const QString& kotva);
    // The help window while it is open.
    TNapoveda* Napoveda() const;
    // Removes a photograph and its thumbnail; failures are ignored.
    void SmazatSouborObrazku(const QString& cesta);
    // The sort by the grid's column (the Id column: the default order).
    void DBGrid1TitleClick(int sloupec);

    // Folders with a trailing slash, as the forms join names to them.
    QString AdresarProgramu;
    QString AdresarDat;
    QString AdresarFoto;
    QString AdresarSestav;
    QString SouborDatabaze;
    QString SouborIni;
    bool ZorkaNalezena = false;
    // The database is only read (a read-only file or folder, or another copy of the
    // program holds the folder): the actions that write cards, photos and code
    // lists stay disabled.
    bool JenProCteni = false;

    QString KlauzuleWhere;        // empty or " WHERE " + condition with ? placeholders
    QVariantList ParametryWhere;  // the values bound to the condition's placeholders
    QString KlauzuleOrderBy;      // empty or "ORDER BY " + field
    int VybranyNahled = 1;
    int RezimEditace = 2;  // 0 new card, 1 edit the current card, 2 idle
    bool ObnovitZalozku = true;

    // What the search and filter dialogs chose last, so that they open with it.
    QString HledatPole;
    QString HledatText;
    bool HledatCeleVyrazy = false;
    QString FiltrPole;
    QString FiltrHodnota;
    int FiltrOperator = -1;
    // The print dialog's paper, orientation and printer of its last use.
    int TiskPapir = 0;
    int TiskOrientace = 0;
    int TiskTiskarna = 0;

    QString NazevSpojeni;  // the QSqlDatabase connection of this window
    db::TRecordSet* ADODataSet1;
    db::TDBGrid* DBGrid1;
    QMenu* HMenu_Sestavy;
    QTabBar* TabControl1;
    QLabel* Nahled_1;
    QLabel* Nahled_2;
    QLabel* La_Nahled_1;
    QLabel* La_Nahled_2;
    QFrame* Ramecek_1;
    QFrame* Ramecek_2;
    QLabel* La_Nadpis;
    QLabel* La_Zaznam;
    QLabel* La_Hledat;
    QLabel* La_Filtr;
    QLabel* La_Trideni;
    QWidget* Panel1;
    QWidget* Panel2;
    QToolButton* Tl_Napoveda;
    QToolButton* Tl_Konec;

    // Soubor
    QAction* Akce_ExportDatabaze;
    QAction* Akce_NovaSestava;
    QAction* Akce_OpakovanyVystupSestav;
    QAction* Akce_InfoUloziste;
    QAction* Akce_Pruzkumnik;
    QAction* Akce_Konec;
    // Úpravy
    QAction* Akce_KopirovatText;
    QAction* Akce_VypisZaznamu;
    QAction* Akce_Hledat;
    QAction* Akce_HledatDalsi;
    QAction* Akce_PrejitNaZaznam;
    // Data
    QAction* Akce_Filtr;
    QAction* Akce_ZrusitFiltr;
    QAction* Akce_NovyZaznam;
    QAction* Akce_EditZaznamu;
    QAction* Akce_OdstranitZaznam;
    QAction* Akce_NaZacatek;
    QAction* Akce_Vzad;
    QAction* Akce_Vpred;
    QAction* Akce_NaKonec;
    // Obrázek
    QAction* Akce_NovyObr;
    QAction* Akce_OdstranitObr;
    QAction* Akce_Zorka;
    QAction* Akce_Tisk;
    QAction* Akce_Kopirovat;
    QAction* Akce_Odeslat;
    QAction* Akce_ZkopirovatSouborObrazku;
    QAction* Akce_OtocitVlevo;
    QAction* Akce_OtocitVpravo;
    QAction* Akce_Otocit180;
    QAction* Akce_VlastnostiSouboru;
    // Nástroje
    QAction* Akce_CiselnikDiagnoza;
    QAction* Akce_CiselnikZdrPoj;
    QAction* Akce_Defragmentace;
    QAction* Akce_Informace;
    // Nápověda
    QAction* Akce_Napoveda;
    QAction* Akce_DomovskaStranka;
    QAction* Akce_OProgramu;

    static constexpr int kMinimalniSirka = 1030;
    static constexpr int kMinimalniVyska = 751;
    static constexpr int kVelikostNahledu = 480;
    static constexpr int kMaxDelkaNazvu = 40;  // the photo fields' length
    static inline const QString kSestaveni = QStringLiteral("2011-11-10");

signals:
    // A template item of the reports menu was chosen (its caption); the report then
    // runs (SpusteniSestavy).
    void SestavaVybrana(const QString& nazev);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* objekt, QEvent* udalost) override;

private:
    void VytvoritOkno();
    void VytvoritAkce();
    void VytvoritMenu();
    void NacistIni();
    void FormClose();
    void ZrusitSpojeni();
    static void NastavitRamecek(QFrame* ramecek, bool vybrany);

    // The actions of hlavni_akce.cpp.
    void AkceNaZacatek();
    void AkceVzad();
    void AkceVpred();
    void AkceNaKonec();
    void AkcePrejitNaZaznam();
    void AkceEditace(int rezim);
    void AkceFiltr();
    void AkceZrusitFiltr();
    void AkceHledatDalsi();
    void AkceOdstranitZaznam();
    void AkceNovyObr();
    void AkceOdstranitObr();
    void AkceTisk();
    void AkceVlastnostiSouboru();
    void AkceZkopirovatSouborObrazku();
    void AkceKopirovat();
    void AkceKopirovatText();
    void AkceVypisZaznamu();
    void AkceInfoUloziste();
    void AkcePruzkumnik();
    // Sets the selected slot's field (null for an empty one) and posts the card with
    // the controls disabled; a refused post cancels the edit and is rethrown.
    void ZapsatPoleNahledu(const QString& pole, const QString& hodnota);
    // How many photo fields of the whole table hold the name.
    int PocetOdkazu(const QString& nazev) const;
    // Whether a file of the photographs folder belongs to a card: a card names it,
    // or it is the thumbnail of a photo that a card names.
    bool VUzivani(const QString& nazev) const;
    void NastavitNahled(QLabel* nahled, const QString& soubor);

    // Removes the files that an interrupted add of a photo left under its passing
    // name (no card can name them: they are longer than a photo field holds).
    void UkliditPridavani();

    // The grid's columns as the fields give them, and each one's share of the room
    // beyond (0 for the fields of fixed form).
    QList<int> sirkySloupcu_;
    QList<int> podilySloupcu_;
    std::unique_ptr<QLockFile> zamek_;
    QPointer<TNapoveda> napoveda_;  // held while the program runs on its data folder
    bool maximalizovat_ = false;
    bool spusteno_ = false;
    QString adresarOtevreni_;  // where the open and save dialogs for photos start
    QString adresarUlozeni_;
};

}  // namespace vidimka
