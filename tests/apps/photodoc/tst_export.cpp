// Exports of the record table from a real SQLite file with awkward cards, each form
// read back by a reader that no one here wrote: the worksheet by xlrd, the text by
// Python's csv module, the HTML by its html.parser, the XML by xml.etree.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <filesystem>

#include "akce.h"
#include "apptest.h"
#include "databaze.h"
#include "db/recordset.h"
#include "db/spojeni.h"
#include "export1.h"
#include "hlavni_f.h"
#include "nativexlsexport.h"
#include "odpovidac.h"
#include "testsupport.h"

using namespace vidimka;
namespace fs = std::filesystem;

namespace {

// Each record set and query that the tests open themselves finds the database by this connection
// name. cleanup() closes the connection under the same name, so the next init() can open it again
// on a new file.
const QString kSpojeni = QStringLiteral("export");

// Prints what the reader made of the file as JSON.
const char* const kCtecka = R"PY(
import sys, json
mode, path = sys.argv[1], sys.argv[2]
if mode == 'xls':
    import xlrd
    book = xlrd.open_workbook(path)
    sheet = book.sheet_by_index(0)
    out = {'encoding': book.encoding,
           'rows': [[[c.ctype, c.value] for c in sheet.row(r)] for r in range(sheet.nrows)]}
elif mode == 'csv':
    import csv
    with open(path, newline='', encoding='utf-8') as f:
        out = {'rows': list(csv.reader(f, delimiter=sys.argv[3], strict=True))}
elif mode == 'html':
    from html.parser import HTMLParser
    class Table(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.rows, self.tags, self.cell = [], set(), None
        def handle_starttag(self, tag, attrs):
            self.tags.add(tag)
            if tag == 'tr': self.rows.append([])
            if tag == 'td': self.cell = ''
        def handle_endtag(self, tag):
            if tag == 'td':
                self.rows[-1].append(self.cell)
                self.cell = None
        def handle_data(self, data):
            if self.cell is not None: self.cell += data
    with open(path, newline='', encoding='utf-8') as f:
        t = Table()
        t.feed(f.read())
        t.close()
    out = {'rows': t.rows, 'tags': sorted(t.tags)}
elif mode == 'xml':
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    out = {'root': root.tag,
           'fields': [a.get('name') for a in root.iter('{uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882}AttributeType')],
           'rows': [dict(r.attrib) for r in root.iter('{#RowsetSchema}row')]}
print(json.dumps(out))
)PY";

// A file that cannot be opened yields a readable marker instead of an empty array, so a failed
// comparison shows the cause. It also lets zobrazeniDat() poll for a file that does not exist yet,
// since the marker simply differs from the expected text.
QByteArray Precist(const QString& cesta) {
    QFile f(cesta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(nelze přečíst)");
}

// WriteOnly truncates an existing file, and the destructor of f closes it, so the bytes are on
// disk when the caller goes on.
void Zapsat(const QString& cesta, const QByteArray& data) {
    QFile f(cesta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies its rows. init()
// and cleanup() run around each test and each of those rows, so no test sees the files, cards or
// cursor position left by another.
class TestExport : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::TempDir> dir_;
    // Reads through the kSpojeni connection, so it must be opened after the connection and
    // destroyed before it is closed.
    std::unique_ptr<db::TRecordSet> karty_;

    QString Cesta(const QString& nazev) const { return Q(dir_->path()) + u'/' + nazev; }

    // Binds the parameters in order to the question marks of the statement. The check macros
    // return only from this helper: a failed statement marks the test as failed, but the caller
    // still runs its next line.
    void Provest(const QString& sql, const QVariantList& parametry = {}) {
        // The name is needed here, because a query built without it would use Qt's default
        // connection and not the one opened in init().
        QSqlQuery q(QSqlDatabase::database(kSpojeni));
        QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
        for (const QVariant& p : parametry) q.addBindValue(p);
        QVERIFY2(q.exec(), qPrintable(sql + u' ' + q.lastError().text()));
    }

    // Takes exactly eleven values in the order of the column list, where an empty QVariant stores
    // NULL. Columns that are not listed, such as Obr2, keep their default, and xml() relies on
    // that one being empty.
    void VlozitKartu(const QVariantList& hodnoty) {
        Provest(QStringLiteral("INSERT INTO Hlavni (Id, Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, "
                               "Poznamka, Datum, Obr1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                hodnoty);
    }

    // Runs the Python reader on an exported file and returns its JSON. A failed run gives an
    // object whose only key is "chyba", holding the tool's output, so callers test for that key
    // first to get a useful message. The separator is passed on for the csv mode alone.
    QJsonObject Cist(const QString& druh, const QString& soubor, const QString& oddelovac = {}) {
        const fs::path skript = dir_->path() / "ctecka.py";
        // The script is written on the first call in each temporary directory and reused after
        // that. The range ends at strlen, which leaves the terminating zero out of the file.
        if (!fs::exists(skript)) testsupport::WriteFileBytes(skript, {kCtecka, kCtecka + strlen(kCtecka)});
        std::string prikaz = "/usr/bin/python3 " + testsupport::Quote(skript) + ' ' + druh.toStdString() + ' ' +
                             testsupport::Quote(soubor.toStdString());
        // Quoting matters here: a bare semicolon, pipe or tab would be taken by the shell as its
        // own syntax and never reach the reader.
        if (!oddelovac.isEmpty()) prikaz += ' ' + testsupport::Quote(oddelovac.toStdString());
        const auto r = testsupport::RunTool(prikaz);
        if (r.exitCode != 0) return {{"chyba", QString::fromStdString(r.output)}};
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
    }

    // The cards as their texts, as every text form shows them.
    QList<QStringList> Texty(db::TRecordSet& data) {
        // Row and field indexes start at 0 here, while RecNo() starts at 1: the card at RecNo 2 is
        // row 1.
        QList<QStringList> radky;
        for (int r = 0; r < data.RecordCount(); ++r) {
            QStringList radek;
            for (int i = 0; i < data.FieldCount(); ++i) radek << data.TextAt(r, i);
            radky << radek;
        }
        return radky;
    }

    // Names come in field order, so they line up with the columns from Texty() and can be put in
    // front as its header row.
    QStringList NazvyPoli(db::TRecordSet& data) {
        QStringList n;
        for (const auto& def : data.FieldDefs()) n << def.name;
        return n;
    }

    // Fits the csv and html results, whose cells are plain strings. The worksheet's cells are
    // pairs of type and value, and toString() on such a pair would give an empty text, so those
    // tests unpack the pairs themselves.
    static QList<QStringList> Radky(const QJsonValue& v) {
        QList<QStringList> radky;
        for (const QJsonValue& r : v.toArray()) {
            QStringList radek;
            for (const QJsonValue& c : r.toArray()) radek << c.toString();
            radky << radek;
        }
        return radky;
    }

    // Every writer puts the current card back and enables the controls again.
    void OveritKurzor(db::TRecordSet& data, int recNo) {
        QCOMPARE(data.RecNo(), recNo);
        QVERIFY(!data.ControlsDisabled());
    }

private slots:
    // The order matters: the database file, the connection, the table, the cards, and only then
    // the record set, which reads the cards when it opens.
    void init() {
        dir_ = std::make_unique<testsupport::TempDir>();
        const QString soubor = Cesta(QStringLiteral("Vidimka.db"));
        QVERIFY(VytvorDatabazi(soubor));
        const QSqlDatabase d = db::OtevritSqlite(soubor, kSpojeni);
        QVERIFY(ProvestPrikaz(d, QString::fromUtf8(kPrikazHlavni)));
        // The note gathers what each text form has to escape: a semicolon, a line break, double
        // quotes, an ampersand and markup.
        VlozitKartu({1, "Řehoř", "Žluťoučký", "800101/1234", "1980", "111", "muž", "Ekzém",
                     "první; řádek\r\ndruhý <b>& \"citát\"</b> <script>alert(1)</script>", "2011-11-10 00:00:00",
                     "foto1.jpg"});
        // This note holds both a pipe and a tab, the other two separators used by text(). The
        // diagnosis has letters outside code page 1250, and the date has a time other than
        // midnight, so a writer that drops the time is noticed.
        VlozitKartu({2, "Seán", "O'Brien", "755555/4444", "1975", "201", "muž", "Café crème à la carte", "a|b\tc",
                     "2012-03-04 14:05:06", QVariant()});
        // The number 70000 does not fit into 16 bits, whose largest value is 65535, so it needs
        // another kind of cell than 1 and 2. The NULLs cover an empty text and an empty date.
        VlozitKartu({70000, "Jana", "Nováková", "905101/0001", "1990", "211", "žena", QVariant(), QVariant(),
                     QVariant(), QVariant()});
        karty_ = std::make_unique<db::TRecordSet>();
        karty_->SetConnectionName(kSpojeni);
        karty_->SetTableName(QStringLiteral("Hlavni"));
        karty_->Open();
        // The middle one of three cards: a writer that left the cursor on the first or the last
        // card would fail OveritKurzor().
        karty_->SetRecNo(2);
    }
    void cleanup() {
        // The record set goes first because it uses the connection, then the connection because it
        // uses the database file, and the directory with that file last.
        karty_.reset();
        db::ZavritSpojeni(kSpojeni);
        dir_.reset();
    }

    void list() {
        const QString soubor = Cesta(QStringLiteral("karty.xls"));
        // The result counts cards without the header, so 3 here goes with the 4 sheet rows checked
        // below.
        QCOMPARE(ExportDoXLS(*karty_, soubor), 3);
        OveritKurzor(*karty_, 2);
        const QJsonObject o = Cist(QStringLiteral("xls"), soubor);
        QVERIFY2(!o.contains("chyba"), qPrintable(o["chyba"].toString()));
        QCOMPARE(o["encoding"].toString(), QStringLiteral("cp1250"));
        const QJsonArray radky = o["rows"].toArray();
        QCOMPARE(radky.size(), 4);

        // With the names put in front, index r means the same row here and in the sheet: 0 is the
        // header and 2 is the second card, whose column 7 is the diagnosis.
        QList<QStringList> ocekavane = Texty(*karty_);
        ocekavane.prepend(NazvyPoli(*karty_));
        // Code page 1250 has no "è" and "à": their base letters stand in.
        ocekavane[2][7] = QStringLiteral("Café creme a la carte");
        const QList<double> id = {1, 2, 70000};
        for (int r = 0; r < radky.size(); ++r) {
            const QJsonArray bunky = radky[r].toArray();
            // All 16 columns must be present even where a card is empty: the third card's NULLs
            // are expected as text cells with an empty value, not as missing cells.
            QCOMPARE(bunky.size(), 16);
            for (int i = 0; i < 16; ++i) {
                const QJsonArray b = bunky[i].toArray();
                // Only Id becomes a number. Columns such as RokNaroz hold digits too, but "1980"
                // has to stay a text cell.
                if (r > 0 && i == 0) {
                    QCOMPARE(b[0].toInt(), 2);  // a number cell
                    QCOMPARE(b[1].toDouble(), id[r - 1]);
                } else {
                    QCOMPARE(b[0].toInt(), 1);  // a text cell
                    QCOMPARE(b[1].toString(), ocekavane[r][i]);
                }
            }
        }
    }

    void prazdnyList() {
        // The record set is closed and opened again around the new clause. No card has a negative
        // Id, so the result has fields but no rows.
        karty_->Close();
        karty_->SetClauses(QStringLiteral("WHERE Id < 0"));
        karty_->Open();
        const QString soubor = Cesta(QStringLiteral("prazdny.xls"));
        QCOMPARE(DataSetToXLS(*karty_, soubor), 0);
        const QByteArray b = Precist(soubor);
        // fromHex() skips the spaces, and the numbers are little-endian: e204 is 0x04E2, which is
        // 1250. The LABEL's length 0a00 is 10 bytes: 2 for the row, 2 for the column, 3 for
        // attributes, 1 for the text length and 2 for "Id".
        const QByteArray zacatek = QByteArray::fromHex(
            "0908 0600 0000 1000 0000"              // BOF: a worksheet
            "4200 0200 e204"                        // CODEPAGE 1250
            "0000 0800 0000 ffff 0000 6400"         // DIMENSIONS: rows 0 to 65535, columns 0 to 100
            "0400 0a00 0000 0000 000000 02 4964");  // LABEL "Id" at row 0, column 0
        QCOMPARE(b.left(zacatek.size()).toHex(), zacatek.toHex());
        // The closing EOF record: type 0x000A with a length of 0. It must be there even when no
        // card follows the header.
        QCOMPARE(b.right(4).toHex(), QByteArray("0a000000"));
        const QJsonObject o = Cist(QStringLiteral("xls"), soubor);
        // The header row is written without any card, with all its 16 names.
        QCOMPARE(o["rows"].toArray().size(), 1);
        QCOMPARE(o["rows"].toArray()[0].toArray().size(), 16);
    }

    // Every kind of field, numbers outside the INTEGER record and a text too long
    // for a LABEL.
    void druhyPoliListu() {
        Provest(
            QStringLiteral("CREATE TABLE Ostatni (Id INTEGER PRIMARY KEY, Text TEXT, Cislo INT, Realne REAL, "
                           "Data BLOB)"));
        // The LABEL holds its text length in one byte, so at most 255 characters fit. The last 45
        // of these 300 are expected to be cut off.
        const QString dlouhy = QString(300, QChar(u'ž'));
        // The Cislo values surround the range of an unsigned 16-bit number: -5 lies below it,
        // 65535 is its upper end, and 65536 and 1099511627776 lie above it.
        Provest(QStringLiteral("INSERT INTO Ostatni VALUES (1, ?, -5, 3.25, x'00')"), {dlouhy});
        Provest(QStringLiteral("INSERT INTO Ostatni VALUES (2, '', 65535, NULL, NULL)"));
        Provest(QStringLiteral("INSERT INTO Ostatni VALUES (3, NULL, 65536, -0.5, NULL)"));
        Provest(QStringLiteral("INSERT INTO Ostatni VALUES (4, 'x', 1099511627776, 1e300, NULL)"));
        // A local record set on the shared connection. It is destroyed when this function returns,
        // which is before cleanup() closes the connection.
        db::TRecordSet data;
        data.SetConnectionName(kSpojeni);
        data.SetTableName(QStringLiteral("Ostatni"));
        data.Open();
        const QString soubor = Cesta(QStringLiteral("ostatni.xls"));
        QCOMPARE(DataSetToXLS(data, soubor), 4);
        const QJsonObject o = Cist(QStringLiteral("xls"), soubor);
        QVERIFY2(!o.contains("chyba"), qPrintable(o["chyba"].toString()));
        const QJsonArray r = o["rows"].toArray();
        QCOMPARE(r.size(), 5);
        // Gives the pair of cell type and value. Row 0 is the header, so the card with Id 1 is row
        // 1.
        auto bunka = [&](int radek, int sloupec) { return r[radek].toArray()[sloupec].toArray(); };
        QCOMPARE(bunka(1, 1)[1].toString(), QString(255, QChar(u'ž')));
        // An empty string and a NULL look the same in the worksheet: both read back as an empty
        // text.
        QCOMPARE(bunka(2, 1)[1].toString(), QString());
        QCOMPARE(bunka(3, 1)[1].toString(), QString());
        const double cisla[] = {-5, 65535, 65536, 1099511627776.0};
        for (int i = 0; i < 4; ++i) {
            // Type 2 is a number cell for all four values, so those outside the 16-bit range must
            // still be numbers and not fall back to text.
            QCOMPARE(bunka(i + 1, 2)[0].toInt(), 2);
            QCOMPARE(bunka(i + 1, 2)[1].toDouble(), cisla[i]);
        }
        QCOMPARE(bunka(1, 3)[1].toDouble(), 3.25);
        QCOMPARE(bunka(2, 3)[0].toInt(), 1);  // an empty number is an empty text
        QCOMPARE(bunka(3, 3)[1].toDouble(), -0.5);
        QCOMPARE(bunka(4, 3)[1].toDouble(), 1e300);
        QCOMPARE(bunka(1, 4)[1].toString(), QString());  // a kind the worksheet has no cell for
    }

    void kodovaStranka() {
        const QString ceske = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy. ŘŠČŽÝÁÍÉŮÚĎŤŇĚ €„“‚‘–—…");
        const fs::path vstup = dir_->path() / "ceske.txt";
        const QByteArray utf8 = ceske.toUtf8();
        testsupport::WriteFileBytes(vstup, {utf8.begin(), utf8.end()});
        // Python's own cp1250 codec supplies the expected bytes. They travel as hex digits,
        // because raw bytes of that code page would not survive as text on the standard output.
        const auto r = testsupport::RunTool(
            "/usr/bin/python3 -c \"import sys; sys.stdout.write(open(sys.argv[1], "
            "encoding='utf-8').read().encode('cp1250').hex())\" " +
            testsupport::Quote(vstup));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(NaKodovouStranku1250(ceske).toHex(), QByteArray::fromStdString(r.output));
        // Letters missing from the code page lose their accent, while "ő" has its own byte there,
        // F5, and must keep it.
        QCOMPARE(NaKodovouStranku1250(QStringLiteral("à è ñ ő")), QByteArray("a e n \xf5"));
        // The emoji takes two UTF-16 units but must give a single question mark, so the conversion
        // has to go by code points. A combining accent standing alone also becomes a question
        // mark.
        QCOMPARE(NaKodovouStranku1250(QStringLiteral("中 😀 \u0301 x")), QByteArray("? ? ? x"));
    }

    void selhanyZapisListu() {
        // A buffer opened only for reading refuses each write, which stands in for a full disk.
        // The writer has to throw instead of going on with an incomplete file.
        QBuffer jenCteni;
        QVERIFY(jenCteni.open(QIODevice::ReadOnly));
        TXLSWriter xls(jenCteni);
        QVERIFY_THROWS_EXCEPTION(app::EChyba, xls.WriteBOF());
    }

    void text_data() {
        QTest::addColumn<QString>("oddelovac");
        QTest::addColumn<bool>("hlavicka");
        // Each of the three separators occurs inside one of the notes: the semicolon in the first
        // card's, the pipe and the tab in the second's. Every row therefore also checks that such
        // a field is quoted.
        QTest::newRow("středník, s hlavičkou") << QStringLiteral(";") << true;
        QTest::newRow("roura") << QStringLiteral("|") << false;
        QTest::newRow("tabulátor") << QStringLiteral("\t") << false;
    }
    void text() {
        QFETCH(QString, oddelovac);
        QFETCH(bool, hlavicka);
        const QString soubor = Cesta(QStringLiteral("karty.csv"));
        // One flag drives both options, so the first row tests the header together with the
        // trailing separator, and the other rows test neither.
        ExportDoTextu(*karty_, hlavicka, hlavicka, soubor, oddelovac[0]);
        OveritKurzor(*karty_, 2);
        const QByteArray b = Precist(soubor);
        // The last line must be ended too. The reader would accept a file without that line end,
        // so the raw bytes are checked.
        QVERIFY(b.endsWith("\r\n"));
        const QJsonObject o = Cist(QStringLiteral("csv"), soubor, oddelovac);
        QVERIFY2(!o.contains("chyba"), qPrintable(o["chyba"].toString()));
        QList<QStringList> ocekavane = Texty(*karty_);
        if (hlavicka) ocekavane.prepend(NazvyPoli(*karty_));
        // The trailing separator ends every line with one more, empty, field.
        if (hlavicka)
            for (QStringList& r : ocekavane) r << QString();
        // The comparison includes the line break inside the first note, so quoting must keep it
        // within one field instead of starting a new row.
        QCOMPARE(Radky(o["rows"]), ocekavane);
    }

    void html() {
        const QString soubor = Cesta(QStringLiteral("karty.html"));
        ExportDoHTML(*karty_, true, soubor);
        OveritKurzor(*karty_, 2);
        const QJsonObject o = Cist(QStringLiteral("html"), soubor);
        QVERIFY2(!o.contains("chyba"), qPrintable(o["chyba"].toString()));
        // The note's markup is text: no element but the table's own.
        QCOMPARE(o["tags"].toVariant().toStringList(),
                 QStringList({"body", "head", "html", "meta", "table", "td", "title", "tr"}));
        QList<QStringList> ocekavane = Texty(*karty_);
        // An empty cell is written as a non-breaking space, so the expected texts are changed to
        // match before the comparison.
        for (QStringList& r : ocekavane)
            for (QString& t : r)
                if (t.isEmpty()) t = QStringLiteral("\u00a0");
        ocekavane.prepend(NazvyPoli(*karty_));
        QCOMPARE(Radky(o["rows"]), ocekavane);
        // The parser turns the entity and a literal U+00A0 into the same character, so only the
        // raw bytes show that the entity was written.
        QVERIFY(Precist(soubor).contains("    <td>&nbsp;</td>\r\n"));

        // The second export replaces the first one in the same file. Without names there are still
        // 4 rows: the empty header row and three cards.
        ExportDoHTML(*karty_, false, soubor);
        const QJsonObject bez = Cist(QStringLiteral("html"), soubor);
        QCOMPARE(bez["rows"].toArray().size(), 4);
        QCOMPARE(bez["rows"].toArray()[0].toArray().size(), 0);  // the header row stays, empty
    }

    void xml() {
        const QString soubor = Cesta(QStringLiteral("karty.xml"));
        ExportDoXML(*karty_, soubor);
        OveritKurzor(*karty_, 2);
        const QJsonObject o = Cist(QStringLiteral("xml"), soubor);
        QVERIFY2(!o.contains("chyba"), qPrintable(o["chyba"].toString()));
        QCOMPARE(o["root"].toString(), QStringLiteral("xml"));
        // The names are read from the schema part of the document, separately from the rows, and
        // must list every field, including those left out of some rows as empty.
        QCOMPARE(o["fields"].toVariant().toStringList(), NazvyPoli(*karty_));
        const QJsonArray radky = o["rows"].toArray();
        QCOMPARE(radky.size(), 3);
        const QJsonObject prvni = radky[0].toObject();
        QCOMPARE(prvni["Id"].toString(), QStringLiteral("1"));
        QCOMPARE(prvni["Jmeno"].toString(), QStringLiteral("Řehoř"));
        // An XML parser turns a raw line break or tab in an attribute into a space. The note reads
        // back unchanged only if these are written as character references, and the tab in the
        // second card's note below depends on the same.
        QCOMPARE(prvni["Poznamka"].toString(), karty_->TextAt(0, 8));
        // The date is stored with a space before the time and is expected with a "T" there.
        QCOMPARE(prvni["Datum"].toString(), QStringLiteral("2011-11-10T00:00:00"));
        QVERIFY(!prvni.contains("Obr2"));  // an empty value has no attribute
        QCOMPARE(radky[1].toObject()["Prijmeni"].toString(), QStringLiteral("O'Brien"));
        QCOMPARE(radky[1].toObject()["Poznamka"].toString(), QStringLiteral("a|b\tc"));
        QCOMPARE(radky[1].toObject()["Datum"].toString(), QStringLiteral("2012-03-04T14:05:06"));
        const QJsonObject posledni = radky[2].toObject();
        QCOMPARE(posledni["Id"].toString(), QStringLiteral("70000"));
        QVERIFY(!posledni.contains("Datum"));
        QVERIFY(!posledni.contains("Poznamka"));
    }

    void opravaPripony_data() {
        QTest::addColumn<QString>("soubor");
        QTest::addColumn<QString>("pripona");
        QTest::addColumn<QString>("vysledek");
        QTest::newRow("bez přípony") << "/d/data"
                                     << ".txt"
                                     << "/d/data.txt";
        QTest::newRow("jiná") << "/d/data.doc"
                              << ".csv"
                              << "/d/data.csv";
        // The comparison ignores case, and a matching extension keeps its spelling instead of
        // being rewritten in small letters.
        QTest::newRow("velkými písmeny") << "/d/DATA.CSV"
                                         << ".csv"
                                         << "/d/DATA.CSV";
        // Only the part after the last dot counts as the extension, so ".tar" stays.
        QTest::newRow("dvě tečky") << "/d/a.tar.gz"
                                   << ".xls"
                                   << "/d/a.tar.xls";
        // A dot in a folder name does not begin an extension. Searching the whole path for the
        // last dot would cut it to "/d" and lose the file name.
        QTest::newRow("tečka v adresáři") << "/d.x/data"
                                          << ".html"
                                          << "/d.x/data.html";
        QTest::newRow("tečka na konci") << "/d/data."
                                        << ".xml"
                                        << "/d/data.xml";
    }
    void opravaPripony() {
        QFETCH(QString, soubor);
        QFETCH(QString, pripona);
        QFETCH(QString, vysledek);
        QCOMPARE(OpravitPriponu(soubor, pripona), vysledek);
    }

    // Yes to showing the data hands the file to the desktop's opener, whose verdict
    // is awaited without holding the window: an opener that ends with 3 (no program
    // for the file, as xdg-open says) leads to the message.
    void zobrazeniDat_data() {
        // The item is the number of the chosen filter counted from 1, so 1 is the worksheet and 4
        // the text file. The code is what the opener exits with, and an empty message means that
        // none may appear.
        QTest::addColumn<int>("polozka");
        QTest::addColumn<int>("kod");
        QTest::addColumn<QString>("zprava");
        QTest::newRow("worksheet, opened") << 1 << 0 << QString();
        QTest::newRow("worksheet, no program") << 1 << 3
                                               << "Selhalo zobrazení dat formátu MS Excel. Možná tento program nemáte "
                                                  "v počítači nainstalovaný.";
        QTest::newRow("text, no program") << 4 << 3
                                          << "Selhalo zobrazení exportovaných dat. Možná nemáte v počítači "
                                             "nainstalovaný program, který je umí zobrazit.";
    }
    void zobrazeniDat() {
        QFETCH(int, polozka);
        QFETCH(int, kod);
        QFETCH(QString, zprava);
        const fs::path bin = dir_->path() / "bin";
        fs::create_directories(bin);
        fs::remove(bin / "otevreno");
        const std::string skript =
            "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$(dirname \"$0\")/otevreno\"\nexit " + std::to_string(kod) + "\n";
        testsupport::WriteFileBytes(bin / "xdg-open", std::vector<uint8_t>(skript.begin(), skript.end()));
        // Without the execute bit the script would not be run as a program.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const QByteArray cesta = qgetenv("PATH");
        // The folder goes in front of the old PATH, so this xdg-open is found before an installed
        // one, while the tools the script calls are still found.
        qputenv("PATH", QFile::encodeName(Q(bin)) + ":" + cesta);
        Jadrko::TZaznamovyOdpovidac odpovidac;
        const QString soubor = Cesta(polozka == 1 ? QStringLiteral("data.xls") : QStringLiteral("data.txt"));
        // The answers are queued before the action runs: first the file dialog's path and filter,
        // then the button for the question whether to show the data.
        odpovidac.ZaraditSoubor(soubor, polozka);
        odpovidac.ZaraditTlacitko(Jadrko::idYes);
        ExportDatabaze(*karty_);
        // The action has returned; the opener's answer comes later.
        QCOMPARE(odpovidac.Zaznamy().size(), 2);
        // The opener's shell makes the file before it writes the name into it.
        QTRY_COMPARE(Precist(Q(bin / "otevreno")), QFile::encodeName(soubor) + "\n");
        if (zprava.isEmpty()) {
            // That nothing comes cannot be polled for. The wait keeps the event loop running for
            // 300 ms, so a wrong message has time to show up before the count is checked again.
            QTest::qWait(300);
            QCOMPARE(odpovidac.Zaznamy().size(), 2);
        } else {
            // The polling macro runs the event loop while it waits, and that is how the opener's
            // exit can lead to the third record.
            QTRY_COMPARE(odpovidac.Zaznamy().size(), 3);
            QCOMPARE(odpovidac.Zaznamy()[2].druh, Jadrko::TDruh::Info);
            QCOMPARE(odpovidac.Zaznamy()[2].text, zprava);
        }
        qputenv("PATH", cesta);
    }

    // The action: the dialog, the extension fix, the question before overwriting and
    // the offer to open the result.
    void akce() {
        Jadrko::TZaznamovyOdpovidac odpovidac;
        // The name has no extension, so the export must add the one of filter 4 and write
        // "vystup.txt". The checks below make sure that no bare "vystup" appears.
        odpovidac.ZaraditSoubor(Cesta(QStringLiteral("vystup")), 4);
        odpovidac.ZaraditTlacitko(Jadrko::idNo);  // do not open it
        ExportDatabaze(*karty_);
        // Nothing may be left in the queue: a remaining answer would mean that an expected
        // question was not asked.
        QCOMPARE(odpovidac.ZbyvaOdpovedi(), 0);
        const auto& z = odpovidac.Zaznamy();
        QCOMPARE(z.size(), 2);
        QCOMPARE(z[0].druh, Jadrko::TDruh::Ulozit);
        QCOMPARE(z[0].titulek, QStringLiteral("Exportovat data do souboru ..."));
        QCOMPARE(z[0].hodnota, QStringLiteral("DatabazeVidimka"));
        QCOMPARE(z[0].indexFiltru, 1);
        QCOMPARE(z[0].filtr, QStringLiteral("Tabulka MS Excel (*.xls)|*.xls|"
                                            "Databáze CSV (oddelovač středník) (*.csv)|*.csv|"
                                            "Databáze CSV (oddelovač \"roura\") (*.csv)|*.csv|"
                                            "Textový soubor (*.txt)|*.txt|"
                                            "Dokument HTML (tabulka) (*.html)|*.html|"
                                            "Dokument XML (*.xml)|*.xml"));
        QCOMPARE(z[1].druh, Jadrko::TDruh::Dotaz);
        QCOMPARE(z[1].typ, 1);
        QCOMPARE(z[1].text, QStringLiteral("Export dat je ukončený. Chcete data zobrazit?"));
        QVERIFY(!QFile::exists(Cesta(QStringLiteral("vystup"))));
        // The file starts directly with the first card, so this filter writes no header line, and
        // it separates the fields with tabs.
        QVERIFY(Precist(Cesta(QStringLiteral("vystup.txt"))).startsWith("1\tŘehoř\t"));
        OveritKurzor(*karty_, 2);

        // An existing file: No keeps it, Yes replaces it.
        const QString stary = Cesta(QStringLiteral("Data.XLS"));
        Zapsat(stary, "starý obsah");
        odpovidac.Vycistit();
        odpovidac.ZaraditSoubor(stary, 1);
        odpovidac.ZaraditTlacitko(Jadrko::idNo);
        ExportDatabaze(*karty_);
        // Only the dialog and the warning are recorded. After a No nothing was exported, so there
        // is no offer to show the data.
        QCOMPARE(odpovidac.Zaznamy().size(), 2);
        QCOMPARE(odpovidac.Zaznamy()[1].titulek, QStringLiteral("Varovaní"));
        QCOMPARE(odpovidac.Zaznamy()[1].typ, 2);
        QCOMPARE(odpovidac.Zaznamy()[1].text,
                 QStringLiteral("Soubor s tímto jménem na určené cestě už existuje. Opravdu ho chcete přepsat?"));
        QCOMPARE(Precist(stary), QByteArray("starý obsah"));

        // An older file's execute bits do not make the table a program.
        QVERIFY(QFile::setPermissions(stary, QFile::permissions(stary) | QFileDevice::ExeOwner));
        odpovidac.Vycistit();
        odpovidac.ZaraditSoubor(stary, 1);
        // Two buttons this time: Yes to overwriting, then No to showing the result.
        odpovidac.ZaraditTlacitko(Jadrko::idYes);
        odpovidac.ZaraditTlacitko(Jadrko::idNo);
        ExportDatabaze(*karty_);
        QCOMPARE(odpovidac.Zaznamy().size(), 3);
        QCOMPARE(odpovidac.Zaznamy()[2].text,
                 QStringLiteral("Export dat do tabulky MS Excel je ukončený. Chcete data zobrazit?"));
        // These are the first bytes of the worksheet's BOF record, so the old content is gone.
        QVERIFY(Precist(stary).startsWith(QByteArray::fromHex("09080600")));
        QVERIFY(!QFileInfo(stary).isExecutable());
        // No temporary file is left behind.
        QCOMPARE(QDir(Q(dir_->path())).entryList(QDir::Files, QDir::Name),
                 QStringList({"Data.XLS", "Vidimka.db", "vystup.txt"}));

        // Cancelled: nothing is written.
        odpovidac.Vycistit();
        odpovidac.ZaraditZruseni();
        ExportDatabaze(*karty_);
        QCOMPARE(odpovidac.Zaznamy().size(), 1);

        // With the record set closed, the message must be the only record: no dialog is shown and
        // no answer is queued.
        karty_->Close();
        odpovidac.Vycistit();
        ExportDatabaze(*karty_);
        QCOMPARE(odpovidac.Texty(), QStringList{QStringLiteral("Není otevřený dataset...")});
    }

    void chybaZapisu() {
        // A folder of that name: the export fails with its reason and the folder stays.
        const QString slozka = Cesta(QStringLiteral("slozka.csv"));
        // The folder inside makes "slozka.csv" non-empty, so it cannot be removed as an empty
        // directory, and its survival can be checked afterwards.
        QVERIFY(QDir().mkpath(slozka + QStringLiteral("/uvnitr")));
        // The exception is caught by hand because its text is checked as well: it has to name the
        // path that failed.
        try {
            ExportDoTextu(*karty_, true, true, slozka, u';');
            QFAIL("no error");
        } catch (const app::EChyba& e) {
            QVERIFY2(e.Zprava().contains(slozka), qPrintable(e.Zprava()));
        }
        QVERIFY(QFileInfo(slozka + QStringLiteral("/uvnitr")).isDir());
        // The cursor and the controls must be restored on the way out through an exception too,
        // not only after a successful export.
        OveritKurzor(*karty_, 2);
        // A missing parent folder is an error, and the export must not create it.
        QVERIFY_THROWS_EXCEPTION(app::EChyba, ExportDoHTML(*karty_, true, Cesta(QStringLiteral("neni/karty.html"))));
        QVERIFY(!QFile::exists(Cesta(QStringLiteral("neni"))));
    }

    // The main window's action exports the cards its query shows, filter and sort
    // included, and leaves its current card where it was.
    void akceHlavnihoOkna() {
        Jadrko::TZaznamovyOdpovidac odpovidac;
        THlavni h(TNastaveni{Cesta(QStringLiteral("data")), Cesta(QStringLiteral("program"))});
        QVERIFY(h.FormCreate());
        // The window has a connection of its own, so these cards go in through that one and not
        // through kSpojeni. FormCreate() has to succeed first, because the table is used right
        // after it.
        QSqlQuery q(QSqlDatabase::database(h.NazevSpojeni));
        for (const char* karta : {"Zeman|111", "Adam|111", "Novák|201", "Beneš|111"}) {
            const QStringList k = QString::fromUtf8(karta).split(u'|');
            q.prepare(
                QStringLiteral("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi) "
                               "VALUES ('Jan', ?, '7103150011', '1971', ?, 'muž')"));
            q.addBindValue(k[0]);
            q.addBindValue(k[1]);
            QVERIFY(q.exec());
        }
        // Three of the four cards have 111, and sorted by surname they are Adam, Beneš and Zeman.
        // The value for the question mark comes from ParametryWhere, and OtevritDotaz() must run
        // after all three settings to use them.
        h.KlauzuleWhere = QStringLiteral(" WHERE ZdrPoj = ?");
        h.ParametryWhere = {QStringLiteral("111")};
        h.KlauzuleOrderBy = QStringLiteral("ORDER BY Prijmeni");
        h.OtevritDotaz();
        h.ADODataSet1->SetRecNo(2);
        QVERIFY(h.Akce_ExportDatabaze->isEnabled());

        odpovidac.ZaraditSoubor(Cesta(QStringLiteral("okno")), 3);
        odpovidac.ZaraditTlacitko(Jadrko::idNo);
        h.Akce_ExportDatabaze->trigger();
        QCOMPARE(odpovidac.ZbyvaOdpovedi(), 0);
        QCOMPARE(h.ADODataSet1->RecNo(), 2);
        // The grid counts rows from 0, so record 2 is row 1.
        QCOMPARE(h.DBGrid1->currentIndex().row(), 1);
        const QJsonObject o = Cist(QStringLiteral("csv"), Cesta(QStringLiteral("okno.csv")), QStringLiteral("|"));
        QStringList prijmeni;
        // Column 2 is the surname. value() gives an empty text for a row that is too short, so a
        // damaged file fails the comparison below instead of stopping the test run on an index
        // error. A header line would show up there as a fourth entry.
        for (const QStringList& r : Radky(o["rows"])) prijmeni << r.value(2);
        QCOMPARE(prijmeni, QStringList({"Adam", "Beneš", "Zeman"}));
    }

    // More cards than the worksheet's rows: the first 16,383 are written, the file
    // stays readable and the user is told of the rest.
    void mnohoKaret() {
        Provest(QStringLiteral("CREATE TABLE Cisla (Id INTEGER PRIMARY KEY)"));
        // The recursion stops once x reaches 16385, which gives Ids from 1 to 16385 without gaps,
        // two more than the worksheet takes.
        Provest(
            QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 16385) "
                           "INSERT INTO Cisla SELECT x FROM c"));
        db::TRecordSet data;
        data.SetConnectionName(kSpojeni);
        data.SetTableName(QStringLiteral("Cisla"));
        data.Open();
        const QString soubor = Cesta(QStringLiteral("cisla.xls"));
        Jadrko::TZaznamovyOdpovidac odpovidac;
        odpovidac.ZaraditSoubor(soubor, 1);
        ExportDatabaze(data);
        // The three records are the file dialog, the warning about the cards left out, and the
        // offer to show the data, so the shortened export still counts as finished.
        QCOMPARE(odpovidac.Zaznamy().size(), 3);
        QCOMPARE(odpovidac.Zaznamy()[1].druh, Jadrko::TDruh::Varovani);
        QCOMPARE(odpovidac.Zaznamy()[1].text,
                 QStringLiteral("Tabulka MS Excel pojme nejvýše 16383 záznamů: zapsáno bylo prvních 16383 z 16385."));
        const QJsonObject o = Cist(QStringLiteral("xls"), soubor);
        const QJsonArray radky = o["rows"].toArray();
        // The header takes one of the 16384 rows, which leaves 16383 for cards. As the Ids start
        // at 1 without gaps, the card in row 16383 must have Id 16383.
        QCOMPARE(radky.size(), 16384);
        QCOMPARE(radky[16383].toArray()[0].toArray()[1].toDouble(), 16383.0);
    }
};

// The class with Q_OBJECT is declared in a source file and not in a header, so its moc output has
// to be included here, after the class.
APP_TEST_MAIN(TestExport)
#include "tst_export.moc"
