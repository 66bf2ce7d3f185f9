// Exports of the record table: the cards of the record set as the main query shows
// them (filter and sort included, every field) written to a worksheet, delimited
// text, an HTML table or the data set's XML form, and the export action that asks
// for the file and the form.
//
// Every writer goes through a temporary file in the target's folder, renamed over
// the target only when the whole file was written: a failed export leaves an older
// file of that name as it was. Each walks the cards with the record set's controls
// disabled and puts the current card back on every path.
#pragma once

#include <QChar>
#include <QString>

namespace db {
class TRecordSet;
}

namespace vidimka {

// The save dialog's filter: the worksheet, ";" text, "|" text, tab text, HTML, XML.
QString FiltrExportu();
// The extension of the filter's entry (from 1); empty outside 1 to 6.
QString PriponaExportu(int polozka);
// A name without extension gets the extension; a name whose lower-cased extension
// differs has it replaced. Only the last part of the path counts.
QString OpravitPriponu(const QString& soubor, const QString& pripona);

// The worksheet (nativexlsexport.h): the field names in row 0, then one row a card
// as far as the worksheet's last row. Returns the number of cards written.
int ExportDoXLS(db::TRecordSet& data, const QString& soubor);
int DataSetToXLS(db::TRecordSet& data, const QString& soubor);

// Delimited UTF-8 text with CR LF line ends. A field holding the separator, a
// double quote or a line break is put in double quotes with its quotes doubled, as
// spreadsheet programs read such files.
void ExportDoTextu(db::TRecordSet& data, bool sHlavickou, bool sKoncovymOddelovacem, const QString& soubor,
                   QChar oddelovac);
// The HTML table (UTF-8), texts escaped.
void ExportDoHTML(db::TRecordSet& data, bool sHlavickou, const QString& soubor);
// The record set in the data-access components' XML persistence form (a rowset
// schema and one z:row element per card, UTF-8).
void ExportDoXML(db::TRecordSet& data, const QString& soubor);

// The export action: the save dialog, the extension fix, the overwrite question,
// the chosen form, and the offer to open the written file. The main window's
// action calls it with its record set (rozsireni.h).
void ExportDatabaze(db::TRecordSet& data);

}  // namespace vidimka
