// What the two code-list editors share: a modal dialog with its own record set over
// one table on the main window's connection, an editable grid, the position and
// state labels, the actions by state, the checks before a row is posted, the
// listing, and the question on closing with a row in edit or insert state. The
// twins below give the table, the caption, the checks, the listing line and the
// help context.
#pragma once

#include <QDialog>

#include "db/dbgrid.h"
#include "db/recordset.h"

class QAction;
class QLabel;

namespace vidimka {

class THlavni;

class TCiselnik : public QDialog {
    Q_OBJECT
public:
    struct TPopis {
        QString tabulka;
        QString titulek;
        int kontextNapovedy = 0;
    };

    TCiselnik(THlavni& hlavni, const TPopis& popis);
    ~TCiselnik() override;

    // Opens the whole table in the database's order (throws when it cannot).
    void Otevrit();

    void AkceNovy();
    void AkceEdit();
    void AkceSmazat();
    void AkceUlozit();
    void AkceStorno();
    void AkceVypis();
    // The listing's text: every row's line followed by a line break.
    QString TextVypisu() const;

    db::TRecordSet* ADODataSet1;
    db::TDBGrid* DBGrid1;
    QLabel* La_Pocitadlo;
    QLabel* La_Rezim;

    QAction* Akce_NaZacatek;
    QAction* Akce_Vzad;
    QAction* Akce_Vpred;
    QAction* Akce_NaKonec;
    QAction* Akce_Novy;
    QAction* Akce_Edit;
    QAction* Akce_Smazat;
    QAction* Akce_Ulozit;
    QAction* Akce_Storno;
    QAction* Akce_Vypis;
    QAction* Akce_Napoveda;
    QAction* Akce_Zavrit;

    // Esc, "Zavřít" and the window's close button: a row in edit or insert state is
    // first saved or dropped as the user answers; a refused save keeps the dialog.
    void reject() override;

protected:
    // Before a row is posted: false after the check's message.
    virtual bool Kontrola() = 0;
    // The listing's line of one stored row.
    virtual QString RadekVypisu(int radek) const = 0;
    // The grid's columns once the table is open.
    virtual void NastavitSloupce() {}
    QString Text(const QString& pole) const;  // the current row's (or the edit buffer's) text
    void showEvent(QShowEvent* udalost) override;

private:
    void DataSource1DataChange();
    void DataSource1StateChange();

    THlavni& hlavni_;
    TPopis popis_;
    bool sloupceNastaveny_ = false;
};

// The code list of health insurers (table CiselnikZdrPoj, ciselnikzdrpoj_f.cpp):
// a three-character code and a description per row.
class TCiselnikZdrPoj : public TCiselnik {
    Q_OBJECT
public:
    explicit TCiselnikZdrPoj(THlavni& hlavni);

protected:
    bool Kontrola() override;
    QString RadekVypisu(int radek) const override;
    void NastavitSloupce() override;
};

// The code list of diagnoses (table CiselnikDiagnoza, ciselnikdiagnoza_f.cpp): one
// description per row.
class TCiselnikDiagnoza : public TCiselnik {
    Q_OBJECT
public:
    explicit TCiselnikDiagnoza(THlavni& hlavni);

protected:
    bool Kontrola() override;
    QString RadekVypisu(int radek) const override;
    void NastavitSloupce() override;
};

}  // namespace vidimka
