// The main window's refresh and its actions on cards and photographs.
//
// The photographs folder and the card table are kept in agreement: a row is
// changed first and files are removed only after the database took the change; a
// new photo is copied and its thumbnail made before the card names it, and both are
// removed again when the card cannot be written. Nothing here processes pending
// events, so no action can start inside another.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUrl>
#include <cstdio>

#include "akce.h"
#include "databaze.h"
#include "db/czech.h"
#include "export1.h"
#include "grafika.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "napoveda_f.h"
#include "rozsireni.h"

namespace vidimka {

namespace {

// The fields of the card's title, in order.
const char* const kPoleNadpisu[] = {"Jmeno", "Prijmeni", "RC", "RokNaroz", "ZdrPoj", "Pohlavi", "Diagnoza"};

qsizetype DelkaZnaku(const QString& s) {
    return s.toUcs4().size();
}

// A name from a photo field that stands for a file in the photographs folder (a
// name edited into the database by hand could point elsewhere).
bool NazevVeSlozce(const QString& nazev) {
    return !nazev.isEmpty() && !nazev.contains(u'/') && nazev != QLatin1String(".") && nazev != QLatin1String("..");
}

bool Prejmenovat(const QString& z, const QString& na) {
    return std::rename(QFile::encodeName(z).constData(), QFile::encodeName(na).constData()) == 0;
}

void Odstranit(const QString& cesta) {
    if (!cesta.isEmpty()) QFile::remove(cesta);
}

}  // namespace

// ---- Refresh -------------------------------------------------------------------

void THlavni::ObnovStav() {
    const bool aktivni = ADODataSet1->Active();
    const bool nejaky = aktivni && ADODataSet1->RecordCount() > 0;
    for (QAction* a : {Akce_ExportDatabaze, Akce_NovaSestava, Akce_OpakovanyVystupSestav, Akce_KopirovatText,
                       Akce_VypisZaznamu, Akce_Hledat, Akce_PrejitNaZaznam, Akce_Filtr})
        a->setEnabled(nejaky);
    // A read-only database: nothing that writes cards.
    Akce_EditZaznamu->setEnabled(nejaky && !JenProCteni);
    Akce_OdstranitZaznam->setEnabled(nejaky && !JenProCteni);
    Akce_HledatDalsi->setEnabled(!HledatText.isEmpty());
    Akce_ZrusitFiltr->setEnabled(!KlauzuleWhere.isEmpty());
    Akce_NovyZaznam->setEnabled(aktivni && !JenProCteni);

    const int cislo = ADODataSet1->RecNo();
    const int pocet = ADODataSet1->RecordCount();
    Akce_NaZacatek->setEnabled(aktivni && cislo > 1);
    Akce_Vzad->setEnabled(aktivni && cislo > 1);
    Akce_NaKonec->setEnabled(aktivni && cislo >= 0 && cislo < pocet);
    Akce_Vpred->setEnabled(aktivni && cislo >= 0 && cislo < pocet);
    La_Zaznam->setText(QStringLiteral("%1 z %2").arg(qMax(cislo, 0)).arg(pocet));

    QStringList nadpis;
    if (aktivni && (ADODataSet1->CurrentRow() >= 0 || ADODataSet1->State() == db::dsInsert))
        for (const char* pole : kPoleNadpisu) nadpis << ADODataSet1->AsString(QString::fromLatin1(pole));
    La_Nadpis->setText(nadpis.join(QStringLiteral("  ")));

    if (ObnovitZalozku && TabControl1->currentIndex() != 0) {
        const QSignalBlocker blokovat(TabControl1);
        TabControl1->setCurrentIndex(0);
    }
    ObnovitZalozku = true;
    // Without a card the previews are emptied too: they must not go on showing the
    // photos of a card that was just deleted.
    NactiNahledy();
    PovolAkceObrazku(nejaky);
}

QString THlavni::PoleNahledu(int cislo) const {
    return QStringLiteral("Obr%1").arg(2 * qMax(TabControl1->currentIndex(), 0) + cislo);
}

void THlavni::NactiNahledy() {
    const bool karta =
        ADODataSet1->Active() && (ADODataSet1->CurrentRow() >= 0 || ADODataSet1->State() == db::dsInsert);
    La_Nahled_1->setText(karta ? ADODataSet1->AsString(PoleNahledu(1)) : QString());
    La_Nahled_2->setText(karta ? ADODataSet1->AsString(PoleNahledu(2)) : QString());
    NastavitNahled(Nahled_1, La_Nahled_1->text());
    NastavitNahled(Nahled_2, La_Nahled_2->text());
}

namespace {

QImage CistNahled(const QString& cesta, int box) {
    if (!QFileInfo(cesta).isFile()) return {};
    QImageReader ctecka(cesta);
    ctecka.setAutoTransform(false);
    // A thumbnail is at most the preview's size; anything larger put in its place
    // is shown shrunk rather than cut.
    const QSize velikost = ctecka.size();
    if (velikost.width() > box || velikost.height() > box)
        ctecka.setScaledSize(PrizpusobRozmer(velikost.width(), velikost.height(), box, box));
    QImage obraz;
    if (!ctecka.read(&obraz)) return {};
    return obraz;
}

}  // namespace

void THlavni::NastavitNahled(QLabel* nahled, const QString& soubor) {
    nahled->clear();
    if (soubor.isEmpty()) return;
    const QString foto = AdresarFoto + soubor;
    if (!NazevVeSlozce(soubor) || !QFileInfo(foto).isFile()) {
        nahled->setText(QStringLiteral("soubor chybí"));
        return;
    }
    const QString cesta = NazevNahledu(foto);
    QImage obraz = CistNahled(cesta, kVelikostNahledu);
    if (obraz.isNull()) {
        // A lost or spoilt thumbnail is made again from its photo; where nothing may
        // be written, only for the view.
        try {
            if (!JenProCteni) {
                VytvorNahled(foto, cesta, kVelikostNahledu, kVelikostNahledu);
                obraz = CistNahled(cesta, kVelikostNahledu);
            }
            if (obraz.isNull()) obraz = ObrazNahledu(foto, kVelikostNahledu, kVelikostNahledu);
        } catch (const std::exception&) {
            obraz = QImage();
        }
    }
    if (obraz.isNull()) {
        nahled->setText(QStringLiteral("náhled nelze vytvořit"));
        return;
    }
    nahled->setPixmap(QPixmap::fromImage(obraz));
}

void THlavni::PovolAkceObrazku(bool nejaky) {
    const bool ma = !(VybranyNahled == 2 ? La_Nahled_2 : La_Nahled_1)->text().isEmpty();
    Akce_NovyObr->setEnabled(nejaky && !JenProCteni);
    for (QAction* a : {Akce_Tisk, Akce_Kopirovat, Akce_VlastnostiSouboru, Akce_Odeslat, Akce_ZkopirovatSouborObrazku})
        a->setEnabled(ma);
    // Deleting and turning a photo write the photographs folder and the card.
    for (QAction* a : {Akce_OdstranitObr, Akce_OtocitVlevo, Akce_OtocitVpravo, Akce_Otocit180})
        a->setEnabled(ma && !JenProCteni);
    Akce_Zorka->setEnabled(ma && ZorkaNalezena);
}

void THlavni::VyberNahled(int cislo) {
    VybranyNahled = cislo == 2 ? 2 : 1;
    NastavitRamecek(Ramecek_1, VybranyNahled == 1);
    NastavitRamecek(Ramecek_2, VybranyNahled == 2);
    PovolAkceObrazku(ADODataSet1->Active() && ADODataSet1->RecordCount() > 0);
}

bool THlavni::eventFilter(QObject* objekt, QEvent* udalost) {
    if (udalost->type() == QEvent::Resize && DBGrid1 && objekt == DBGrid1->viewport()) RozdelitSirkuMrizky();
    if (udalost->type() == QEvent::MouseButtonPress) {
        if (objekt == Nahled_1 || objekt == Ramecek_1)
            app::RunGuarded([this] { VyberNahled(1); });
        else if (objekt == Nahled_2 || objekt == Ramecek_2)
            app::RunGuarded([this] { VyberNahled(2); });
    }
    return QMainWindow::eventFilter(objekt, udalost);
}

QString THlavni::CestaVybranehoObrazku() const {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return QString();
    const QString nazev = ADODataSet1->AsString(PoleVybranehoNahledu());
    return nazev.isEmpty() ? QString() : AdresarFoto + nazev;
}

QString THlavni::CestaProAkci() const {
    const QString cesta = CestaVybranehoObrazku();
    if (cesta.isEmpty()) return QString();
    if (!QFileInfo::exists(cesta)) {
        Jadrko::ZpravaInfo(QStringLiteral("Soubor obrázku \"") + cesta + QStringLiteral("\" nebyl nalezen."));
        return QString();
    }
    return cesta;
}

QString THlavni::TextZaznamu() const {
    QString text;
    const auto& pole = ADODataSet1->FieldDefs();
    for (int i = 0; i < 16 && i < pole.size(); ++i)
        text += Jadrko::ZarovnatText(NazevPoleDleJmena(pole[i].name), 15, 0) + QStringLiteral(":    ") +
                ADODataSet1->AsString(i) + u'\n';
    return text;
}

void THlavni::ZobrazNapovedu(int kontext) {
    OtevritNapovedu(kontext == 0 ? QString() : QStringLiteral("kontext-%1").arg(kontext));
}

TNapoveda* THlavni::Napoveda() const {
    return napoveda_.data();
}

void THlavni::OtevritNapovedu(const QString& kotva) {
    const QString cesta = AdresarProgramu + kNazevProgramu + QStringLiteral(".html");
    if (!QFileInfo::exists(cesta)) {
        Jadrko::ZpravaInfo(QStringLiteral("Nebyl nalezen soubor nápovědy ") + cesta + QStringLiteral("."));
        return;
    }
    // The window belongs to the one that asked: beside a modal dialog it must be a
    // window of that dialog, or the dialog would keep it from being used.
    QWidget* vlastnik = QApplication::activeModalWidget();
    if (!vlastnik) vlastnik = this;
    if (napoveda_ &&
        (napoveda_->parentWidget() != vlastnik || napoveda_->Stranka() != QFileInfo(cesta).absoluteFilePath()))
        delete napoveda_.data();
    if (!napoveda_) napoveda_ = new TNapoveda(vlastnik, cesta);
    napoveda_->Ukazat(kotva);
    napoveda_->show();
    napoveda_->raise();
    napoveda_->activateWindow();
}

// ---- Navigation and sorting -------------------------------------------------------

void THlavni::AkceNaZacatek() {
    ADODataSet1->First();
}

void THlavni::AkceVzad() {
    ADODataSet1->Prior();
}

void THlavni::AkceVpred() {
    ADODataSet1->Next();
    if (ADODataSet1->Eof()) ADODataSet1->Last();
}

void THlavni::AkceNaKonec() {
    ADODataSet1->Last();
}

void THlavni::AkcePrejitNaZaznam() {
    const int pocet = ADODataSet1->RecordCount();
    const int cislo = qMax(ADODataSet1->RecNo(), 0);
    QString hodnota = QString::number(cislo);
    if (!Jadrko::VstupniText(QStringLiteral("Přejít na záznam ..."),
                             QStringLiteral("Zadejte pořadí záznamu od 1 do %1  :").arg(pocet), &hodnota))
        return;
    if (hodnota.isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Nebyla zadaná žádná hodnota."));
        return;
    }
    const QString cislice = Jadrko::JenCislice(hodnota);
    if (cislice.isEmpty()) {
        Jadrko::ZpravaInfo(QStringLiteral("Byl zadán neplatný výraz."));
        return;
    }
    bool ok = false;
    qulonglong cil = cislice.toULongLong(&ok);
    if (!ok) cil = ~0ULL;  // more digits than any count: out of range
    if (cil == qulonglong(cislo)) return;
    if (cil == 0 || cil > qulonglong(pocet)) {
        Jadrko::ZpravaInfo(QStringLiteral("Zadali jste hodnotu mimo povolený rozsah"));
        return;
    }
    ADODataSet1->SetRecNo(int(cil));
}

void THlavni::DBGrid1TitleClick(int sloupec) {
    const int pole = DBGrid1->Model()->FieldOfColumn(sloupec);
    if (pole < 0) return;
    const db::TFieldDef& def = ADODataSet1->FieldDef(pole);
    const QString predtim = KlauzuleOrderBy;
    QString text;
    if (def.type == db::ftAutoInc) {
        KlauzuleOrderBy.clear();
        text = QStringLiteral("Setřídění: výchozí");
    } else {
        // Quoted as the filter quotes it; texts in the Czech order, which the
        // table's columns leave to the program.
        QString nazev = def.name;
        nazev.replace(u'"', QStringLiteral("\"\""));
        KlauzuleOrderBy = QStringLiteral("ORDER BY \"") + nazev + u'"';
        if (def.type == db::ftWideString)
            KlauzuleOrderBy += QStringLiteral(" COLLATE ") + QLatin1String(db::kCzechCollation);
        text = QStringLiteral("Setřídění: podle ") + DBGrid1->Columns().value(sloupec).title;
    }
    try {
        OtevritDotaz();
    } catch (...) {
        // The list stays as it was, on the same card; the error is shown.
        KlauzuleOrderBy = predtim;
        throw;
    }
    La_Trideni->setText(text);
}

// ---- Cards -------------------------------------------------------------------------

void THlavni::AkceEditace(int rezim) {
    struct TNavrat {
        int& rezim;
        ~TNavrat() { rezim = 2; }
    } navrat{RezimEditace};
    RezimEditace = rezim;
    ZobrazitEditaci(*this);
}

void THlavni::AkceFiltr() {
    if (ZobrazitFiltr(*this)) OtevritDotaz();
}

void THlavni::AkceZrusitFiltr() {
    KlauzuleWhere.clear();
    ParametryWhere.clear();
    La_Filtr->clear();
    OtevritDotaz();
}

void THlavni::AkceHledatDalsi() {
    if (HledatText.isEmpty()) return;
    if (!HledatOdDalsiho(*this, HledatPole, HledatText, HledatCeleVyrazy))
        Jadrko::ZpravaInfo(QStringLiteral("Hledaný výraz: ") + HledatText + QStringLiteral(" nebyl v poli ") +
                           NazevPole(HledatPole) + QStringLiteral(" nalezen."));
}

void THlavni::AkceOdstranitZaznam() {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return;
    const QString text = QStringLiteral("Opravdu chcete odstranit záznam \"") + ADODataSet1->AsString("Jmeno") +
                         QStringLiteral("  ") + ADODataSet1->AsString("Prijmeni") +
                         QStringLiteral("\" ?\nPokud jsou k záznamu připojeny fotografie, budou rozvněž smazány!");
    if (Jadrko::Dotaz(QStringLiteral("Varování"), text, 2) != Jadrko::idYes) return;
    QStringList fotografie;
    for (int i = 1; i <= 6; ++i) {
        const QString nazev = ADODataSet1->AsString(QStringLiteral("Obr%1").arg(i));
        if (!nazev.isEmpty()) fotografie << nazev;
    }
    // The card goes first: when the database refuses, it keeps its photos.
    ADODataSet1->Delete();
    for (const QString& nazev : fotografie)
        if (NazevVeSlozce(nazev) && PocetOdkazu(nazev) == 0) SmazatSouborObrazku(AdresarFoto + nazev);
}

void THlavni::SmazatSouborObrazku(const QString& cesta) {
    if (cesta.isEmpty()) return;
    if (QFileInfo::exists(cesta)) QFile::remove(cesta);
    const QString nahled = NazevNahledu(cesta);
    if (QFileInfo::exists(nahled)) QFile::remove(nahled);
}

int THlavni::PocetOdkazu(const QString& nazev) const {
    QSqlQuery q(QSqlDatabase::database(NazevSpojeni, false));
    q.prepare(
        QStringLiteral("SELECT COUNT(*) FROM Hlavni WHERE Obr1 = ? OR Obr2 = ? OR Obr3 = ? OR Obr4 = ? "
                       "OR Obr5 = ? OR Obr6 = ?"));
    for (int i = 0; i < 6; ++i) q.addBindValue(nazev);
    // When the count cannot be had, the file is taken as still in use.
    if (!q.exec() || !q.next()) return 1;
    return q.value(0).toInt();
}

bool THlavni::VUzivani(const QString& nazev) const {
    if (PocetOdkazu(nazev) > 0) return true;
    // x_n.jpg is the thumbnail of x.jpg.
    const qsizetype n = nazev.size();
    return n >= 6 && nazev.mid(n - 6, 2) == QLatin1String("_n") && PocetOdkazu(nazev.left(n - 6) + nazev.right(4)) > 0;
}

// ---- Photographs -------------------------------------------------------------------

void THlavni::ZapsatPoleNahledu(const QString& pole, const QString& hodnota) {
    ADODataSet1->DisableControls();
    try {
        ADODataSet1->Edit();
        ADODataSet1->SetValue(pole, hodnota.isEmpty() ? QVariant() : QVariant(hodnota));
        ADODataSet1->Post();
    } catch (...) {
        ADODataSet1->Cancel();
        ADODataSet1->EnableControls();
        throw;
    }
    ADODataSet1->EnableControls();
}

void THlavni::AkceNovyObr() {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return;
    const QString pole = PoleVybranehoNahledu();
    const QString stary = ADODataSet1->AsString(pole);
    if (!stary.isEmpty() &&
        Jadrko::Dotaz(QStringLiteral("Pozor"),
                      QStringLiteral("K vybranému obrázku je připojen soubor fotografie \"") + AdresarFoto + stary +
                          QStringLiteral("\"! Chcete tento soubor nahradit jiným (původní soubor bude smazán)?"),
                      2) != Jadrko::idYes)
        return;

    // The new file is chosen and checked before anything of the old one changes.
    Jadrko::TSouborovyDialog dialog;
    dialog.titulek = QStringLiteral("Otevřít obrázek");
    dialog.adresar = adresarOtevreni_;
    dialog.filtr = QStringLiteral("JPEG Image File (*.jpg)|*.jpg");
    dialog.nahled = true;
    const QString zdroj = Jadrko::DialogOtevrit(dialog).soubor;
    if (zdroj.isEmpty()) return;
    adresarOtevreni_ = QFileInfo(zdroj).absolutePath();

    const QString nazev = QFileInfo(zdroj).fileName();
    if (DelkaZnaku(nazev) > kMaxDelkaNazvu) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Pozor"),
                                  QStringLiteral("Název vybraného souboru \"") + nazev +
                                      QStringLiteral("\" přesahuje povolenou délku ") +
                                      QStringLiteral("max. 40 znaků. Prosím přejmenujte soubor."));
        return;
    }
    // The thumbnail's name takes "_n" before the last four characters: a shorter
    // name would put it outside the folder.
    if (nazev.size() < 4) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Pozor"), QStringLiteral("Název vybraného souboru \"") + nazev +
                                                               QStringLiteral("\" je příliš krátký. Prosím přejmenujte "
                                                                              "soubor."));
        return;
    }
    const QString cil = AdresarFoto + nazev;
    const QString cilNahled = NazevNahledu(cil);
    const bool stejnyNazev = nazev == stary;
    // A name is taken by a file of that name (which may be a photograph that
    // no card names any more: it is not overwritten) and by a card that names
    // it, also when its file is missing (the new photo would show on that card).
    if (!stejnyNazev && (QFileInfo::exists(cil) || VUzivani(nazev))) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Pozor"), QStringLiteral("Soubor s tímto názvem \"") + nazev +
                                                               QStringLiteral("\" na cílovém místě již existuje. ") +
                                                               QStringLiteral("Prosím přejmenujte soubor."));
        return;
    }
    // The thumbnail of a.jpg is a_n.jpg, which may be another card's photo: making
    // it would overwrite that photo, and deleting this one later would remove it.
    const QString nazevNahledu = QFileInfo(cilNahled).fileName();
    if (!stejnyNazev && (QFileInfo::exists(cilNahled) || VUzivani(nazevNahledu))) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Pozor"),
                                  QStringLiteral("Náhled souboru \"") + nazev + QStringLiteral("\" by se jmenoval \"") +
                                      nazevNahledu +
                                      QStringLiteral("\", a soubor s tímto názvem na cílovém místě již existuje. "
                                                     "Prosím přejmenujte soubor."));
        return;
    }
    const auto chybaKopirovani = [&] {
        Jadrko::ZpravaVarovani(QStringLiteral("Chyba"),
                               QStringLiteral("Chyba při kopírování souboru \"") + zdroj + QStringLiteral("\"."));
    };

    // The photo and its thumbnail are made under a passing name that no card can
    // hold (longer than a photo field), and take their own name only when both are
    // complete and the card is about to name them.
    QString docasny;
    {
        QTemporaryFile misto(AdresarFoto + kPredponaPridavani + QStringLiteral("XXXXXXXXXXXXXXXXXXXX.jpg"));
        misto.setAutoRemove(false);
        if (!misto.open()) {
            chybaKopirovani();
            return;
        }
        docasny = misto.fileName();
        // A replaced photo keeps its own rights; a new one gets a new file's usual rights.
        if (stejnyNazev && QFileInfo(cil).isFile())
            misto.setPermissions(QFile(cil).permissions());
        else
            misto.remove();
    }
    const QString docasnyNahled = NazevNahledu(docasny);
    const auto uklidit = [&] {
        Odstranit(docasny);
        Odstranit(docasnyNahled);
    };
    if (!Jadrko::KopirovatSoubor(zdroj, docasny)) {
        uklidit();
        chybaKopirovani();
        return;
    }
    try {
        VytvorNahled(docasny, docasnyNahled, kVelikostNahledu, kVelikostNahledu);
    } catch (const app::EChyba& e) {
        uklidit();
        // The reason names the user's file, not the passing copy it was read from.
        throw app::EChyba(e.Zprava().replace(docasny, zdroj), e.Podrobnosti());
    } catch (...) {
        uklidit();
        throw;
    }
    if (!Prejmenovat(docasny, cil)) {
        uklidit();
        chybaKopirovani();
        return;
    }

    if (stejnyNazev) {
        // The same name: the card does not change. A thumbnail that cannot follow
        // the photo leaves the old one.
        if (!Prejmenovat(docasnyNahled, cilNahled)) Odstranit(docasnyNahled);
        NactiNahledy();
        return;
    }
    if (!Prejmenovat(docasnyNahled, cilNahled)) {
        Odstranit(cil);
        uklidit();
        chybaKopirovani();
        return;
    }
    try {
        ObnovitZalozku = false;
        ZapsatPoleNahledu(pole, nazev);
    } catch (...) {
        // Neither the copy nor its thumbnail may stay behind to block the name.
        Odstranit(cil);
        Odstranit(cilNahled);
        throw;
    }
    // Only now, with the card naming the new photo, the old one goes.
    if (!stary.isEmpty() && NazevVeSlozce(stary) && PocetOdkazu(stary) == 0) SmazatSouborObrazku(AdresarFoto + stary);
}

void THlavni::UkliditPridavani() {
    const QDir foto(AdresarFoto);
    for (const QString& n :
         foto.entryList({kPredponaPridavani + u'*'}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QFile::remove(foto.filePath(n));
}

void THlavni::AkceOdstranitObr() {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return;
    const QString pole = PoleVybranehoNahledu();
    const QString nazev = ADODataSet1->AsString(pole);
    if (nazev.isEmpty()) return;
    const QString cesta = AdresarFoto + nazev;
    if (Jadrko::Dotaz(QStringLiteral("Pozor"),
                      QStringLiteral("Opravdu chcete obrázek \"") + cesta + QStringLiteral("\" smazat?"),
                      2) != Jadrko::idYes)
        return;
    ObnovitZalozku = false;
    // The card first: when it cannot be written, the photo stays with it.
    ZapsatPoleNahledu(pole, QString());
    if (NazevVeSlozce(nazev) && PocetOdkazu(nazev) == 0) SmazatSouborObrazku(cesta);
}

void THlavni::AkceTisk() {
    const QString cesta = CestaProAkci();
    if (!cesta.isEmpty()) TiskObrazku(*this, cesta);
}

void THlavni::AkceVlastnostiSouboru() {
    const QString cesta = CestaProAkci();
    if (!cesta.isEmpty()) Jadrko::VlastnostiSouboru(cesta, 0);
}

void THlavni::AkceZkopirovatSouborObrazku() {
    const QString cesta = CestaProAkci();
    if (cesta.isEmpty()) return;
    Jadrko::TSouborovyDialog dialog;
    dialog.titulek = QStringLiteral("Uložit obrázek ...");
    dialog.adresar = adresarUlozeni_;
    dialog.soubor = QFileInfo(cesta).fileName();
    dialog.filtr = QStringLiteral("Obrázek JPG (*.jpg)|*.jpg");
    const QString vybrany = Jadrko::DialogUlozit(dialog).soubor;
    if (vybrany.isEmpty()) return;
    const QString cil = OpravitPriponu(vybrany, QStringLiteral(".jpg"));
    adresarUlozeni_ = QFileInfo(cil).absolutePath();
    if (QFileInfo(cil).exists() &&
        Jadrko::Dotaz(QString(),
                      QStringLiteral("Soubor \"") + cil + QStringLiteral("\" již existuje. Chcete ho přepsat?"),
                      1) != Jadrko::idYes)
        return;
    if (!Jadrko::KopirovatSoubor(cesta, cil))
        Jadrko::ZpravaVarovani(QStringLiteral("Chyba"),
                               QStringLiteral("Chyba při kopírování souboru \"") + cesta + QStringLiteral("\"."));
}

void THlavni::AkceKopirovat() {
    const QLabel* nahled = VybranyNahled == 2 ? Nahled_2 : Nahled_1;
    const QPixmap obraz = nahled->pixmap();
    if (obraz.isNull()) {
        Jadrko::Zprava(QStringLiteral("Vybraný náhled neobsahuje obrázek."));
        return;
    }
    QGuiApplication::clipboard()->setImage(obraz.toImage());
}

void THlavni::AkceKopirovatText() {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return;
    QGuiApplication::clipboard()->setText(TextZaznamu());
}

void THlavni::AkceVypisZaznamu() {
    if (!ADODataSet1->Active() || ADODataSet1->CurrentRow() < 0) return;
    Jadrko::TextoveOkno(QStringLiteral("Karta ") + ADODataSet1->AsString("Id"), TextZaznamu(), 680, 450, true, 2, true,
                        true);
}

void THlavni::AkceInfoUloziste() {
    // The folder's own name, without the slash that joins names to it.
    const QString adresar = QDir::cleanPath(AdresarFoto);
    if (QFileInfo(adresar).isDir()) Jadrko::VlastnostiSouboru(adresar, 1);
}

void THlavni::AkcePruzkumnik() {
    const QString adresar = QDir::cleanPath(AdresarFoto);
    Jadrko::OtevritVProstredi(adresar, [adresar] {
        Jadrko::ZpravaInfo(QStringLiteral("Složku \"") + adresar +
                           QStringLiteral("\" se nepodařilo otevřít. Možná v počítači není nainstalovaný správce "
                                          "souborů."));
    });
}

}  // namespace vidimka
