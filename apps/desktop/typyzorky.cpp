// Prints the media types of the pictures Zorka opens, for the MimeType line of
// its desktop entry: each extension of a registry row whose format the engine
// reads, as the shared MIME database names it. Only image types count (and
// DICOM's application type), so that an extension shared with another kind of
// file (".dic", ".raw") claims nothing else for the viewer. HD Photo's
// extensions are not in Debian's database; their types are named here.
//   zorka-typy OUTPUT
#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QStringList>

#include "core/iestartup.h"
#include "io/iecodeclist.h"
#include "io/ieregistry.h"

namespace {

// The types of extensions the shared MIME database does not know.
QStringList TypesOutsideTheDatabase(const QString& pripona) {
    if (pripona == QStringLiteral("jxr")) return {QStringLiteral("image/jxr")};
    if (pripona == QStringLiteral("wdp") || pripona == QStringLiteral("hdp"))
        return {QStringLiteral("image/vnd.ms-photo")};
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ie::TIEEngineScope engine;
    QCoreApplication aplikace(argc, argv);
    const QMimeDatabase databaze;
    QStringList typy;
    for (int32_t i = 0; i < ie::FormatRegistryCount(); ++i) {
        const ie::TIEFileFormatInfo* radek = ie::FormatRegistryRow(i);
        const ie::TIECodecDescriptor* format = ie::FindCodec(radek->TypeId);
        if (!format || !format->Read) continue;
        for (const QString& pripona : QString::fromStdString(radek->ExtensionList).split(u';', Qt::SkipEmptyParts)) {
            QStringList jmena;
            for (const QMimeType& typ : databaze.mimeTypesForFileName(QStringLiteral("x.") + pripona.toLower()))
                jmena << typ.name();
            if (jmena.isEmpty()) jmena = TypesOutsideTheDatabase(pripona.toLower());
            for (const QString& jmeno : jmena)
                if ((jmeno.startsWith(QStringLiteral("image/")) || jmeno == QStringLiteral("application/dicom")) &&
                    !typy.contains(jmeno))
                    typy << jmeno;
        }
    }
    QFile vystup(QString::fromLocal8Bit(argv[1]));
    if (typy.isEmpty() || !vystup.open(QIODevice::WriteOnly)) return 1;
    vystup.write((typy.join(u';') + u';').toUtf8());
    return vystup.error() == QFile::NoError ? 0 : 1;
}
