// Jadrko: the makers' utility unit shared by the programs. Message boxes carry the
// application title, questions return the system's button codes, and every window
// that asks the user something goes through one responder, which tests replace to
// record what would be shown and to answer from a queue (odpovidac.h).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QDateTime;
class QFileDevice;
class QFileDialog;
class QImageReader;
class QImageWriter;
class QPrinter;

namespace Jadrko {

// Button codes the questions return; callers compare with these values.
constexpr int idOk = 1;
constexpr int idCancel = 2;
constexpr int idYes = 6;
constexpr int idNo = 7;

// ---- The responder seam -------------------------------------------------------

enum class TDruh {
    Info,         // ZpravaInfo, ZpravaInfoTitulek
    Zprava,       // Zprava: the plain message
    Varovani,     // ZpravaVarovani
    Chyba,        // ZpravaChyba and the action guard
    Dotaz,        // Dotaz; typ = its kind 1 to 4
    Vstup,        // VstupniText: an input box; hodnota = the preset text
    Otevrit,      // DialogOtevrit: the open-file dialog
    Ulozit,       // DialogUlozit: the save-file dialog
    Vlastnosti,   // VlastnostiSouboru; typ = its mode, hodnota = the path
    TextoveOkno,  // TextoveOkno
    OProgramu,    // OProgramu
    Tisk,         // DialogTisku: the system's print dialog; tiskarna = the printer it sets up
};

struct TPozadavek {
    TDruh druh = TDruh::Info;
    QString titulek;  // the caption as shown (the application title filled in)
    QString text;     // the message, prompt or window text
    // Messages: what a library or the system said in its own words, shown only
    // behind the box's details button; the text tells the cause in Czech.
    QString podrobnosti;
    int typ = 0;      // Dotaz kind, Vlastnosti mode
    QString hodnota;  // preset input text; file dialogs: the folder and file name offered
    QString filtr;    // file dialogs: the filter in the "caption|*.ext|..." form
    int indexFiltru = 1;
    QPrinter* tiskarna = nullptr;  // DialogTisku: the printer as set up before the dialog
    bool nahled = false;           // DialogOtevrit: with a preview of the chosen picture
};

struct TOdpoved {
    int tlacitko = idOk;  // the button code (Dotaz, input box: idOk or idCancel, file dialogs likewise)
    QString text;         // the typed text or the chosen file
    int indexFiltru = 1;  // file dialogs: the chosen filter, from 1
};

class IOdpovidac {
public:
    virtual ~IOdpovidac() = default;
    virtual TOdpoved Odpovez(const TPozadavek& pozadavek) = 0;
};

// Installs a responder (nullptr: the real windows). Returns the previous one.
IOdpovidac* NastavOdpovidac(IOdpovidac* odpovidac);

// ---- The application title ----------------------------------------------------

void NastavTitulekAplikace(const QString& titulek);
QString TitulekAplikace();

// ---- Messages -----------------------------------------------------------------

// The details, where given, are the library's own text behind a button of the box.
void ZpravaInfo(const QString& text, const QString& podrobnosti = QString());
void ZpravaInfoTitulek(const QString& titulek, const QString& text);
void Zprava(const QString& text);
void ZpravaVarovani(const QString& titulek, const QString& text, const QString& podrobnosti = QString());
void ZpravaChyba(const QString& titulek, const QString& text, const QString& podrobnosti = QString());

// ---- Causes in words ----------------------------------------------------------
// A message tells why something failed in Czech; what the library or the system
// said in its own words goes only into the message's details.

// The cause behind a system error number ("Na disku došlo místo."); empty for a
// number the programs do not know.
QString PricinaSystemu(int cislo);
// The cause behind an SQLite result code, extended codes too; empty when unknown.
QString PricinaSqlite(int kod);
// The cause that a library's text names: the system's error texts as C++, C and Qt
// word them (also inside a longer text), SQLite's texts of its result codes. Empty
// when the text names none the programs know.
QString PricinaZTextu(const QString& text);
// The cause of a failed operation on a Qt file (its error kind, the system's text);
// never empty.
QString PricinaSouboru(const QFileDevice& soubor);
// The cause of a picture that could not be read or written through Qt; never empty.
QString PricinaCteniObrazku(const QImageReader& ctecka);
QString PricinaZapisuObrazku(const QImageWriter& zapisovac);
// Kinds: 1 Yes/No question, 2 Yes/No warning, 3 Yes/No/Cancel question,
// 4 Yes/No/Cancel warning; the second button is the default. Other kinds: 0.
int Dotaz(const QString& titulek, const QString& text, int druh);

// An input box; false when cancelled. The text is preset with what *hodnota holds.
bool VstupniText(const QString& titulek, const QString& vyzva, QString* hodnota);

// File dialogs. The filter is given as the forms give it ("caption|*.ext|..."); its
// patterns match names in any letter case. An empty result means cancelled.
struct TSouborovyDialog {
    QString titulek;
    QString adresar;  // initial folder (empty: the folder of soubor, or the current one)
    QString soubor;   // offered file name or path
    QString filtr;
    int indexFiltru = 1;
    bool nahled = false;  // an open dialog with a preview of the chosen picture beside the list
};
struct TVyberSouboru {
    QString soubor;  // full path, empty when cancelled
    int indexFiltru = 1;
};
TVyberSouboru DialogOtevrit(const TSouborovyDialog& dialog);
TVyberSouboru DialogUlozit(const TSouborovyDialog& dialog);
// Qt's own file dialog as the programs show it, once its modes are set: Czech
// captions of its buttons and fields ("Storno", as everywhere in the programs),
// the file list's sizes and dates in Czech whatever the system's language, its
// size, type and date columns as wide as their texts, and the dialog large enough
// to show them beside the names.
void PripravitSouborovyDialog(QFileDialog& dialog, bool ulozit);
// A file size as the programs' file lists write it: "500 B", "1,5 kB", "12,3 MB".
QString KratkaVelikost(qint64 bajty);
// A file's time of change as the file lists write it: "12.12.2023 14:05" (local time).
QString DatumZmeny(const QDateTime& cas);
// A filter as the forms give it ("caption|*.a;*.b|...") as Qt's name filters
// ("caption (*.a *.b)"); a caption that already ends with its patterns keeps them once.
QStringList NazvoveFiltry(const QString& filtr);

// The system's print dialog over the printer (which printer, copies, pages, print to
// a file); false when cancelled. A responder answers idOk to print, and a file name
// in its text makes the printer write that PDF file instead.
bool DialogTisku(QPrinter& tiskarna);

// ---- Program and shell --------------------------------------------------------

// "%d.%d" of the program's version (QCoreApplication::applicationVersion); empty
// when the program states none.
QString VerzeProgramu();
// The about box: program name, version, build text, "Freeware" and the maker.
void OProgramu(const QString& nazevProgramu, const QString& sestaveni);
// Our properties window of a file (mode 0) or a folder (mode 1); other modes and
// empty or missing paths show nothing.
void VlastnostiSouboru(const QString& cesta, int rezim);
// Starts a program file directly with the parameters as its one argument, or opens
// any other file, folder or address with the desktop's opener; never through a
// shell. The caller does not wait. True when the process was started.
bool SpustitSoubor(const QString& soubor, const QString& parametry);
// Opens a document, folder or address with the desktop's opener and returns at
// once. The opener's verdict is awaited without holding the windows: when it
// cannot start, or ends with a failure (no program for the file, a missing file)
// within the time limit, priSelhani runs then on the user-interface thread. An
// opener still running at the limit has taken the file.
void OtevritVProstredi(const QString& cil, std::function<void()> priSelhani, int limitMs = 10000);
// Copies the source over the target through a temporary file in the target's
// folder, renamed over the target only when the whole copy succeeded. False when
// the source is missing or not a regular file, when both names are the same file
// (links included) or on any error; the target then stays as it was.
bool KopirovatSoubor(const QString& zdroj, const QString& cil);

// ---- Lists and texts ----------------------------------------------------------

void PridatDoSeznamu(QStringList& seznam, const QString& polozka, int maximum);
QString RetezecZnaku(QChar znak, int pocet);
QString ZarovnatText(const QString& text, int sirka, int zarovnani);
QString JenCislice(const QString& text);
// Scroll bars: 0 both, 1 horizontal, 2 none, 3 vertical. The window stays with the
// application until the program ends, one per call.
void TextoveOkno(const QString& titulek, const QString& text, int sirka, int vyska, bool zalamovat, int posuvniky,
                 bool pevnePismo, bool jenCteni);
// Frees the windows kept for the application (the application object calls it).
void UvolnitOknaAplikace();
int PocetOkenAplikace();

// ---- Facts about the computer -------------------------------------------------

QString JmenoUzivatele();
QString JmenoPocitace();
QString VerzeSystemu();  // "%d.%d.%d" of the kernel release
QString NazevSystemu();  // the distribution's name; "není nalezen" / "nezjištěno"
QString VerzeMDAC();     // the SQLite library's version; empty when unknown

}  // namespace Jadrko
