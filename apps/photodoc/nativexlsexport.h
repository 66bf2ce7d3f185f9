// TXLSWriter: the worksheet form of the record-table export, written record by
// record in the old binary spreadsheet layout (a worksheet stream without a
// workbook around it), which every spreadsheet program still opens.
//
// Texts go in 8-bit LABEL records, so the worksheet declares code page 1250 (the
// Czech Windows one) and every text is converted to it; a character that code page
// lacks becomes its base letter when it has one there (à → a), else "?". A LABEL
// holds at most 255 bytes: longer texts are cut to fit. Whole numbers from 0 to
// 65,535 are INTEGER records; any other number is a NUMBER (an 8-byte double). The
// layout addresses 16,384 rows and 256 columns.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace db {
class TRecordSet;
}

namespace vidimka {

// Writes all of data to the device; throws app::EChyba naming the file and the
// reason when the device takes less.
void ZapsatVse(QIODevice& zarizeni, const QByteArray& data);

// The text in code page 1250 (see above for the characters it lacks).
QByteArray NaKodovouStranku1250(const QString& text);

class TXLSWriter {
public:
    static constexpr quint16 kBOF = 0x0809;
    static constexpr quint16 kCodePage = 0x0042;
    static constexpr quint16 kDimensions = 0x0000;
    static constexpr quint16 kLabel = 0x0004;
    static constexpr quint16 kInteger = 0x0002;
    static constexpr quint16 kNumber = 0x0003;
    static constexpr quint16 kEOF = 0x000A;
    static constexpr int kMaxDelkaTextu = 255;
    // The last row and column this worksheet layout addresses: readers refuse a
    // file with cells beyond them, whatever DIMENSIONS says.
    static constexpr quint16 kPosledniRadek = 16383;
    static constexpr quint16 kPosledniSloupec = 255;

    // Writes to the device, which the caller opened and closes; a failed write
    // throws app::EChyba.
    explicit TXLSWriter(QIODevice& vystup);
    TXLSWriter(const TXLSWriter&) = delete;
    TXLSWriter& operator=(const TXLSWriter&) = delete;

    quint16 ColumnLimit() const { return columnLimit_; }
    void SetColumnLimit(quint16 limit) { columnLimit_ = limit; }
    quint16 RowLimit() const { return rowLimit_; }
    void SetRowLimit(quint16 limit) { rowLimit_ = limit; }

    void WriteBOF();
    void WriteCodePage();
    void WriteDimensions();
    void WriteLabelCell(quint16 row, quint16 col, const QString& text);
    void WriteIntegerCell(quint16 row, quint16 col, quint16 value);
    void WriteNumberCell(quint16 row, quint16 col, double value);
    // The current card's field as its kind asks: texts and dates as their text,
    // whole numbers and real numbers as numbers, an empty value as an empty text.
    void WriteFieldCell(quint16 row, quint16 col, const db::TRecordSet& data, int field);
    void WriteEOF();
    void WriteWord(quint16 value);
    // The three attribute bytes of a cell; every caller passes 0.
    static QByteArray CellAttributes(quint16 flags);

private:
    void WriteRecord(quint16 type, const QByteArray& data);
    QByteArray CellHeader(quint16 row, quint16 col) const;

    QIODevice& vystup_;
    quint16 columnLimit_ = 100;
    quint16 rowLimit_ = 65535;
};

}  // namespace vidimka
