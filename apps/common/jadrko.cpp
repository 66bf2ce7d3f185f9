/*
 * Puts the programs' messages, questions and dialogs into request records, and holds helpers for
 * error causes, starting programs, copying files, texts and system facts. A public call fills a
 * TPozadavek and passes it to Zeptat, which hands it to the installed responder or else to the
 * real windows in okna; the call then reduces the answer to its own result. The responder pointer
 * and the application title are the state these calls share. Error causes are looked up in two
 * tables, by number or by searching a library's message for a known text. File copying builds a
 * temporary file first and replaces the target only as its last step.
 */
#include "jadrko.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "jadrkookna.h"

namespace Jadrko {

namespace {

// Not owned: nothing here deletes the responder, so whoever installs it must keep it alive until
// another or nullptr takes its place.
IOdpovidac* g_odpovidac = nullptr;

// A local static is built at first use, so the title can be set or read even while other static
// objects are still being constructed.
QString& TitulekUlozeny() {
    static QString titulek;
    return titulek;
}

QString TitulekNeboAplikace(const QString& titulek) {
    return titulek.isEmpty() ? TitulekAplikace() : titulek;
}

// The single branch between responder and real windows for requests that fit wholly into a
// TPozadavek; TextoveOkno makes the same choice itself.
TOdpoved Zeptat(const TPozadavek& p) {
    if (g_odpovidac) return g_odpovidac->Odpovez(p);
    return okna::Zobrazit(p);
}

// The answer is dropped, since a message has nothing to return.
void Zpravu(TDruh druh, const QString& titulek, const QString& text, const QString& podrobnosti = QString()) {
    TPozadavek p;
    p.druh = druh;
    p.titulek = TitulekNeboAplikace(titulek);
    p.text = text;
    p.podrobnosti = podrobnosti;
    Zeptat(p);
}

// Shared by the open and save dialogs. The caption goes through as given, without falling back to
// the application title.
TVyberSouboru DialogSouboru(TDruh druh, const TSouborovyDialog& d) {
    TPozadavek p;
    p.druh = druh;
    p.titulek = d.titulek;
    // Folder "/home/a" and name "b.tif" offer "/home/a/b.tif"; a name that is already an absolute
    // path is kept and the folder ignored.
    p.hodnota = d.adresar.isEmpty() ? d.soubor : QDir(d.adresar).filePath(d.soubor);
    p.filtr = d.filtr;
    p.indexFiltru = d.indexFiltru;
    p.nahled = d.nahled;
    TOdpoved o = Zeptat(p);
    // An OK without a file name counts as cancelled too, so callers need to test only for an empty
    // path. The filter index is handed back in both cases.
    if (o.tlacitko != idOk || o.text.isEmpty()) return {QString(), o.indexFiltru};
    return {o.text, o.indexFiltru};
}

}  // namespace

// Returning the previous responder lets a caller put it back afterwards, so replacements can be
// nested.
IOdpovidac* NastavOdpovidac(IOdpovidac* odpovidac) {
    IOdpovidac* predchozi = g_odpovidac;
    g_odpovidac = odpovidac;
    return predchozi;
}

void NastavTitulekAplikace(const QString& titulek) {
    TitulekUlozeny() = titulek;
}

// Setting an empty title brings back the application name set in Qt.
QString TitulekAplikace() {
    if (!TitulekUlozeny().isEmpty()) return TitulekUlozeny();
    return QCoreApplication::applicationName();
}

// The empty caption is filled in by Zpravu with the application title.
void ZpravaInfo(const QString& text, const QString& podrobnosti) {
    Zpravu(TDruh::Info, QString(), text, podrobnosti);
}
void ZpravaInfoTitulek(const QString& titulek, const QString& text) {
    Zpravu(TDruh::Info, titulek, text);
}
void Zprava(const QString& text) {
    Zpravu(TDruh::Zprava, QString(), text);
}
void ZpravaVarovani(const QString& titulek, const QString& text, const QString& podrobnosti) {
    Zpravu(TDruh::Varovani, titulek, text, podrobnosti);
}
void ZpravaChyba(const QString& titulek, const QString& text, const QString& podrobnosti) {
    Zpravu(TDruh::Chyba, titulek, text, podrobnosti);
}

// ---- Causes in words ----------------------------------------------------------

namespace {

struct TPricina {
    int cislo;
    const char* text;
};

// The system's causes a user can act on, and those that tell what went wrong.
constexpr TPricina kPricinySystemu[] = {
    {ENOSPC, "Na disku došlo místo."},
    {EDQUOT, "Byla překročena kvóta místa na disku pro tohoto uživatele."},
    {EFBIG, "Soubor by byl větší, než systém dovoluje."},
    {EACCES, "K souboru nebo složce nemáte přístupová práva."},
    {EPERM, "Operaci systém nedovolil."},
    {EROFS, "Disk je připojen jen pro čtení."},
    {ENOENT, "Soubor nebo složka neexistuje."},
    {ENOTDIR, "Část cesty není složka."},
    {EISDIR, "Cesta vede ke složce, ne k souboru."},
    {ENAMETOOLONG, "Název souboru nebo cesta je příliš dlouhá."},
    {EEXIST, "Soubor již existuje."},
    {EMFILE, "Program má otevřeno příliš mnoho souborů."},
    {ENFILE, "V systému je otevřeno příliš mnoho souborů."},
    {EIO, "Při čtení nebo zápisu na disk došlo k chybě zařízení."},
    {EBUSY, "Soubor nebo zařízení právě používá jiný program."},
    {ETXTBSY, "Soubor právě používá jiný program."},
    {ENOMEM, "Nedostatek paměti."},
    {EXDEV, "Soubor nelze přesunout na jiný disk."},
    {ELOOP, "Cesta obsahuje příliš mnoho symbolických odkazů."},
    {ENODEV, "Zařízení není dostupné."},
    {ENXIO, "Zařízení není dostupné."},
    {ESTALE, "Soubor na síťovém disku už není dostupný."},
    {ETIMEDOUT, "Vypršel časový limit připojení."},
};

// Holds primary result codes only. PricinaSqlite cuts a code to its low byte before the search, so
// an extended code entered here would not be found by number.
constexpr TPricina kPricinySqlite[] = {
    {SQLITE_FULL, "Na disku nebo v databázi došlo místo."},
    {SQLITE_BUSY, "Databázi právě používá jiný program."},
    {SQLITE_LOCKED, "Databázi právě používá jiný program."},
    {SQLITE_READONLY, "Databázi nelze zapisovat, je jen pro čtení."},
    {SQLITE_IOERR, "Při čtení nebo zápisu souboru databáze došlo k chybě."},
    {SQLITE_CANTOPEN, "Soubor databáze nebo jeho pomocný soubor nelze otevřít."},
    {SQLITE_CORRUPT, "Soubor databáze je poškozený."},
    {SQLITE_NOTADB, "Soubor není databáze."},
    {SQLITE_PERM, "K souboru databáze nemáte přístupová práva."},
    {SQLITE_NOMEM, "Nedostatek paměti."},
    {SQLITE_TOOBIG, "Hodnota je pro databázi příliš velká."},
    {SQLITE_CONSTRAINT, "Záznam porušuje pravidlo databáze."},
    {SQLITE_MISMATCH, "Hodnota nemá typ, který pole vyžaduje."},
    {SQLITE_SCHEMA, "Struktura databáze se mezitím změnila."},
    {SQLITE_INTERRUPT, "Operace s databází byla přerušena."},
    {SQLITE_PROTOCOL, "Zámek databáze se nepodařilo získat."},
    {SQLITE_NOLFS, "Soubor databáze je pro tento systém příliš velký."},
    {SQLITE_AUTH, "Přístup k databázi byl odepřen."},
    {SQLITE_RANGE, "Parametr dotazu je mimo rozsah."},
    {SQLITE_ABORT, "Operace s databází byla přerušena."},
};

// Where a longer text holds the library's words: the longer matches first, so
// that "database disk image is malformed" is not taken for a shorter text inside it.
QList<std::pair<QString, QString>> ZnameTexty() {
    QList<std::pair<QString, QString>> texty;
    for (const TPricina& p : kPricinySystemu) {
        const QString cesky = QString::fromUtf8(p.text);
        // One error number can be worded differently by C++, C and Qt, so all three wordings lead
        // to the same Czech text.
        texty.append({QString::fromStdString(std::generic_category().message(p.cislo)), cesky});
        texty.append({QString::fromLocal8Bit(::strerror(p.cislo)), cesky});
        texty.append({qt_error_string(p.cislo), cesky});
    }
    for (const TPricina& p : kPricinySqlite)
        texty.append({QString::fromUtf8(sqlite3_errstr(p.cislo)), QString::fromUtf8(p.text)});
    // Very short texts could turn up by chance inside an unrelated message. This also removes
    // empty ones, which would match everything.
    texty.removeIf([](const auto& t) { return t.first.size() < 6; });
    std::stable_sort(texty.begin(), texty.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return texty;
}

}  // namespace

QString PricinaSystemu(int cislo) {
    for (const TPricina& p : kPricinySystemu)
        if (p.cislo == cislo) return QString::fromUtf8(p.text);
    return QString();
}

// The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff
// is 10, SQLITE_IOERR.
QString PricinaSqlite(int kod) {
    for (const TPricina& p : kPricinySqlite)
        if (p.cislo == (kod & 0xff)) return QString::fromUtf8(p.text);
    return QString();
}

QString PricinaZTextu(const QString& text) {
    // Built at the first call and kept, so the system's wordings stay those of the locale in force
    // at that moment.
    static const QList<std::pair<QString, QString>> texty = ZnameTexty();
    for (const auto& [jejich, cesky] : texty)
        if (text.contains(jejich, Qt::CaseInsensitive)) return cesky;
    return QString();
}

// The error kind comes first here, because a missing file, unknown format or damaged data already
// names the cause. Only a device error or an unknown kind needs a search in the message text.
QString PricinaCteniObrazku(const QImageReader& ctecka) {
    switch (ctecka.error()) {
        case QImageReader::FileNotFoundError:
            return PricinaSystemu(ENOENT);
        case QImageReader::UnsupportedFormatError:
            return QStringLiteral("Formát souboru program nezná.");
        case QImageReader::InvalidDataError:
            return QStringLiteral("Data obrázku jsou poškozená.");
        case QImageReader::DeviceError: {
            const QString podle = PricinaZTextu(ctecka.errorString());
            return podle.isEmpty() ? QStringLiteral("Soubor nelze číst.") : podle;
        }
        default:
            break;
    }
    const QString podle = PricinaZTextu(ctecka.errorString());
    return podle.isEmpty() ? QStringLiteral("Obrázek nelze přečíst.") : podle;
}

// The text is searched before the error kind, the reverse of reading: a device error alone says
// only that writing failed, while the text may name a full disk.
QString PricinaZapisuObrazku(const QImageWriter& zapisovac) {
    const QString podle = PricinaZTextu(zapisovac.errorString());
    if (!podle.isEmpty()) return podle;
    switch (zapisovac.error()) {
        case QImageWriter::DeviceError:
            return QStringLiteral("Do souboru nelze zapisovat.");
        case QImageWriter::UnsupportedFormatError:
            return QStringLiteral("Tento formát obrázku nelze zapsat.");
        case QImageWriter::InvalidImageError:
            return QStringLiteral("Obrázek je prázdný nebo poškozený.");
        default:
            return QStringLiteral("Obrázek nelze zapsat.");
    }
}

// Same order as for writing pictures: a cause found in the system's text is more exact than the
// error kind, which serves as the fallback.
QString PricinaSouboru(const QFileDevice& soubor) {
    const QString podle = PricinaZTextu(soubor.errorString());
    if (!podle.isEmpty()) return podle;
    switch (soubor.error()) {
        case QFileDevice::ResourceError:
            return PricinaSystemu(ENOSPC);
        case QFileDevice::OpenError:
            return QStringLiteral("Soubor nelze otevřít.");
        case QFileDevice::ReadError:
            return QStringLiteral("Soubor nelze číst.");
        case QFileDevice::WriteError:
            return QStringLiteral("Do souboru nelze zapisovat.");
        case QFileDevice::RemoveError:
            return QStringLiteral("Soubor nelze odstranit.");
        case QFileDevice::RenameError:
            return QStringLiteral("Soubor nelze přejmenovat.");
        case QFileDevice::CopyError:
            return QStringLiteral("Soubor nelze zkopírovat.");
        case QFileDevice::PermissionsError:
            return PricinaSystemu(EACCES);
        case QFileDevice::ResizeError:
            return QStringLiteral("Velikost souboru nelze změnit.");
        default:
            return QStringLiteral("Při práci se souborem došlo k chybě.");
    }
}

int Dotaz(const QString& titulek, const QString& text, int druh) {
    // An unknown kind returns 0 without showing anything; 0 is none of the button codes.
    if (druh < 1 || druh > 4) return 0;
    TPozadavek p;
    p.druh = TDruh::Dotaz;
    p.titulek = TitulekNeboAplikace(titulek);
    p.text = text;
    p.typ = druh;
    int t = Zeptat(p).tlacitko;
    // Only the buttons the box has can come back; Esc on a Yes/No box is No.
    if (t == idYes || t == idNo) return t;
    // Any other answer becomes the box's mildest button. A responder that leaves the default idOk
    // gets idNo for kinds 1 and 2, and idCancel for 3 and 4.
    return druh >= 3 ? idCancel : idNo;
}

// The pointer may be null: the box then starts empty and the typed text is dropped. On cancel the
// caller's text stays untouched.
bool VstupniText(const QString& titulek, const QString& vyzva, QString* hodnota) {
    TPozadavek p;
    p.druh = TDruh::Vstup;
    p.titulek = TitulekNeboAplikace(titulek);
    p.text = vyzva;
    p.hodnota = hodnota ? *hodnota : QString();
    TOdpoved o = Zeptat(p);
    if (o.tlacitko != idOk) return false;
    if (hodnota) *hodnota = o.text;
    return true;
}

TVyberSouboru DialogOtevrit(const TSouborovyDialog& dialog) {
    return DialogSouboru(TDruh::Otevrit, dialog);
}
TVyberSouboru DialogUlozit(const TSouborovyDialog& dialog) {
    return DialogSouboru(TDruh::Ulozit, dialog);
}

QStringList NazvoveFiltry(const QString& filtr) {
    QStringList vysledek;
    const QStringList casti = filtr.split(u'|');
    // Stepping by two with i + 1 in range leaves out a last caption without patterns; an empty
    // filter gives an empty list.
    for (qsizetype i = 0; i + 1 < casti.size(); i += 2) {
        QString popis = casti[i];
        QString vzory = casti[i + 1];
        vzory.replace(u';', u' ');
        const QString zavorka = QStringLiteral("(") + vzory + QStringLiteral(")");
        // The comparison uses the patterns already joined by spaces, so a caption listing them
        // with semicolons gets the bracket added.
        if (!popis.endsWith(zavorka)) popis += QStringLiteral(" ") + zavorka;
        vysledek << popis;
    }
    return vysledek;
}

bool DialogTisku(QPrinter& tiskarna) {
    TPozadavek p;
    p.druh = TDruh::Tisk;
    p.titulek = QStringLiteral("Tisk");
    // The request's text names the destination and typ carries the number of copies, so a
    // responder can see both without touching the printer.
    p.text = tiskarna.outputFormat() == QPrinter::PdfFormat ? tiskarna.outputFileName() : tiskarna.printerName();
    p.typ = tiskarna.copyCount();
    p.tiskarna = &tiskarna;
    const TOdpoved o = Zeptat(p);
    if (o.tlacitko != idOk) return false;
    if (!o.text.isEmpty()) {
        // The format is set explicitly because a file name without the .pdf suffix would not
        // switch the printer to PDF by itself.
        tiskarna.setOutputFormat(QPrinter::PdfFormat);
        tiskarna.setOutputFileName(o.text);
    }
    return true;
}

// Version "3.12.4" gives "3.12". The parts pass through numbers, so "1.05" gives "1.5", and a part
// that is not a number gives an empty result.
QString VerzeProgramu() {
    const QStringList casti = QCoreApplication::applicationVersion().split(u'.');
    if (casti.size() < 2) return QString();
    bool ok1 = false, ok2 = false;
    int hlavni = casti[0].toInt(&ok1);
    int vedlejsi = casti[1].toInt(&ok2);
    if (!ok1 || !ok2) return QString();
    return QStringLiteral("%1.%2").arg(hlavni).arg(vedlejsi);
}

void OProgramu(const QString& nazevProgramu, const QString& sestaveni) {
    TPozadavek p;
    p.druh = TDruh::OProgramu;
    p.titulek = QStringLiteral("O programu");
    p.text = okna::TextOProgramu(nazevProgramu, sestaveni);
    // The bare name travels beside the finished text, so a responder need not pick it out of the
    // text.
    p.hodnota = nazevProgramu;
    Zeptat(p);
}

void VlastnostiSouboru(const QString& cesta, int rezim) {
    // The existence test follows links, so a link whose target is gone shows nothing either.
    if (cesta.isEmpty() || (rezim != 0 && rezim != 1) || !QFileInfo::exists(cesta)) return;
    TPozadavek p;
    p.druh = TDruh::Vlastnosti;
    p.titulek = QStringLiteral("Vlastnosti");
    p.typ = rezim;
    p.hodnota = cesta;
    Zeptat(p);
}

// True means only that a process started, not that the file opened; OtevritVProstredi is the call
// that waits for the opener's result.
bool SpustitSoubor(const QString& soubor, const QString& parametry) {
    if (soubor.isEmpty()) return false;
    QFileInfo fi(soubor);
    // The parameters are used only on this branch; for a document, folder or address they are
    // ignored. The absolute path keeps a bare name from being looked up in PATH.
    if (fi.isFile() && fi.isExecutable()) {
        QStringList argumenty;
        if (!parametry.isEmpty()) argumenty << parametry;
        return QProcess::startDetached(fi.absoluteFilePath(), argumenty);
    }
    // Documents, folders and web addresses go to the desktop's opener, which
    // picks the program registered for the file's type.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {soubor});
}

// Opener and timer outlive this call. The process hangs on the application object and the timer on
// the process, so deleting the process frees both and drops the connections.
void OtevritVProstredi(const QString& cil, std::function<void()> priSelhani, int limitMs) {
    auto* proces = new QProcess(QCoreApplication::instance());
    proces->setProcessChannelMode(QProcess::ForwardedChannels);
    auto* limit = new QTimer(proces);
    limit->setSingleShot(true);
    // The callback is copied into the handlers because they run after the caller has returned; an
    // empty callback is allowed.
    const auto selhalo = [priSelhani] {
        if (priSelhani) priSelhani();
    };
    QObject::connect(proces, &QProcess::finished, proces, [proces, limit, selhalo](int kod, QProcess::ExitStatus stav) {
        // The timer has no handler of its own and serves as a clock: still active means the opener
        // ended within the limit. It must be read before stop(), which clears it. With a limit of
        // 10000, exit code 3 after 2 seconds reports a failure, after 12 seconds it does not.
        const bool vcas = limit->isActive();
        limit->stop();
        proces->deleteLater();
        if (vcas && (stav != QProcess::NormalExit || kod != 0)) selhalo();
    });
    QObject::connect(proces, &QProcess::errorOccurred, proces, [proces, limit, selhalo](QProcess::ProcessError e) {
        // A process that failed to start never sends finished, so the cleanup must happen here. A
        // crash does send finished, and handling it here too would report it twice.
        if (e != QProcess::FailedToStart) return;
        limit->stop();
        proces->deleteLater();
        selhalo();
    });
    // Started after both handlers are connected and before the process, so even an opener that
    // ends at once finds the clock running.
    limit->start(limitMs);
    proces->start(QStringLiteral("xdg-open"), {cil});
}

namespace {

// Creation mode of a new file, as open(2) with 0666 would give it.
mode_t RezimNovehoSouboru() {
    // umask() can be read only by setting it, so it is set to 0 and put back at once.
    mode_t maska = ::umask(0);
    ::umask(maska);
    // A mask of 022 gives 0644.
    return 0666 & ~maska;
}

// write() may take only part of the data, so the loop moves on by what was written until nothing
// is left.
bool ZapsatVse(int fd, const char* data, size_t delka) {
    while (delka > 0) {
        ssize_t n = ::write(fd, data, delka);
        if (n < 0) {
            // A signal interrupted the call before anything was written; the same piece is tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return false;
        data += n;
        delka -= size_t(n);
    }
    return true;
}

}  // namespace

// Order matters: checks, temporary file, data, mode, sync, close, rename. The target's name is
// touched only by the rename, so a failure in an earlier step leaves the old content in place.
bool KopirovatSoubor(const QString& zdroj, const QString& cil) {
    namespace fs = std::filesystem;
    if (zdroj.isEmpty() || cil.isEmpty()) return false;
    const fs::path z = QFile::encodeName(zdroj).toStdString();
    const fs::path c = QFile::encodeName(cil).toStdString();
    // With an error_code these calls return false instead of throwing: a missing source ends here,
    // while a missing target passes the same-file test and is created.
    std::error_code ec;
    if (!fs::is_regular_file(z, ec)) return false;
    // Recreating the target would empty the source when both are one file (the
    // same name, a link or another path to it).
    if (fs::equivalent(z, c, ec)) return false;

    int in = ::open(z.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;

    struct stat cilStat {};
    // mkostemp creates its file for the owner only, so the wanted mode is worked out here and set
    // later: the existing target's permission bits, or the usual ones for a new file.
    const mode_t rezim = ::stat(c.c_str(), &cilStat) == 0 ? (cilStat.st_mode & 07777) : RezimNovehoSouboru();
    fs::path adresar = c.parent_path();
    // A bare name such as "b.txt" has no parent path; it means the current folder.
    if (adresar.empty()) adresar = ".";
    // The temporary name for "b.txt" is ".b.txt.XXXXXX", in the target's own folder because
    // rename() cannot move a file between file systems.
    std::string jmeno = ".";
    jmeno += c.filename().string();
    jmeno += ".XXXXXX";
    std::string vzor = (adresar / jmeno).string();
    // mkostemp writes the chosen letters over the X's in vzor, so from here on vzor holds the real
    // temporary name for rename and unlink.
    int out = ::mkostemp(vzor.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }

    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!ZapsatVse(out, buf, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The data is forced to disk before the rename, so that after a system crash the target's name
    // does not stand for content that was never written.
    ok = ok && ::fchmod(out, rezim) == 0 && ::fsync(out) == 0;
    // close() stands first in the expression so that it runs even after a failure; its own error
    // counts too, as a late write error may appear only there.
    ok = (::close(out) == 0) && ok;
    if (ok) ok = ::rename(vzor.c_str(), c.c_str()) == 0;
    // After any failure the unfinished temporary file is removed.
    if (!ok) ::unlink(vzor.c_str());
    return ok;
}

// Keeps the newest entry first without duplicates, ignoring letter case: adding "B" to a, b, c
// gives B, a, c, with the new spelling kept.
void PridatDoSeznamu(QStringList& seznam, const QString& polozka, int maximum) {
    for (qsizetype i = 0; i < seznam.size(); ++i) {
        if (QString::compare(seznam[i], polozka, Qt::CaseInsensitive) == 0) {
            seznam.removeAt(i);
            seznam.insert(0, polozka);
            return;
        }
    }
    // The empty test lets the first entry in even with a maximum of 0, and guarantees that
    // removeLast() below has something to remove.
    if (seznam.isEmpty() || seznam.size() < maximum) {
        seznam.insert(0, polozka);
        return;
    }
    seznam.removeLast();
    seznam.insert(0, polozka);
}

QString RetezecZnaku(QChar znak, int pocet) {
    return pocet > 0 ? QString(pocet, znak) : QString();
}

// Gives exactly sirka characters: 1 centres, 2 aligns right, any other value aligns left. A longer
// text loses its end whatever the alignment.
QString ZarovnatText(const QString& text, int sirka, int zarovnani) {
    // left() with a negative count would return the whole text.
    if (sirka < 0) sirka = 0;
    if (text.size() > sirka) return text.left(sirka);
    const int chybi = int(sirka - text.size());
    switch (zarovnani) {
        case 1: {
            // An odd space goes to the right: "abc" in width 8 lacks 5, so 2 go before and 3
            // after.
            const int pred = chybi / 2;
            return RetezecZnaku(u' ', pred) + text + RetezecZnaku(u' ', chybi - pred);
        }
        case 2:
            return RetezecZnaku(u' ', chybi) + text;
        default:
            return text + RetezecZnaku(u' ', chybi);
    }
}

// Only the ASCII digits 0 to 9 pass, not those of other scripts. Separators and signs vanish as
// well: "-12,5" gives "125".
QString JenCislice(const QString& text) {
    QString r;
    for (QChar ch : text)
        if (ch >= u'0' && ch <= u'9') r += ch;
    return r;
}

// Takes the effective user, whose rights the program runs with; a user without an entry in the
// user database gives "---".
QString JmenoUzivatele() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return QStringLiteral("---");
}

QString JmenoPocitace() {
    char buf[257] = {};
    // The last byte is kept out of the call and stays zero, because a name that was cut short may
    // come back without a terminator.
    if (::gethostname(buf, sizeof buf - 1) != 0 || !*buf) return QStringLiteral("---");
    return QString::fromLocal8Bit(buf);
}

QString VerzeSystemu() {
    utsname u{};
    if (::uname(&u) != 0) return QStringLiteral("0.0.0");
    // Only the leading numbers count: "6.8.0-45-generic" gives 6.8.0. A missing part is captured
    // as empty text and becomes 0, so "6.8-rc1" also gives 6.8.0.
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    auto m = re.match(QString::fromLatin1(u.release));
    if (!m.hasMatch()) return QStringLiteral("0.0.0");
    return QStringLiteral("%1.%2.%3")
        .arg(m.captured(1).toInt())
        .arg(m.captured(2).toInt())
        .arg(m.captured(3).toInt() & 0xFFFF);
}

// A missing file has its own text; an unreadable file and one without the wanted line share the
// other.
QString NazevSystemu() {
    QFile f(QStringLiteral("/etc/os-release"));
    if (!f.exists()) return QStringLiteral("není nalezen");
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QStringLiteral("nezjištěno");
    while (!f.atEnd()) {
        const QString radek = QString::fromUtf8(f.readLine()).trimmed();
        if (radek.startsWith(QLatin1String("PRETTY_NAME="))) {
            // 12 is the length of "PRETTY_NAME=".
            QString v = radek.mid(12);
            // Quotes are removed only as a matching pair; the size test keeps a lone quote from
            // counting as both ends.
            if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return QStringLiteral("nezjištěno");
}

QString VerzeMDAC() {
    // Asks the library the program is running with, which may be newer than the headers it was
    // built against.
    const char* v = sqlite3_libversion();
    return v ? QString::fromLatin1(v) : QString();
}

void TextoveOkno(const QString& titulek, const QString& text, int sirka, int vyska, bool zalamovat, int posuvniky,
                 bool pevnePismo, bool jenCteni) {
    TPozadavek p;
    p.druh = TDruh::TextoveOkno;
    p.titulek = TitulekNeboAplikace(titulek);
    p.text = text;
    p.typ = posuvniky;
    // The request has no fields for size, wrapping, font or read-only state, so the real window is
    // called directly with them. A responder sees only the caption, the text and the scroll bar
    // choice in typ.
    if (g_odpovidac) {
        g_odpovidac->Odpovez(p);
        return;
    }
    okna::TextoveOkno(p.titulek, text, sirka, vyska, zalamovat, posuvniky, pevnePismo, jenCteni);
}

void UvolnitOknaAplikace() {
    okna::UvolnitOkna();
}
int PocetOkenAplikace() {
    return okna::PocetOken();
}

}  // namespace Jadrko
