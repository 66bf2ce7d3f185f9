// The stand-in report module: every report is one table of the caller's records,
// a column per field, shown in a print preview on A4 landscape with 10 mm margins,
// the size of the page that a new template asks for. The template file itself is
// only named in the report's heading.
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
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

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

void Nahled(uint64_t okno, const QString& nazev, const QString& html) {
    QTextDocument dokument;
    QFont pismo = dokument.defaultFont();
    pismo.setPointSizeF(8);
    dokument.setDefaultFont(pismo);
    dokument.setHtml(html);

    QPrinter tiskarna(QPrinter::HighResolution);
    tiskarna.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10),
                                       QPageLayout::Millimeter));
    tiskarna.setDocName(nazev);
    QPrintPreviewDialog nahled(&tiskarna, Rodic(okno));
    nahled.setObjectName(T("ProtisNahled"));
    nahled.setWindowTitle(T("Náhled sestavy: ") + nazev);
    QObject::connect(&nahled, &QPrintPreviewDialog::paintRequested, &nahled,
                     [&dokument](QPrinter* p) { dokument.print(p); });
    nahled.exec();
}

// The report's HTML; zaznam gets the fields, their titles and the rows read.
QString Sestava(const QString& predloha, const QString& nazev, const ProtisZaznamy& z, QList<QStringList>& zaznam) {
    const int poli = qMax(0, z.PocetPoli(z.kontext));
    QStringList nazvy{T("pole")};
    QStringList titulky{T("titulky")};
    QString html = T("<html><head><meta charset=\"utf-8\"><title>") + nazev.toHtmlEscaped() +
                   T("</title></head><body><h2>") + nazev.toHtmlEscaped() + T("</h2>");
    QString tabulka = T("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\"><tr>");
    for (int i = 0; i < poli; ++i) {
        nazvy << Text(z.NazevPole(z.kontext, i));
        const QString t = Text(z.TitulekPole(z.kontext, i));
        titulky << t;
        tabulka += T("<th align=\"left\">") + t.toHtmlEscaped() + T("</th>");
    }
    tabulka += T("</tr>");
    zaznam << nazvy << titulky;

    int radku = 0;
    z.Prvni(z.kontext);
    while (radku < kMaxRadku && !z.Konec(z.kontext)) {
        QStringList radek{T("radek")};
        tabulka += T("<tr>");
        for (int i = 0; i < poli; ++i) {
            const QString t = Text(z.Text(z.kontext, i));
            radek << t;
            QString bunka = t.toHtmlEscaped();
            bunka.replace(u'\n', T("<br>"));
            tabulka += T("<td>") + bunka + T("</td>");
        }
        tabulka += T("</tr>");
        zaznam << radek;
        ++radku;
        z.Dalsi(z.kontext);
    }
    tabulka += T("</table>");

    html += T("<p>Předloha: ") + QFileInfo(predloha).fileName().toHtmlEscaped() + T(" &nbsp; Vytvořeno: ") +
            QDateTime::currentDateTime().toString(T("d.M.yyyy H:mm")) + T(" &nbsp; Počet záznamů: ") +
            QString::number(radku) + T("</p>") + tabulka + T("</body></html>");
    return html;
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
        const QString html = Sestava(p, n, *zaznamy, zaznam);
        for (const QStringList& r : zaznam) Zaznam(r);
        UlozitPosledni(html);
        if (MaAplikaci()) Nahled(okno, n, html);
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
        Nahled(okno, d.metaInformation(QTextDocument::DocumentTitle), html);
    } catch (...) {
    }
}

PROTIS_API const char* OznaceniVerzeDLL(void) {
    return kSestaveni;
}

}  // extern "C"
