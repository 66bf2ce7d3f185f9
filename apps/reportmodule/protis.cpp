// The stand-in report module: every report is one table of the caller's records,
// a column per field (laid out by tabulka.cpp), shown in a print preview on A4
// landscape with 10 mm margins, the size of the page that a new template asks for.
// The template file itself is only named in the report's heading.
//
// The module is loaded and unloaded around every call, so it keeps nothing in
// memory between calls: the last report is kept as a file in the user's private
// runtime folder for the repeated output. It defines no QObject classes of its
// own and hands Qt no static texts, so that nothing of it stays referenced by Qt
// once it is unloaded.
//
// PROTIS_ZAZNAM, when set, names a file to which every call appends what it was
// given and the rows it read (one line each, fields separated by tabs); the tests
// read it.
#include "protis.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include "tabulka.h"

namespace {

const char kSestaveni[] = "2011-11-08";

// A caller that never reports the end must not keep the module walking for ever.
constexpr int kMaxRadku = 1000000;

// Texts are made at run time rather than as static literals: a Qt object that
// outlived the call must not point into the module after it is unloaded.
QString T(const char* s) {
    return QString::fromUtf8(s);
}

QString Text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

QString ProZaznam(QString s) {
    s.replace(u'\\', T("\\\\"));
    s.replace(u'\t', T("\\t"));
    s.replace(u'\n', T("\\n"));
    s.replace(u'\r', T("\\r"));
    return s;
}

void Zaznam(const QStringList& casti) {
    const QByteArray soubor = qgetenv("PROTIS_ZAZNAM");
    if (soubor.isEmpty()) return;
    QFile f(QFile::decodeName(soubor));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    QStringList radek;
    for (const QString& c : casti) radek << ProZaznam(c);
    f.write(radek.join(u'\t').toUtf8() + '\n');
}

QString SouborPosledniSestavy() {
    const QString adresar = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (adresar.isEmpty()) return {};
    return QDir(adresar).filePath(T("protis-posledni-sestava.html"));
}

// The report holds patients' data: the kept copy is the user's alone.
void UlozitPosledni(const QString& html) {
    const QString cesta = SouborPosledniSestavy();
    if (cesta.isEmpty()) return;
    QSaveFile f(cesta);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(html.toUtf8()) < 0) {
        f.cancelWriting();
        return;
    }
    f.commit();
}

QWidget* Rodic(uint64_t okno) {
    if (okno != 0)
        if (QWidget* w = QWidget::find(WId(okno))) return w;
    return QApplication::activeWindow();
}

bool MaAplikaci() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void Nahled(uint64_t okno, QPrinter& tiskarna, const QString& nazev, const QString& html) {
    QTextDocument dokument;
    protis::PripravitDokument(dokument, tiskarna, html);
    tiskarna.setDocName(nazev);
    QPrintPreviewDialog nahled(&tiskarna, Rodic(okno));
    nahled.setObjectName(T("ProtisNahled"));
    nahled.setWindowTitle(T("Náhled sestavy: ") + nazev);
    // A report's page across the screen: in the dialog's own small size a table
    // of cards cannot be read.
    nahled.setWindowState(nahled.windowState() | Qt::WindowMaximized);
    // Page by page, one pixel of the layout a pixel of the printer.
    QObject::connect(&nahled, &QPrintPreviewDialog::paintRequested, &nahled, [&dokument](QPrinter* p) {
        QPainter malir(p);
        const QSizeF strana = dokument.pageSize();
        const int stran = dokument.pageCount();
        for (int i = 0; i < stran; ++i) {
            if (i > 0) p->newPage();
            malir.save();
            malir.translate(0, -i * strana.height());
            dokument.drawContents(&malir, QRectF(0, i * strana.height(), strana.width(), strana.height()));
            malir.restore();
        }
    });
    nahled.exec();
}

// The report's table; zaznam gets the fields, their titles and the rows read.
protis::TTabulka Tabulka(const ProtisZaznamy& z, QList<QStringList>& zaznam) {
    const int poli = qMax(0, z.PocetPoli(z.kontext));
    protis::TTabulka tabulka;
    QStringList nazvy{T("pole")};
    for (int i = 0; i < poli; ++i) {
        nazvy << Text(z.NazevPole(z.kontext, i));
        tabulka.titulky << Text(z.TitulekPole(z.kontext, i));
    }
    zaznam << nazvy << (QStringList{T("titulky")} + tabulka.titulky);

    z.Prvni(z.kontext);
    while (tabulka.radky.size() < kMaxRadku && !z.Konec(z.kontext)) {
        QStringList radek;
        for (int i = 0; i < poli; ++i) radek << Text(z.Text(z.kontext, i));
        zaznam << (QStringList{T("radek")} + radek);
        tabulka.radky << radek;
        z.Dalsi(z.kontext);
    }
    return tabulka;
}

}  // namespace

extern "C" {

PROTIS_API void SestavaStandard(uint64_t okno, const char* predloha, const char* nazev, const void* rezerva,
                                int32_t druh, const ProtisZaznamy* zaznamy) {
    try {
        const QString p = Text(predloha);
        const QString n = Text(nazev);
        Zaznam({T("SestavaStandard"), p, n, rezerva ? T("ukazatel") : T("null"), QString::number(druh)});
        // A caller older than these callbacks, or none: no report.
        if (!zaznamy || zaznamy->velikost < sizeof(ProtisZaznamy) || !zaznamy->PocetPoli || !zaznamy->NazevPole ||
            !zaznamy->TitulekPole || !zaznamy->Prvni || !zaznamy->Dalsi || !zaznamy->Konec || !zaznamy->Text)
            return;
        QList<QStringList> zaznam;
        const protis::TTabulka tabulka = Tabulka(*zaznamy, zaznam);
        for (const QStringList& r : zaznam) Zaznam(r);
        // The columns are measured in the printer's font; without an application
        // there is no font, and the table keeps the layout's own widths.
        if (!MaAplikaci()) {
            UlozitPosledni(protis::Html(p, n, tabulka, {}));
            return;
        }
        QPrinter tiskarna(QPrinter::HighResolution);
        protis::NastavitStranku(tiskarna);
        const QString html = protis::Html(p, n, tabulka, protis::Rozvrhnout(tabulka, tiskarna));
        UlozitPosledni(html);
        Nahled(okno, tiskarna, n, html);
    } catch (...) {
    }
}

PROTIS_API void OpakovanyVystupSestav(uint64_t okno) {
    try {
        Zaznam({T("OpakovanyVystupSestav")});
        if (!MaAplikaci()) return;
        QFile f(SouborPosledniSestavy());
        if (f.fileName().isEmpty() || !f.open(QIODevice::ReadOnly)) {
            QMessageBox::information(Rodic(okno), T("Opakovaný výstup sestav"),
                                     T("Dosud nebyla vytvořena žádná sestava."));
            return;
        }
        const QString html = QString::fromUtf8(f.readAll());
        QTextDocument d;
        d.setHtml(html);
        QPrinter tiskarna(QPrinter::HighResolution);
        protis::NastavitStranku(tiskarna);
        Nahled(okno, tiskarna, d.metaInformation(QTextDocument::DocumentTitle), html);
    } catch (...) {
    }
}

PROTIS_API const char* OznaceniVerzeDLL(void) {
    return kSestaveni;
}

}  // extern "C"
