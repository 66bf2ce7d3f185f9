/*
 * Saves a record set to a file in one of six forms the user picks, then offers to open it.
 * ExportDatabaze takes the path and form from the dialog, corrects the extension, asks before
 * overwriting and calls one writer. A writer holds a wait cursor, a TBezpecnySoubor and, in an
 * inner block, a db::TProchazeni while it goes from First to Eof. That block closes before
 * Dokoncit, so the walk is over when the target is replaced. An exception on the way skips
 * Dokoncit and reaches the caller, and the old target stays.
 */
#include "export1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStringList>

#include "akce.h"
#include "db/recordset.h"
#include "hlavni_f.h"
#include "jadrko.h"
#include "nativexlsexport.h"
#include "rozsireni.h"

namespace vidimka {

namespace {

// The line end of the text, HTML and XML forms, the same on every platform because the file is
// opened without text translation.
const QString kKonecRadku = QStringLiteral("\r\n");

// Both strings are UTF-8 bytes and must be read with QString::fromUtf8, since the titles hold
// Czech letters. The extension includes its dot and is lower case, as OpravitPriponu compares it
// with a lower-cased name.
struct TPolozkaExportu {
    const char* titulek;
    const char* pripona;
};

// The entries of the save dialog, in the order the action's choice counts them.
const TPolozkaExportu kPolozky[] = {
    {"Tabulka MS Excel", ".xls"},
    {"Databáze CSV (oddelovač středník)", ".csv"},
    {"Databáze CSV (oddelovač \"roura\")", ".csv"},
    {"Textový soubor", ".txt"},
    {"Dokument HTML (tabulka)", ".html"},
    {"Dokument XML", ".xml"},
};
// The range checks follow the table through this count, but the switch in ExportDatabaze numbers
// the forms by hand. An entry added or moved in the table needs the same change there.
constexpr int kPocetPolozek = int(std::size(kPolozky));

// The target written whole or not at all: a temporary file in the target's folder,
// renamed over it by Dokoncit. Dropped without Dokoncit, it leaves the target as it
// was.
class TBezpecnySoubor {
public:
    // Opening creates the temporary file and leaves the target alone. A failure throws before any
    // card has been read; the message carries the path and a readable cause, the second text Qt's
    // own error.
    explicit TBezpecnySoubor(const QString& cesta) : soubor_(cesta) {
        if (!soubor_.open(QIODevice::WriteOnly))
            throw app::EChyba(
                QStringLiteral("Soubor \"%1\" nelze vytvořit: %2").arg(cesta, Jadrko::PricinaSouboru(soubor_)),
                soubor_.errorString());
    }
    // A successful commit has closed the file, so it is still open here when the writer left
    // early, for example through an exception. The temporary file is then discarded.
    ~TBezpecnySoubor() {
        if (soubor_.isOpen()) soubor_.cancelWriting();
    }
    // For the worksheet writer, which produces bytes and not text. They land in the same temporary
    // file, so Dokoncit is needed for them as well.
    QIODevice& Zarizeni() { return soubor_; }
    // toUtf8 adds no byte order mark. The charset that ExportDoHTML declares, and the UTF-8 that
    // XML assumes without a declaration, both rest on this encoding.
    void Zapsat(const QString& text) { ZapsatVse(soubor_, text.toUtf8()); }
    void Radek(const QString& text) { Zapsat(text + kKonecRadku); }
    // Must be the last call on the object: the rename happens here and nothing can be written
    // afterwards. Late write errors also surface here, because commit refuses when an earlier
    // write failed.
    void Dokoncit() {
        const QString cesta = soubor_.fileName();
        if (!soubor_.commit())
            throw app::EChyba(
                QStringLiteral("Zápis do souboru \"%1\" selhal: %2").arg(cesta, Jadrko::PricinaSouboru(soubor_)),
                soubor_.errorString());
        // A table is never a program: an older file's execute bits, which the
        // replacement keeps, would make opening it run it.
        const QFileDevice::Permissions spusteni =
            QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Read after the commit, when the path already names the new file.
        const QFileDevice::Permissions prava = QFile::permissions(cesta);
        // rwxr-xr-x becomes rw-r--r--; the read and write bits stay as they were. A file without
        // execute bits is not touched.
        if (prava & spusteni) QFile::setPermissions(cesta, prava & ~spusteni);
    }

private:
    // Owns the temporary file; its destructor removes it if there was no commit.
    QSaveFile soubor_;
};

// Shows the wait cursor for as long as the object lives. Writers create it first, so it is
// destroyed last and the cursor is back to normal before ExportDatabaze asks its next question.
class TKurzorCekani {
public:
    TKurzorCekani() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TKurzorCekani() { QGuiApplication::restoreOverrideCursor(); }
    // Qt keeps override cursors on a stack. A copy would restore a second time and take away a
    // cursor that someone else had set.
    TKurzorCekani(const TKurzorCekani&) = delete;
    TKurzorCekani& operator=(const TKurzorCekani&) = delete;
};

// Keeps the window painted during a long export. Input waits until the export is
// over: a click could otherwise close the window or change the cards being walked.
void ZpracovatZpravy() {
    // Called once per card by the text, HTML and XML writers. Timers and posted events are still
    // delivered, so their handlers can run in the middle of a walk; the held input is delivered
    // later.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Quotes a field only when it needs it. With the separator ; the text a;b"c becomes "a;b""c",
// while with | the text a;b stays plain. An empty text stays empty, without quotes.
QString PoleTextu(const QString& text, QChar oddelovac) {
    const bool uvozovky =
        text.contains(oddelovac) || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n');
    if (!uvozovky) return text;
    QString t = text;
    // Inner quotes are doubled before the outer pair is added; the other way round the outer pair
    // would be doubled too.
    t.replace(u'"', QStringLiteral("\"\""));
    return u'"' + t + u'"';
}

// toHtmlEscaped leaves the apostrophe alone, so it is replaced afterwards. Replaced before, the
// ampersand of its reference would itself be escaped and the reader would see the code instead of
// the character.
QString HtmlText(const QString& text) {
    return text.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// XML 1.0 has no form for most control characters; they are left out. Tabs and line
// breaks are written as references so that attribute normalisation keeps them.
QString XmlAtribut(const QString& text) {
    QString t;
    t.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
            case u'&':
                t += QStringLiteral("&amp;");
                break;
            case u'<':
                t += QStringLiteral("&lt;");
                break;
            case u'>':
                t += QStringLiteral("&gt;");
                break;
            case u'\'':
                t += QStringLiteral("&apos;");
                break;
            case u'"':
                t += QStringLiteral("&quot;");
                break;
            case u'\t':
                t += QStringLiteral("&#x9;");
                break;
            case u'\n':
                t += QStringLiteral("&#xA;");
                break;
            case u'\r':
                t += QStringLiteral("&#xD;");
                break;
            default:
                // Tab, line feed and carriage return have their own cases above, so the other
                // characters below 0x20 are dropped here. Characters outside the basic plane
                // arrive as two surrogate units, which both pass and stay together.
                if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF) t += c;
        }
    }
    return t;
}

// A field name as an XML attribute name; characters a name cannot hold become
// "_xHHHH_", as the persistence form writes them.
QString XmlJmeno(const QString& nazev) {
    QString t;
    // Only ASCII letters and the underscore may start the name; digits, hyphen and dot pass from
    // the second character on. "Datum 2" becomes "Datum_x0020_2", "2x" becomes "_x0032_x" and "č"
    // becomes "_x010D_". The hexadecimal number is padded to four digits.
    for (qsizetype i = 0; i < nazev.size(); ++i) {
        const QChar c = nazev[i];
        const bool pismeno = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool dalsi = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (pismeno || (i > 0 && dalsi))
            t += c;
        else
            t += QStringLiteral("_x") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0') + u'_';
    }
    return t;
}

// Picks the form by the value's own type first, so a date in any field is written in ISO form,
// without fractions of a second. Numbers need no escaping; other values go through XmlAtribut
// because they stand between apostrophes.
QString XmlHodnota(const db::TFieldDef& def, const QVariant& v) {
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The shortest digits that read back as the same number: 0.1 is written as 0.1, with a decimal
    // point whatever the system language.
    if (def.type == db::ftFloat) return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    return XmlAtribut(v.toString());
}

// Gives the type attributes of a field's schema entry. A text with a known size states it as its
// maximum length; a text of size 0, and types without a case of their own, are declared as long
// text.
QString XmlTypPole(const db::TFieldDef& def) {
    switch (def.type) {
        case db::ftAutoInc:
        case db::ftInteger:
            return QStringLiteral("dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'");
        case db::ftDateTime:
            return QStringLiteral("dt:type='dateTime' rs:dbtype='variantdate' dt:maxLength='16' rs:fixedlength='true'");
        case db::ftFloat:
            return QStringLiteral("dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'");
        default:
            if (def.size > 0) return QStringLiteral("dt:type='string' dt:maxLength='%1'").arg(def.size);
            return QStringLiteral("dt:type='string' dt:maxLength='536870910' rs:long='true'");
    }
}

}  // namespace

// Builds title and mask pairs, all joined by |, as in "Tabulka MS Excel (*.xls)|*.xls|". A title
// must therefore not contain | itself.
QString FiltrExportu() {
    QStringList casti;
    for (const TPolozkaExportu& p : kPolozky) {
        const QString pripona = QString::fromUtf8(p.pripona);
        // The + operators bind before <<, so this appends two list entries, the title with its
        // mask in brackets and then the bare mask.
        casti << QString::fromUtf8(p.titulek) + QStringLiteral(" (*") + pripona + u')' << u'*' + pripona;
    }
    return casti.join(u'|');
}

// The dialog counts from 1 and the table from 0: entry 2 reads kPolozky[1] and gives ".csv".
QString PriponaExportu(int polozka) {
    if (polozka < 1 || polozka > kPocetPolozek) return QString();
    return QString::fromUtf8(kPolozky[polozka - 1].pripona);
}

QString OpravitPriponu(const QString& soubor, const QString& pripona) {
    const qsizetype lomitko = soubor.lastIndexOf(u'/');
    const qsizetype tecka = soubor.lastIndexOf(u'.');
    // Covers a name without a dot and a dot that belongs to a folder: "/data.v2/karty" gets the
    // extension appended. With neither slash nor dot both positions are -1, which the <= also
    // catches.
    if (tecka <= lomitko) return soubor + pripona;
    // The user's spelling is kept: "karty.XLS" stays as typed when ".xls" is wanted, while
    // "karty.txt" becomes "karty.xls".
    if (soubor.mid(tecka).toLower() == pripona) return soubor;
    return soubor.left(tecka) + pripona;
}

int ExportDoXLS(db::TRecordSet& data, const QString& soubor) {
    return DataSetToXLS(data, soubor);
}

int DataSetToXLS(db::TRecordSet& data, const QString& soubor) {
    TKurzorCekani kurzor;
    TBezpecnySoubor vystup(soubor);
    int zapsano = 0;
    TXLSWriter xls(vystup.Zarizeni());
    // The column limit is raised when the record set has more fields than the writer currently
    // allows. The next line still caps the columns at the format's own last one.
    if (data.FieldCount() > xls.ColumnLimit()) xls.SetColumnLimit(quint16(data.FieldCount() + 1));
    // kPosledniSloupec is an index counted from 0, hence the + 1 to get a number of columns.
    // Fields beyond it are left out of both the header and the card rows.
    const int poli = std::min(data.FieldCount(), TXLSWriter::kPosledniSloupec + 1);
    const int posledniRadek = std::min<int>(xls.RowLimit(), TXLSWriter::kPosledniRadek);
    {
        db::TProchazeni prochazeni(data);
        xls.WriteBOF();
        xls.WriteCodePage();
        xls.WriteDimensions();
        for (int i = 0; i < poli; ++i) xls.WriteLabelCell(0, quint16(i), data.FieldDef(i).name);
        // Row 0 holds the field names, so cards start at row 1 and the row number of the last card
        // equals the number of cards. With 16383 as the last row, 16,383 cards fit.
        int radek = 1;
        for (data.First(); !data.Eof() && radek <= posledniRadek; data.Next(), ++radek) {
            for (int i = 0; i < poli; ++i) xls.WriteFieldCell(quint16(radek), quint16(i), data, i);
            // Counts the cards really written; ExportDatabaze compares it with RecordCount to
            // notice a table that was cut short.
            ++zapsano;
        }
        xls.WriteEOF();
    }
    vystup.Dokoncit();
    return zapsano;
}

void ExportDoTextu(db::TRecordSet& data, bool sHlavickou, bool sKoncovymOddelovacem, const QString& soubor,
                   QChar oddelovac) {
    TKurzorCekani kurzor;
    TBezpecnySoubor vystup(soubor);
    // The closing separator is added to the header and the card lines alike, so they have the same
    // number of separators: "a;b;" instead of "a;b".
    const QString konec = sKoncovymOddelovacem ? QString(oddelovac) : QString();
    {
        db::TProchazeni prochazeni(data);
        QStringList pole;
        if (sHlavickou) {
            for (const db::TFieldDef& def : data.FieldDefs()) pole << PoleTextu(def.name, oddelovac);
            vystup.Radek(pole.join(oddelovac) + konec);
        }
        // The walk starts with First because the current card may be anywhere in the set.
        for (data.First(); !data.Eof(); data.Next()) {
            // The list is shared with the header line and with the previous card, so it has to be
            // emptied before the next one.
            pole.clear();
            for (int i = 0; i < data.FieldCount(); ++i) pole << PoleTextu(data.AsString(i), oddelovac);
            vystup.Radek(pole.join(oddelovac) + konec);
            ZpracovatZpravy();
        }
    }
    vystup.Dokoncit();
}

void ExportDoHTML(db::TRecordSet& data, bool sHlavickou, const QString& soubor) {
    TKurzorCekani kurzor;
    TBezpecnySoubor vystup(soubor);
    {
        db::TProchazeni prochazeni(data);
        // The program and its maker; an unnamed maker is left out.
        QString generator = QCoreApplication::applicationName();
        // The domain takes precedence over the organisation's name; if both are empty, the
        // generator is the program's name alone.
        QString autor = QCoreApplication::organizationDomain();
        if (autor.isEmpty()) autor = QCoreApplication::organizationName();
        if (!autor.isEmpty()) generator += QStringLiteral(", ") + autor;
        vystup.Radek(QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"));
        vystup.Radek(QStringLiteral("<html>"));
        vystup.Radek(QStringLiteral("<head>"));
        vystup.Radek(QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"));
        vystup.Radek(QStringLiteral("<meta name=\"GENERATOR\" content=\"") + HtmlText(generator) +
                     QStringLiteral("\">"));
        vystup.Radek(QStringLiteral("<title>Export databázové tabulky</title>"));
        vystup.Radek(QStringLiteral("</head>"));
        vystup.Radek(QStringLiteral("<body>"));
        vystup.Radek(QStringLiteral("<table>"));
        // The header row is there, empty, also without the header.
        vystup.Radek(QStringLiteral("  <tr>"));
        if (sHlavickou)
            for (const db::TFieldDef& def : data.FieldDefs())
                vystup.Radek(QStringLiteral("    <td>") + HtmlText(def.name) + QStringLiteral("</td>"));
        vystup.Radek(QStringLiteral("  </tr>"));
        for (data.First(); !data.Eof(); data.Next()) {
            vystup.Radek(QStringLiteral("  <tr>"));
            for (int i = 0; i < data.FieldCount(); ++i) {
                const QString text = data.AsString(i);
                // The &nbsp; is markup and must bypass HtmlText, which would turn its ampersand
                // into &amp; and show the code in the cell.
                vystup.Radek(text.isEmpty() ? QStringLiteral("    <td>&nbsp;</td>")
                                            : QStringLiteral("    <td>") + HtmlText(text) + QStringLiteral("</td>"));
            }
            vystup.Radek(QStringLiteral("  </tr>"));
            ZpracovatZpravy();
        }
        vystup.Radek(QStringLiteral("</table>"));
        vystup.Radek(QStringLiteral("</body>"));
        vystup.Radek(QStringLiteral("</html>"));
    }
    vystup.Dokoncit();
}

void ExportDoXML(db::TRecordSet& data, const QString& soubor) {
    TKurzorCekani kurzor;
    TBezpecnySoubor vystup(soubor);
    {
        db::TProchazeni prochazeni(data);
        const auto& defs = data.FieldDefs();
        // Attribute values in this form stand in apostrophes; XmlAtribut escapes the apostrophe
        // for that reason.
        vystup.Radek(QStringLiteral("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'"));
        vystup.Radek(QStringLiteral("\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'"));
        vystup.Radek(QStringLiteral("\txmlns:rs='urn:schemas-microsoft-com:rowset'"));
        // The z prefix points at the schema by its id, so the id of s:Schema below must stay
        // RowsetSchema.
        vystup.Radek(QStringLiteral("\txmlns:z='#RowsetSchema'>"));
        vystup.Radek(QStringLiteral("<s:Schema id='RowsetSchema'>"));
        vystup.Radek(QStringLiteral("\t<s:ElementType name='row' content='eltOnly' rs:updatable='true'>"));
        for (int i = 0; i < defs.size(); ++i) {
            const db::TFieldDef& def = defs[i];
            const QString jmeno = XmlJmeno(def.name);
            // The name goes in first and the number second. That works because XmlJmeno turns a %
            // into _x0025_, so the name cannot bring in a place marker that the second arg would
            // fill.
            QString atributy = QStringLiteral("name='%1' rs:number='%2'").arg(jmeno).arg(i + 1);
            // Written when XmlJmeno had to change the name, so that a reader can recover the real
            // field name.
            if (jmeno != def.name) atributy += QStringLiteral(" rs:name='%1'").arg(XmlAtribut(def.name));
            // The counterpart of the maybenull condition below: a field gets either
            // rs:nullable='true' or rs:maybenull='false', never both and never neither.
            if (!def.required && def.type != db::ftAutoInc) atributy += QStringLiteral(" rs:nullable='true'");
            if (def.type == db::ftAutoInc)
                atributy += QStringLiteral(" rs:keycolumn='true' rs:autoincrement='true'");
            else
                atributy += QStringLiteral(" rs:writeunknown='true'");
            // Both texts go into one arg call, which fills the markers in a single pass; a %2
            // inside a table name would not be replaced.
            atributy += QStringLiteral(" rs:basetable='%1' rs:basecolumn='%2'")
                            .arg(XmlAtribut(data.TableName()), XmlAtribut(def.name));
            vystup.Radek(QStringLiteral("\t\t<s:AttributeType ") + atributy + u'>');
            QString typ = XmlTypPole(def);
            if (def.required || def.type == db::ftAutoInc) typ += QStringLiteral(" rs:maybenull='false'");
            vystup.Radek(QStringLiteral("\t\t\t<s:datatype ") + typ + QStringLiteral("/>"));
            vystup.Radek(QStringLiteral("\t\t</s:AttributeType>"));
        }
        vystup.Radek(QStringLiteral("\t\t<s:extends type='rs:rowbase'/>"));
        vystup.Radek(QStringLiteral("\t</s:ElementType>"));
        vystup.Radek(QStringLiteral("</s:Schema>"));
        vystup.Radek(QStringLiteral("<rs:data>"));
        for (data.First(); !data.Eof(); data.Next()) {
            QString radek = QStringLiteral("\t<z:row");
            // An empty value has no attribute: that is how the form tells it from "".
            for (int i = 0; i < defs.size(); ++i) {
                const QVariant v = data.Value(i);
                if (v.isNull()) continue;
                // The attribute name must be made by XmlJmeno exactly as in the schema, or the
                // value would not match its column.
                radek += u' ' + XmlJmeno(defs[i].name) + QStringLiteral("='") + XmlHodnota(defs[i], v) + u'\'';
            }
            vystup.Radek(radek + QStringLiteral("/>"));
            ZpracovatZpravy();
        }
        vystup.Radek(QStringLiteral("</rs:data>"));
        vystup.Zapsat(QStringLiteral("</xml>") + kKonecRadku);
    }
    vystup.Dokoncit();
}

// An exception from a writer leaves this function, so neither the worksheet warning nor the offer
// to open the file follows a failed export.
void ExportDatabaze(db::TRecordSet& data) {
    if (!data.Active()) {
        Jadrko::ZpravaInfo(QStringLiteral("Není otevřený dataset..."));
        return;
    }
    Jadrko::TSouborovyDialog dialog;
    dialog.titulek = QStringLiteral("Exportovat data do souboru ...");
    dialog.soubor = QStringLiteral("DatabazeVidimka");
    dialog.filtr = FiltrExportu();
    dialog.indexFiltru = 1;
    const Jadrko::TVyberSouboru vyber = Jadrko::DialogUlozit(dialog);
    if (vyber.soubor.isEmpty()) return;
    // An index outside the table falls back to the worksheet, which keeps the extension lookup and
    // the switch below in range.
    const int polozka = vyber.indexFiltru >= 1 && vyber.indexFiltru <= kPocetPolozek ? vyber.indexFiltru : 1;
    // The extension is settled before the existence test, so the question concerns the file that
    // will really be written: "karty" with entry 2 is checked as "karty.csv".
    const QString soubor = OpravitPriponu(vyber.soubor, PriponaExportu(polozka));

    if (QFileInfo::exists(soubor) &&
        Jadrko::Dotaz(QStringLiteral("Varovaní"),
                      QStringLiteral("Soubor s tímto jménem na určené cestě už existuje. Opravdu ho chcete přepsat?"),
                      2) != Jadrko::idYes)
        return;

    // The numbers follow the order of kPolozky. After the range check above, default can only mean
    // entry 6, the XML form.
    switch (polozka) {
        case 1: {
            // The worksheet has room for 16,383 cards; the rest must not vanish unsaid.
            const int zapsano = ExportDoXLS(data, soubor);
            // %1 stands twice in the message and one arg fills both. For 20,000 cards it says that
            // the first 16383 of 20000 were written.
            if (zapsano < data.RecordCount())
                Jadrko::ZpravaVarovani(QString(), QStringLiteral("Tabulka MS Excel pojme nejvýše %1 záznamů: zapsáno "
                                                                 "bylo prvních %1 z %2.")
                                                      .arg(zapsano)
                                                      .arg(data.RecordCount()));
            break;
        }
        case 2:
            // The semicolon form has the field names and a closing separator; the | and tab forms
            // below have neither.
            ExportDoTextu(data, true, true, soubor, u';');
            break;
        case 3:
            ExportDoTextu(data, false, false, soubor, u'|');
            break;
        case 4:
            ExportDoTextu(data, false, false, soubor, u'\t');
            break;
        case 5:
            ExportDoHTML(data, true, soubor);
            break;
        default:
            ExportDoXML(data, soubor);
            break;
    }

    if (!QFileInfo::exists(soubor)) return;
    const bool excel = polozka == 1;
    const QString otazka = excel ? QStringLiteral("Export dat do tabulky MS Excel je ukončený. Chcete data zobrazit?")
                                 : QStringLiteral("Export dat je ukončený. Chcete data zobrazit?");
    if (Jadrko::Dotaz(QString(), otazka, 1) != Jadrko::idYes) return;
    // The text is chosen now and captured by value, because the callback may run after this
    // function has returned and its locals are gone.
    const QString zprava = excel ? QStringLiteral(
                                       "Selhalo zobrazení dat formátu MS Excel. Možná tento program "
                                       "nemáte v počítači nainstalovaný.")
                                 : QStringLiteral(
                                       "Selhalo zobrazení exportovaných dat. Možná nemáte v počítači "
                                       "nainstalovaný program, který je umí zobrazit.");
    // The desktop's verdict comes later; the window goes on meanwhile.
    Jadrko::OtevritVProstredi(soubor, [zprava] { Jadrko::ZpravaInfo(zprava); });
}

void ExportDatabaze(THlavni& hlavni) {
    ExportDatabaze(*hlavni.ADODataSet1);
}

}  // namespace vidimka
