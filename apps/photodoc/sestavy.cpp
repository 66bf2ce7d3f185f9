// Reports through the report module, and new report templates.
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <exception>

#include "export1.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "knihovna.h"
#include "protis.h"
#include "rozsireni.h"
#include "vazby.h"

namespace vidimka {

namespace {

// The empty template of a new report, line by line (each ended by CR LF): an A4
// page with 10 mm margins.
const char* const kPrazdnaSestava[] = {
    R"(<?xml version="1.0" encoding="utf-8"?>)",
    R"(<TfrxReport Version="4.11.4" DotMatrixReport="False" IniFile="" PreviewOptions.Buttons="1535" )"
    R"(PreviewOptions.Zoom="1" PrintOptions.Printer="Předvolená" PrintOptions.PrintOnSheet="0" )"
    R"(ReportOptions.CreateDate="40852,8312053241" ReportOptions.Description.Text="" )"
    R"(ReportOptions.LastChange="40852,8314176042" ScriptLanguage="PascalScript" )"
    R"(ScriptText.Text="&#13;&#10;begin&#13;&#10;&#13;&#10;end." )"
    R"(PropData="044C65667403900003546F7002080844617461736574730100095661726961626C65730100055374796C650100">)",
    R"(  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000"/>)",
    R"(  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" )"
    R"(RightMargin="10" TopMargin="10" BottomMargin="10" ColumnWidth="0" ColumnPositions.Text="" HGuides.Text="" )"
    R"(VGuides.Text=""/>)",
    R"(</TfrxReport>)",
};

// Lookup ignores the case of this extension, but a composed file name gets it exactly as written
// here.
const QString kPripona = QStringLiteral(".fr3");

// The template of a menu item. The menu lists templates whose extension is
// ".fr3" in any letter case; the exact name is preferred.
QString CestaPredlohy(const THlavni& h, const QString& nazev) {
    // The parts are joined without a separator, so AdresarSestav must end with one. For "Karta"
    // the exact name is "Karta.fr3"; failing that, the scan below takes "Karta.FR3" (5 + 4 = 9
    // characters), while the length test rejects "Karta2.fr3" although both its start and its end
    // fit.
    const QString cesta = h.AdresarSestav + nazev + kPripona;
    if (QFileInfo::exists(cesta)) return cesta;
    // Compared by hand: a name may hold characters that a name filter reads as a pattern.
    for (const QString& f : QDir(h.AdresarSestav).entryList(QDir::Files, QDir::Name))
        if (f.size() == nazev.size() + kPripona.size() && f.startsWith(nazev) &&
            f.endsWith(kPripona, Qt::CaseInsensitive))
            return h.AdresarSestav + f;
    // With no match the exact path is returned although no such file exists. Callers must test it
    // themselves, and their message can then name the expected file.
    return cesta;
}

QString ChybiFunkce(const QString& knihovna, const char* funkce) {
    return QStringLiteral("Knihovna \"") + knihovna + QStringLiteral("\" neobsahuje funkci ") +
           QString::fromLatin1(funkce) + QStringLiteral(".");
}

// The record set as the report module walks it. No exception may unwind into the
// module: the first one is kept, ends the walk and is raised after the call.
struct TZaznamy {
    // The window and the record set are borrowed: both must outlive the module's call.
    const THlavni* h;
    db::TRecordSet* ds;
    // Holds the bytes of the last string handed to the module. There is one buffer for names,
    // captions and values alike, so each new string replaces the one before.
    QByteArray text;
    std::exception_ptr chyba;

    // Runs one callback's work. Once an error is kept, the work is skipped and jinak returned, so
    // the record set is not touched again. The type of jinak is taken from f, which therefore has
    // to return a value.
    template <class F>
    auto Chranene(F f, decltype(f()) jinak) noexcept -> decltype(f()) {
        if (chyba) return jinak;
        try {
            return f();
        } catch (...) {
            chyba = std::current_exception();
            return jinak;
        }
    }
    // The pointer is valid only until the next call on the same object; an empty text gives a
    // pointer to "", not null.
    const char* Text(const QString& s) {
        text = s.toUtf8();
        return text.constData();
    }
    // Field numbers start at 0: with 5 fields, 0 to 4 pass, while -1 and 5 are refused and the
    // callbacks answer with an empty text.
    bool PlatnePole(int32_t pole) const { return pole >= 0 && pole < ds->FieldCount(); }

    // The module hands back the pointer stored in kontext, so that must be the address of a
    // TZaznamy and nothing else.
    static TZaznamy* Z(void* k) { return static_cast<TZaznamy*>(k); }
    static int32_t PocetPoli(void* k) {
        return Z(k)->Chranene([k] { return int32_t(Z(k)->ds->FieldCount()); }, 0);
    }
    static const char* NazevPole(void* k, int32_t pole) {
        return Z(k)->Chranene(
            [k, pole]() -> const char* {
                return Z(k)->Text(Z(k)->PlatnePole(pole) ? Z(k)->ds->FieldDef(pole).name : QString());
            },
            "");
    }
    static const char* TitulekPole(void* k, int32_t pole) {
        return Z(k)->Chranene(
            [k, pole]() -> const char* {
                // The caption is asked of the window by the field's name; the callback above gives
                // the name itself.
                return Z(k)->Text(Z(k)->PlatnePole(pole) ? Z(k)->h->NazevPole(Z(k)->ds->FieldDef(pole).name)
                                                         : QString());
            },
            "");
    }
    static void Prvni(void* k) {
        Z(k)->Chranene(
            [k] {
                Z(k)->ds->First();
                // A dummy value: Chranene cannot work with a lambda that returns void.
                return 0;
            },
            0);
    }
    static void Dalsi(void* k) {
        Z(k)->Chranene(
            [k] {
                Z(k)->ds->Next();
                return 0;
            },
            0);
    }
    static int32_t Konec(void* k) {
        // A closed record set counts as its end, and Eof is then not asked. The fallback is 1, not
        // 0, because a loop that waits for the end would otherwise never stop after an error.
        return Z(k)->Chranene([k] { return int32_t(!Z(k)->ds->Active() || Z(k)->ds->Eof()); }, 1);
    }
    static const char* Text(void* k, int32_t pole) {
        return Z(k)->Chranene(
            [k, pole]() -> const char* {
                return Z(k)->Text(Z(k)->PlatnePole(pole) ? Z(k)->ds->AsString(pole) : QString());
            },
            "");
    }
};

// Loads the module for this one call and lends it the record set through the callback table. The
// walk moves the current card, so the caller has to preserve it.
void VolaniSestavy(THlavni& h, const QString& predloha, const QString& nazev) {
    // The caller has tested the same path, so this message appears only when the template vanishes
    // in between.
    if (!QFileInfo::exists(predloha)) {
        Jadrko::ZpravaInfoTitulek(QStringLiteral("Upozornění"),
                                  QStringLiteral("Sestavu nelze spustit, nebyl nalezen soubor předlohy \"") + predloha +
                                      QStringLiteral("\"."));
        return;
    }
    const QString cesta = h.AdresarProgramu + kKnihovnaProtis;
    TKnihovna knihovna(cesta);
    if (!knihovna.Nactena()) throw EDLLLoadError(QStringLiteral("Nelze načíst DLL!"));
    const auto sestava = knihovna.Funkce<TSestavaStandard>("SestavaStandard");
    if (!sestava) throw app::EChyba(ChybiFunkce(cesta, "SestavaStandard"));

    // The table, its context and the UTF-8 texts below are locals, so the module may use them only
    // until sestava returns.
    TZaznamy zaznamy{&h, h.ADODataSet1, {}, {}};
    ProtisZaznamy z{};
    z.velikost = sizeof z;
    z.kontext = &zaznamy;
    z.PocetPoli = &TZaznamy::PocetPoli;
    z.NazevPole = &TZaznamy::NazevPole;
    z.TitulekPole = &TZaznamy::TitulekPole;
    z.Prvni = &TZaznamy::Prvni;
    z.Dalsi = &TZaznamy::Dalsi;
    z.Konec = &TZaznamy::Konec;
    z.Text = &TZaznamy::Text;
    const QByteArray p = predloha.toUtf8();
    const QByteArray n = nazev.toUtf8();
    sestava(uint64_t(h.winId()), p.constData(), n.constData(), nullptr, 1, &z);
    // Raised only here, when the module's own frames are gone from the stack.
    if (zaznamy.chyba) std::rethrow_exception(zaznamy.chyba);
}

}  // namespace

void SpusteniSestavy(THlavni& h, const QString& nazev) {
    db::TRecordSet* ds = h.ADODataSet1;
    // Tested before the count, which is asked only of an open record set.
    if (!ds->Active()) {
        Jadrko::Zprava(QStringLiteral("Sestavu nelze spustit, databáze není aktivní."));
        return;
    }
    if (ds->RecordCount() == 0) {
        Jadrko::Zprava(QStringLiteral("Sestavu nelze spustit, databáze neobsahuje žádný záznam."));
        return;
    }
    const QString predloha = CestaPredlohy(h, nazev);
    if (!QFileInfo::exists(predloha)) {
        Jadrko::Zprava(QStringLiteral("Nebyla nalezena předloha sestavy (soubor \"") + predloha +
                       QStringLiteral("\")."));
        return;
    }
    // The report walks the cards; the window shows the same card afterwards.
    db::TProchazeni prochazeni(*ds);
    // The guard above stays in scope until this call ends, whether by return or by an exception.
    VolaniSestavy(h, predloha, nazev);
}

// Passes only the window's handle: no records or template, so the record set may be closed here.
void OpakovanyVystupSestav(THlavni& h) {
    const QString cesta = h.AdresarProgramu + kKnihovnaProtis;
    TKnihovna knihovna(cesta);
    if (!knihovna.Nactena()) throw EDLLLoadError(QStringLiteral("Nelze načíst DLL!"));
    const auto vystup = knihovna.Funkce<TOpakovanyVystupSestav>("OpakovanyVystupSestav");
    if (!vystup) throw app::EChyba(ChybiFunkce(cesta, "OpakovanyVystupSestav"));
    vystup(uint64_t(h.winId()));
}

void NovaSestava(THlavni& h) {
    Jadrko::TSouborovyDialog dialog;
    dialog.titulek = QStringLiteral("Nový soubor sestavy Fast Report ...");
    dialog.adresar = h.AdresarSestav;
    dialog.soubor = QStringLiteral("NovaSestava.fr3");
    dialog.filtr = QStringLiteral("Předloha sestav Fast Report (*.fr3)|*.fr3");
    const QString vybrany = Jadrko::DialogUlozit(dialog).soubor;
    if (vybrany.isEmpty()) return;
    // The extension is settled before the existence test, so the question below concerns the file
    // that will really be written.
    const QString soubor = OpravitPriponu(vybrany, kPripona);
    if (QFileInfo::exists(soubor) &&
        Jadrko::Dotaz(QString(),
                      QStringLiteral("Soubor \"") + soubor + QStringLiteral("\" již existuje. Chcete ho přepsat?"),
                      1) != Jadrko::idYes)
        return;
    QByteArray obsah;
    // Adjacent literals join into one element, so the template has five lines, fewer than its
    // source rows.
    for (const char* radek : kPrazdnaSestava) obsah += QByteArray(radek) + "\r\n";
    // The data goes to a temporary file that replaces the target only on commit; a failed write
    // leaves an existing template as it was.
    QSaveFile f(soubor);
    if (!f.open(QIODevice::WriteOnly) || f.write(obsah) != obsah.size() || !f.commit())
        throw app::EChyba(
            QStringLiteral("Soubor \"") + soubor + QStringLiteral("\" nelze zapsat: ") + Jadrko::PricinaSouboru(f),
            f.errorString());
    // Reached only after a successful commit, so that the menu can pick up the new template.
    h.VytvorMenuSestav();
}

}  // namespace vidimka
