// The report's table laid out on the page: the columns as wide as their contents
// need and the page allows, so that a line breaks only at a blank, never inside a
// word, a birth number or a date; where even the widest words of all columns do
// not fit side by side at the usual size, the table's type gets smaller (down to a
// floor) instead. The module builds its report with it; the tests check it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QPrinter;
class QTextDocument;

namespace protis {

// The table as the module read it: the columns' titles and the rows' texts.
struct TTabulka {
    QStringList titulky;
    QList<QStringList> radky;
};

// The report's type size, the floor it may shrink to, and the space inside a cell.
constexpr double kBodu = 8;
constexpr double kNejmeneBodu = 6;
constexpr double kOdsazeniBodu = 1.5;

// Where the columns go: each one's share of the table's width (percent) and the
// table's share of the text width (percent), and the type size in points.
struct TRozvrzeni {
    QList<double> sloupce;
    double tabulka = 100;
    double bodu = kBodu;
    int odsazeni = 0;  // the cells' padding in pixels of a 96 DPI screen, as HTML gives it
};

// The words of a cell that may not be broken: its text split at blanks and line
// breaks. A text of figures and marks alone (a date with its time, a birth number,
// a phone number) is one word.
QStringList Slova(const QString& text);

// The report's page: A4 landscape with 10 mm margins, the page that a new
// template asks for.
void NastavitStranku(QPrinter& tiskarna);

// Lays the table out for the printer's page width, in the module's font.
TRozvrzeni Rozvrhnout(const TTabulka& tabulka, const QPrinter& tiskarna);

// The report as HTML: the name as heading, the template's file name, the time made
// and the row count, then the table as laid out.
QString Html(const QString& predloha, const QString& nazev, const TTabulka& tabulka, const TRozvrzeni& rozvrzeni);

// Readies the document to be laid out and printed on the printer's pages at the
// printer's resolution, which the widths were measured in.
void PripravitDokument(QTextDocument& dokument, QPrinter& tiskarna, const QString& html);

}  // namespace protis
