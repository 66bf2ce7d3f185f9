/*
 * Writes spreadsheet cells as a stream of binary records to a QIODevice. The cell methods of
 * TXLSWriter build a record's data in memory, WriteRecord puts the type and length in front, and
 * ZapsatVse writes the block or throws. Texts are first turned into code page 1250, the one
 * WriteCodePage announces. Records go out at once in the order of the calls, so the caller has to
 * start with WriteBOF and finish with WriteEOF.
 */
#include "nativexlsexport.h"

#include <QFileDevice>
#include <QIODevice>
#include <QtEndian>
#include <cstring>

#include "akce.h"
#include "db/recordset.h"
#include "jadrko.h"

namespace vidimka {

namespace {

// Code page 1250, bytes 0x80 to 0xFF; 0 where the code page has no character.
constexpr char16_t kCp1250[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  //
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  //
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  //
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  //
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  //
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  //
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  //
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  //
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  //
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  //
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  //
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  //
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  //
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  //
};

// Characters below 0x80 stand for themselves; others are looked up, and their place plus 0x80 is
// the byte. 0x20AC at place 0 gives 0x80. The result is -1 when the code page lacks the character.
int Bajt1250(char32_t znak) {
    if (znak < 0x80) return int(znak);
    for (int i = 0; i < 128; ++i)
        if (kCp1250[i] != 0 && kCp1250[i] == znak) return 0x80 + i;
    return -1;
}

QByteArray Cislo16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

}  // namespace

void ZapsatVse(QIODevice& zarizeni, const QByteArray& data) {
    if (data.isEmpty()) return;
    // A partial write counts as a failure just like an error, so a return without an exception
    // means the device accepted the whole block.
    if (zarizeni.write(data) == data.size()) return;
    const auto* soubor = qobject_cast<QFileDevice*>(&zarizeni);
    const QString nazev = soubor ? soubor->fileName() : QString();
    // Only a file device has a name to report; for other devices the name stays empty and the
    // reason comes from the error string alone.
    QString pricina = soubor ? Jadrko::PricinaSouboru(*soubor) : Jadrko::PricinaZTextu(zarizeni.errorString());
    if (pricina.isEmpty()) pricina = QStringLiteral("Do souboru nelze zapisovat.");
    throw app::EChyba(QStringLiteral("Zápis do souboru \"%1\" selhal: %2").arg(nazev, pricina), zarizeni.errorString());
}

QByteArray NaKodovouStranku1250(const QString& text) {
    QByteArray vysledek;
    vysledek.reserve(text.size());
    // Walking whole code points makes a character outside the basic plane one "?", not two.
    for (char32_t znak : text.toUcs4()) {
        int b = Bajt1250(znak);
        if (b < 0) {
            // What a best-fit conversion does: a letter with a mark the code page
            // lacks keeps its base letter when that one is there.
            const QString rozlozeny = QString::fromUcs4(&znak, 1).normalized(QString::NormalizationForm_D);
            // U+00F1 is not in the table; it decomposes into n and a tilde, so it is written as
            // "n". A character without a decomposition, such as a Greek alpha, becomes "?".
            const int zaklad = rozlozeny.isEmpty() ? -1 : Bajt1250(rozlozeny.at(0).unicode());
            // The base of a decomposition is never a control character or a mark.
            b = zaklad >= 0x20 && rozlozeny.size() > 1 ? zaklad : '?';
        }
        vysledek.append(char(b));
    }
    return vysledek;
}

TXLSWriter::TXLSWriter(QIODevice& vystup) : vystup_(vystup) {}

QByteArray TXLSWriter::CellAttributes(quint16 flags) {
    QByteArray b(3, '\0');
    b[0] = char(flags & 0xFF);
    b[1] = char(flags >> 8);
    return b;
}

void TXLSWriter::WriteWord(quint16 value) {
    ZapsatVse(vystup_, Cislo16(value));
}

// The length field has 16 bits, so data must stay below 65536 bytes. An integer cell has 2 + 2 + 3
// + 2 = 9 bytes of data and makes a record of 13 bytes.
void TXLSWriter::WriteRecord(quint16 type, const QByteArray& data) {
    QByteArray zaznam = Cislo16(type) + Cislo16(quint16(data.size()));
    zaznam += data;
    ZapsatVse(vystup_, zaznam);
}

QByteArray TXLSWriter::CellHeader(quint16 row, quint16 col) const {
    return Cislo16(row) + Cislo16(col) + CellAttributes(0);
}

void TXLSWriter::WriteBOF() {
    WriteRecord(kBOF, Cislo16(0) + Cislo16(0x0010) + Cislo16(0));
}

void TXLSWriter::WriteCodePage() {
    WriteRecord(kCodePage, Cislo16(1250));
}

// The limits are written as they stand at this call, so they have to be set beforehand.
void TXLSWriter::WriteDimensions() {
    WriteRecord(kDimensions, Cislo16(0) + Cislo16(rowLimit_) + Cislo16(0) + Cislo16(columnLimit_));
}

void TXLSWriter::WriteLabelCell(quint16 row, quint16 col, const QString& text) {
    // One byte holds the length; code page 1250 has one byte a character, so the
    // cut never splits a character.
    const QByteArray bajty = NaKodovouStranku1250(text).left(kMaxDelkaTextu);
    QByteArray data = CellHeader(row, col);
    // The length is taken after the conversion and the cut, so it matches the bytes that follow.
    data.append(char(quint8(bajty.size())));
    data += bajty;
    WriteRecord(kLabel, data);
}

void TXLSWriter::WriteIntegerCell(quint16 row, quint16 col, quint16 value) {
    WriteRecord(kInteger, CellHeader(row, col) + Cislo16(value));
}

void TXLSWriter::WriteNumberCell(quint16 row, quint16 col, double value) {
    quint64 bity = 0;
    static_assert(sizeof(bity) == sizeof(value));
    // Copying the bits into an integer of the same size lets the byte order be fixed without
    // changing the value.
    std::memcpy(&bity, &value, sizeof(value));
    QByteArray b(8, '\0');
    qToLittleEndian(bity, b.data());
    WriteRecord(kNumber, CellHeader(row, col) + b);
}

void TXLSWriter::WriteFieldCell(quint16 row, quint16 col, const db::TRecordSet& data, int field) {
    const QVariant hodnota = data.Value(field);
    switch (data.FieldDef(field).type) {
        case db::ftWideString:
        case db::ftDateTime:
            WriteLabelCell(row, col, data.AsString(field));
            return;
        case db::ftAutoInc:
        case db::ftInteger: {
            if (hodnota.isNull()) break;
            // 65535 still goes out as an integer record, while 65536 and -1 are written as
            // doubles.
            const qlonglong n = hodnota.toLongLong();
            // The INTEGER record is unsigned 16-bit; everything else keeps its value
            // in a double.
            if (n >= 0 && n <= 0xFFFF)
                WriteIntegerCell(row, col, quint16(n));
            else
                WriteNumberCell(row, col, double(n));
            return;
        }
        case db::ftFloat:
            if (hodnota.isNull()) break;
            WriteNumberCell(row, col, hodnota.toDouble());
            return;
        default:
            break;
    }
    // Null numbers and field types not handled above end here, so they give an empty text cell and
    // not a 0.
    WriteLabelCell(row, col, QString());
}

void TXLSWriter::WriteEOF() {
    // A record without data is just its four bytes of type and length.
    WriteRecord(kEOF, QByteArray());
}

}  // namespace vidimka
