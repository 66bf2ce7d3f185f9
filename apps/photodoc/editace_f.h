// The record editor TEditace: a new card (RezimEditace 0) or the current card (1)
// of the main window's record set, with its fields, the code lists offered in its
// lists, the six checks before saving and, for an edited card, the moves to other
// cards. It writes straight into the main window's record set; the photographs are
// not edited here.
#pragma once

#include <QDialog>
#include <QTime>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vidimka {

class THlavni;

class TEditace : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPrvniRok = 1920;
    // The earliest year of birth that a card takes (typed; the list starts later).
    static constexpr int kNejstarsiRok = 1850;
    static constexpr int kDelkaPoznamky = 255;

    explicit TEditace(THlavni& hlavni);
    ~TEditace() override;

    // The lists of the code lists, refilled from the database.
    void NaplnPojistovny();
    void NaplnDiagnozy();
    // The controls from the current card, or emptied for a new one.
    void naplnit();
    void vyprazdnit();
    // Writes the controls into the card and posts it; false (the record set's pending
    // change cancelled) when the database refuses.
    // False when the save failed; *pricina then says why. A card that someone else
    // changed meanwhile is read again and the controls show it.
    bool ulozitzmeny(QString* pricina = nullptr, QString* podrobnosti = nullptr);
    // The six checks in their order; false after the message, the focus on the control.
    bool Zkontrolovat();

    int Rezim() const { return rezim_; }

    QLineEdit* Ed_Jmeno;
    QLineEdit* Ed_Prijmeni;
    QLineEdit* Ed_RC;
    QComboBox* Cb_RokNaroz;
    QComboBox* Cb_ZdrPoj;
    QComboBox* Cb_Pohlavi;
    QComboBox* Cb_Diagnoza;
    QPlainTextEdit* Me_Poznamka;
    QDateEdit* Dt_Datum;
    QPushButton* Tl_Dnes;
    QLabel* La_Pocitadlo;

    QAction* Akce_NaZacatek;
    QAction* Akce_Vzad;
    QAction* Akce_Vpred;
    QAction* Akce_NaKonec;
    QAction* Akce_Ok;
    QAction* Akce_Storno;
    QAction* Akce_Napoveda;

    // Esc and the window's close button: with unsaved changes they ask as OK does.
    void reject() override;

protected:
    bool eventFilter(QObject* objekt, QEvent* udalost) override;
    void showEvent(QShowEvent* udalost) override;

private:
    void VytvoritOkno();
    void Zmena();
    void AkceOk();
    void Navigovat(QAction* akceHlavni);
    void NastavitPocitadlo();
    static void VybratText(QComboBox* seznam, const QString& text);

    THlavni& hlavni_;
    int rezim_;
    bool plneni_ = false;
    QTime cas_;  // the time of day of the date, which the date control does not show
};

}  // namespace vidimka
