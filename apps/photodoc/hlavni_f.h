// Vidimka's main window THlavni: its start-up (folders, the INI file, the database,
// its tables, the record query, the grid's columns and the reports menu) and what it
// writes when it closes. The actions on cards and photographs build on it.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTabBar>
#include <QVariantList>

#include "db/dbgrid.h"
#include "db/recordset.h"

namespace vidimka {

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
    void VytvorSloupceMrizky();
    void VytvorMenuSestav();
    QString NazevPole(const QString& pole) const;  // the display name of a field of the record set

    // Folders with a trailing slash, as the forms join names to them.
    QString AdresarProgramu;
    QString AdresarDat;
    QString AdresarFoto;
    QString AdresarSestav;
    QString SouborDatabaze;
    QString SouborIni;
    bool ZorkaNalezena = false;

    QString KlauzuleWhere;        // empty or " WHERE " + condition with ? placeholders
    QVariantList ParametryWhere;  // the values bound to the condition's placeholders
    QString KlauzuleOrderBy;      // empty or "ORDER BY " + field
    int VybranyNahled = 1;
    int RezimEditace = 2;  // 0 new card, 1 edit the current card, 2 idle
    bool ObnovitZalozku = true;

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

    QAction* Akce_NovaSestava;
    QAction* Akce_OpakovanyVystupSestav;
    QAction* Akce_ZrusitFiltr;
    QAction* Akce_Defragmentace;
    QAction* Akce_Konec;
    QAction* Akce_OProgramu;

    static constexpr int kMinimalniSirka = 1030;
    static constexpr int kMinimalniVyska = 751;
    static constexpr int kVelikostNahledu = 480;
    static inline const QString kSestaveni = QStringLiteral("2011-11-10");

signals:
    // A template item of the reports menu was chosen (its caption).
    void SestavaVybrana(const QString& nazev);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void VytvoritOkno();
    void NacistIni();
    void FormClose();
    void ZrusitSpojeni();
    static void NastavitRamecek(QFrame* ramecek, bool vybrany);

    bool maximalizovat_ = false;
    bool spusteno_ = false;
};

}  // namespace vidimka
