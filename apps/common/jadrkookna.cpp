/*
 * Turns one TPozadavek into a modal window and brings the user's reply back as a TOdpoved.
 * Zobrazit picks a builder by druh; the builder parents its window to what Vlastnik finds, runs
 * exec() and reads the widgets before they leave the stack. Text windows take another path:
 * TextoveOkno allocates them, Okna remembers them and UvolnitOkna deletes them. The helpers in the
 * plain Jadrko namespace give Qt's file dialog its Czech labels, sizes and dates.
 */
#include "jadrkookna.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "nahledsouboru.h"

namespace Jadrko::okna {

namespace {

// The modal window goes first: a window opened from inside a dialog has to stack above that
// dialog. The result is null when the program has no active window, a case that ZobrazitZpravu
// treats specially.
QWidget* Vlastnik() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    return QApplication::activeWindow();
}

// The window at least as wide as its caption needs: the window manager would cut
// a longer caption short.
int SirkaTitulku(const QWidget& okno, const QString& titulek) {
    // Bold letters usually run wider, so the measure also holds for a title bar that draws its
    // caption in bold.
    QFont pismo = okno.font();
    pismo.setBold(true);
    // Room for the title bar's icon and buttons beside the text.
    return QFontMetrics(pismo).horizontalAdvance(titulek) + 140;
}

// Everything except a Dotaz gets a single button and returns idOk however the box is closed. A
// Dotaz returns idYes, idNo or, with typ 3 and above, idCancel.
int ZobrazitZpravu(const TPozadavek& p) {
    QWidget* vlastnik = Vlastnik();
    QMessageBox box(vlastnik);
    if (!vlastnik) {
        // No window of the program on the screen yet (a question at start-up): the
        // box would open wherever the window manager puts a new window, possibly
        // under another program's, another copy's among them, and the user would
        // see no reaction. It comes to the front and takes the keyboard.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        // The zero timer fires once the event loop inside exec() runs, when the box is already on
        // the screen; raising it here directly would act on a hidden window. Passing the box as
        // context drops the call if the box is gone, so the captured reference cannot dangle.
        QTimer::singleShot(0, &box, [&box] {
            box.raise();
            box.activateWindow();
        });
    }
    box.setWindowTitle(p.titulek);
    box.setText(p.text);
    // The library's own words, for whoever looks into the cause.
    if (!p.podrobnosti.isEmpty()) box.setDetailedText(p.podrobnosti);
    switch (p.druh) {
        case TDruh::Info:
            box.setIcon(QMessageBox::Information);
            break;
        case TDruh::Varovani:
            box.setIcon(QMessageBox::Warning);
            break;
        case TDruh::Chyba:
            box.setIcon(QMessageBox::Critical);
            break;
        case TDruh::Dotaz:
            // For a question typ carries two choices at once: 2 and 4 show the warning icon, and
            // from 3 upwards there is a third button. So 2 is a warning with Ano and Ne, and 3 a
            // plain question with Storno added.
            box.setIcon(p.typ == 2 || p.typ == 4 ? QMessageBox::Warning : QMessageBox::Question);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // The box sizes itself to its text; a spacer across its grid keeps the caption whole.
    if (auto* mrizka = qobject_cast<QGridLayout*>(box.layout()))
        mrizka->addItem(new QSpacerItem(SirkaTitulku(box, p.titulek), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                        mrizka->rowCount(), 0, 1, mrizka->columnCount());
    if (p.druh != TDruh::Dotaz) {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.exec();
        return idOk;
    }
    QPushButton* ano = box.addButton(QMessageBox::Yes);
    ano->setText(QStringLiteral("&Ano"));
    QPushButton* ne = box.addButton(QMessageBox::No);
    ne->setText(QStringLiteral("&Ne"));
    // Stays null for a question with two buttons, where Esc answers Ne instead.
    QPushButton* storno = nullptr;
    if (p.typ >= 3) {
        storno = box.addButton(QMessageBox::Cancel);
        storno->setText(QStringLiteral("Storno"));
        box.setEscapeButton(storno);
    } else {
        box.setEscapeButton(ne);
    }
    box.setDefaultButton(ne);  // the second button, as every question of the programs has it
    box.exec();
    // Esc and the title bar's close button count as a click on the escape button, so leaving the
    // box that way gives idNo with two buttons and idCancel with three.
    QAbstractButton* b = box.clickedButton();
    if (b == ano) return idYes;
    if (b == storno) return idCancel;
    return idNo;
}

// Serves both opening and saving. The reply carries the chosen path and the number of the chosen
// filter, counted from 1; a cancelled dialog returns an empty path and the filter number it was
// given.
TOdpoved ZobrazitSouborovyDialog(const TPozadavek& p) {
    QFileDialog d(Vlastnik(), p.titulek);
    // Our own dialog everywhere: its name filters ignore letter case, so "*.jpg" also
    // finds "PHOTO.JPG"; the programs ask their own overwrite questions.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setOption(QFileDialog::DontConfirmOverwrite);
    d.setFilter(d.filter() & ~QDir::CaseSensitive);
    // Without a folder of its own the dialog starts in the home folder, not in
    // whatever folder the program was started from.
    d.setDirectory(QDir::homePath());
    const QStringList filtry = NazvoveFiltry(p.filtr);
    if (!filtry.isEmpty()) {
        d.setNameFilters(filtry);
        // indexFiltru counts from 1 and the list from 0. With three filters, 0 selects the first
        // and 7 the third, so a stale number cannot index outside the list.
        const int i = qBound(1, p.indexFiltru, int(filtry.size()));
        d.selectNameFilter(filtry[i - 1]);
    }
    if (p.druh == TDruh::Ulozit) {
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setFileMode(QFileDialog::AnyFile);
    } else {
        d.setAcceptMode(QFileDialog::AcceptOpen);
        d.setFileMode(QFileDialog::ExistingFile);
    }
    // The offered value may be a folder, a full path or a bare name. A relative one is looked up
    // in the home folder, not in the working directory. If the folder of an offered file does not
    // exist, the dialog stays in the home folder but still offers the file name.
    if (!p.hodnota.isEmpty()) {
        const QFileInfo fi =
            QDir::isRelativePath(p.hodnota) ? QFileInfo(QDir::home(), p.hodnota) : QFileInfo(p.hodnota);
        if (fi.isDir()) {
            d.setDirectory(fi.absoluteFilePath());
        } else {
            if (fi.absoluteDir().exists()) d.setDirectory(fi.absolutePath());
            d.selectFile(fi.fileName());
        }
    }
    // This must come before the preview: it sets the dialog's size, and the preview then widens
    // what it finds by its own 220 + 40 pixels. The preview needs no delete here, since the dialog
    // becomes its parent.
    PripravitSouborovyDialog(d, p.druh == TDruh::Ulozit);
    if (p.nahled && p.druh == TDruh::Otevrit) new app::TNahledSouboru(d, app::NahledPresQt);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {idCancel, {}, p.indexFiltru};
    // indexOf gives -1 for a filter that is not in the list; adding 1 makes it 0, and the return
    // below raises that to 1.
    const int index = filtry.isEmpty() ? 1 : int(filtry.indexOf(d.selectedNameFilter())) + 1;
    return {idOk, d.selectedFiles().first(), index < 1 ? 1 : index};
}

// An empty text can come back with idOk, when the user confirms an empty field, so callers must
// tell a cancelled input by the button and not by the text.
TOdpoved ZobrazitVstup(const TPozadavek& p) {
    QInputDialog d(Vlastnik());
    d.setWindowTitle(p.titulek);
    d.setLabelText(p.text);
    d.setTextValue(p.hodnota);
    d.setOkButtonText(QStringLiteral("OK"));
    d.setCancelButtonText(QStringLiteral("Storno"));
    if (d.exec() != QDialog::Accepted) return {idCancel, {}, 1};
    return {idOk, d.textValue(), 1};
}

// Joins the rounded size with the exact count: 1048576 reads "1,0 MB (1 048 576 bajtů)".
QString Velikost(qint64 bajty) {
    QLocale cz(QLocale::Czech, QLocale::CzechRepublic);
    return QStringLiteral("%1 (%2 bajtů)").arg(KratkaVelikost(bajty), cz.toString(bajty));
}

// A file system that keeps no creation time yields an invalid value, shown as a dash.
QString Cas(const QDateTime& t) {
    if (!t.isValid()) return QStringLiteral("—");
    return t.toLocalTime().toString(QStringLiteral("d.M.yyyy H:mm:ss"));
}

// Nine letters in the order owner, group, others, as ls prints them: mode 644 gives "rw-r--r--".
QString Opravneni(QFileDevice::Permissions o) {
    QString s;
    s += o & QFileDevice::ReadOwner ? u'r' : u'-';
    s += o & QFileDevice::WriteOwner ? u'w' : u'-';
    s += o & QFileDevice::ExeOwner ? u'x' : u'-';
    s += o & QFileDevice::ReadGroup ? u'r' : u'-';
    s += o & QFileDevice::WriteGroup ? u'w' : u'-';
    s += o & QFileDevice::ExeGroup ? u'x' : u'-';
    s += o & QFileDevice::ReadOther ? u'r' : u'-';
    s += o & QFileDevice::WriteOther ? u'w' : u'-';
    s += o & QFileDevice::ExeOther ? u'x' : u'-';
    return s;
}

// A folder is counted through before the window opens, so the totals are complete when it appears
// and a large tree delays it.
void ZobrazitVlastnosti(const TPozadavek& p) {
    QFileInfo fi(p.hodnota);
    QDialog d(Vlastnik());
    // The root folder has no file name, so its path stands in the caption instead.
    d.setWindowTitle(QStringLiteral("Vlastnosti – ") +
                     (fi.fileName().isEmpty() ? fi.absoluteFilePath() : fi.fileName()));
    auto* form = new QFormLayout;
    auto radek = [&](const QString& popis, const QString& hodnota) {
        auto* l = new QLabel(hodnota);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(popis, l);
    };
    radek(QStringLiteral("Název:"), fi.fileName());
    radek(QStringLiteral("Umístění:"), fi.absolutePath());
    if (p.typ == 1 || fi.isDir()) {
        qint64 soubory = 0, slozky = 0, celkem = 0;
        // Hidden entries count too, while "." and ".." are left out, or the folder and its parent
        // would be counted again. Links to folders are counted but not entered, so a link pointing
        // upwards cannot make the walk endless.
        QDirIterator it(fi.absoluteFilePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo f = it.fileInfo();
            if (f.isDir()) {
                ++slozky;
            } else {
                ++soubory;
                celkem += f.size();
            }
        }
        radek(QStringLiteral("Typ:"), QStringLiteral("Složka"));
        radek(QStringLiteral("Obsahuje:"), QStringLiteral("%1 souborů, %2 složek").arg(soubory).arg(slozky));
        radek(QStringLiteral("Velikost:"), Velikost(celkem));
    } else {
        radek(QStringLiteral("Typ:"), QMimeDatabase().mimeTypeForFile(fi).comment());
        radek(QStringLiteral("Velikost:"), Velikost(fi.size()));
    }
    radek(QStringLiteral("Vytvořeno:"), Cas(fi.birthTime()));
    radek(QStringLiteral("Změněno:"), Cas(fi.lastModified()));
    radek(QStringLiteral("Otevřeno:"), Cas(fi.lastRead()));
    radek(QStringLiteral("Vlastník:"), fi.owner() + QStringLiteral(" / ") + fi.group());
    radek(QStringLiteral("Oprávnění:"), Opravneni(fi.permissions()));
    auto* tlacitka = new QDialogButtonBox(QDialogButtonBox::Close);
    tlacitka->button(QDialogButtonBox::Close)->setText(QStringLiteral("Zavřít"));
    // The Close button has the reject role, so the box reports it through rejected and not through
    // accepted.
    QObject::connect(tlacitka, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto* vrstva = new QVBoxLayout(&d);
    vrstva->addLayout(form);
    vrstva->addWidget(tlacitka);
    d.setMinimumWidth(SirkaTitulku(d, d.windowTitle()));
    d.exec();
}

// Expects p.text in the shape TextOProgramu builds, with the name on the first line; a text of one
// line leaves the lower label empty.
void ZobrazitOProgramu(const TPozadavek& p) {
    QDialog d(Vlastnik());
    d.setWindowTitle(p.titulek);
    auto* vrstva = new QVBoxLayout(&d);
    auto* nazev = new QLabel(p.hodnota);
    QFont f = nazev->font();
    f.setPointSizeF(f.pointSizeF() * 1.8);
    f.setBold(true);
    nazev->setFont(f);
    nazev->setAlignment(Qt::AlignCenter);
    vrstva->addWidget(nazev);
    // The text's first line is the name again; the rest goes below it.
    QString zbytek = p.text.section(u'\n', 1);
    auto* text = new QLabel(zbytek);
    text->setAlignment(Qt::AlignCenter);
    vrstva->addWidget(text);
    auto* tlacitka = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(tlacitka, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    vrstva->addWidget(tlacitka);
    d.setMinimumWidth(320);
    d.exec();
}

// Created on first use. A QPointer turns null when its window is destroyed elsewhere, so
// UvolnitOkna cannot delete a window twice; the empty entry stays in the list until then.
QList<QPointer<QDialog>>& Okna() {
    static QList<QPointer<QDialog>> okna;
    return okna;
}

}  // namespace

// The kinds that only show something return a default TOdpoved; the others fill in the button and,
// where there is one, the value.
TOdpoved Zobrazit(const TPozadavek& p) {
    switch (p.druh) {
        case TDruh::Info:
        case TDruh::Zprava:
        case TDruh::Varovani:
        case TDruh::Chyba:
        case TDruh::Dotaz:
            return {ZobrazitZpravu(p), {}, 1};
        case TDruh::Vstup:
            return ZobrazitVstup(p);
        case TDruh::Otevrit:
        case TDruh::Ulozit:
            return ZobrazitSouborovyDialog(p);
        case TDruh::Vlastnosti:
            ZobrazitVlastnosti(p);
            return {};
        case TDruh::OProgramu:
            ZobrazitOProgramu(p);
            return {};
        // Nothing is drawn for this kind here: the function TextoveOkno builds that window from
        // arguments of its own.
        case TDruh::TextoveOkno:
            return {};
        case TDruh::Tisk: {
            // The dialog works on the caller's printer and leaves the accepted choices in it.
            // Without a printer there is nothing to set, so the request counts as cancelled.
            if (!p.tiskarna) return {idCancel, {}, 1};
            QPrintDialog dialog(p.tiskarna, Vlastnik());
            dialog.setWindowTitle(p.titulek);
            dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
            return {dialog.exec() == QDialog::Accepted ? idOk : idCancel, {}, 1};
        }
    }
    return {};
}

QString TextOProgramu(const QString& nazevProgramu, const QString& sestaveni) {
    QStringList r;
    // The name has to stay first, because ZobrazitOProgramu drops the first line and shows the
    // name as a heading.
    r << nazevProgramu;
    // The whole version of the suite, as ieconv --version and the engine's
    // library carry it; VerzeProgramu() gives its first two numbers.
    if (!VerzeProgramu().isEmpty()) r << QStringLiteral("Verze ") + QCoreApplication::applicationVersion();
    r << QStringLiteral("Sestavení ") + sestaveni;
    r << QStringLiteral("Freeware");
    r << QStringLiteral("© Tarkol");
    return r.join(u'\n');
}

// Blocks until the user closes the window. Closing only hides it; the object lives on until
// UvolnitOkna.
void TextoveOkno(const QString& titulek, const QString& text, int sirka, int vyska, bool zalamovat, int posuvniky,
                 bool pevnePismo, bool jenCteni) {
    // Owned by the application, not by the window that asked: it stays until the
    // program ends, one per call.
    auto* okno = new QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    okno->setWindowTitle(titulek);
    okno->setFixedSize(qMax(sirka, 50), qMax(vyska, 50));
    auto* edit = new QPlainTextEdit(okno);
    edit->setObjectName(QStringLiteral("TextoveOkno_Text"));
    edit->setPlainText(text);
    edit->setLineWrapMode(zalamovat ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // 0 shows both bars, 1 only the horizontal one, 3 only the vertical one, and any other number
    // none.
    const bool vodorovny = posuvniky == 0 || posuvniky == 1;
    const bool svisly = posuvniky == 0 || posuvniky == 3;
    edit->setHorizontalScrollBarPolicy(vodorovny ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(svisly ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (pevnePismo) {
        QFont f(QStringLiteral("Courier New"), 10);
        // Where Courier New is not installed, the hint makes the substitute a typewriter face too,
        // so columns in the text stay aligned.
        f.setStyleHint(QFont::TypeWriter);
        f.setFixedPitch(true);
        edit->setFont(f);
    }
    edit->setReadOnly(jenCteni);
    auto* vrstva = new QVBoxLayout(okno);
    vrstva->setContentsMargins(0, 0, 0, 0);
    vrstva->addWidget(edit);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect r = s->geometry();
        okno->move(r.x() + (r.width() - okno->width()) / 2, r.y() + (r.height() - okno->height()) / 2);
    }
    // Entered before exec(), which returns only after closing, so that the window is counted and
    // can be released while it is still open.
    Okna().append(okno);
    okno->exec();
}

// Has to run while the QApplication still exists, since widgets cannot outlive it. Deleting an
// entry that is already null does nothing.
void UvolnitOkna() {
    for (const auto& o : Okna()) delete o.data();
    Okna().clear();
}

// Counts windows that still exist, the closed ones included, since closing does not destroy them.
int PocetOken() {
    int n = 0;
    for (const auto& o : Okna())
        if (o) ++n;
    return n;
}

}  // namespace Jadrko::okna

namespace Jadrko {

namespace {

// Qt's file list writes sizes and dates in the system's language ("1.50 KiB",
// "500 bytes", "12 Dec 2023 14:05:00") whatever the program's own: the dialogs
// show them through this model in Czech. Columns: name, size, type, date.
class TCeskeSloupce : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Replaces only the displayed text of sizes and dates. The size of a folder, the other columns
    // and the other roles go through to Qt, and so does everything when the source is not a file
    // system model.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
            const auto* soubory = qobject_cast<const QFileSystemModel*>(sourceModel());
            // The view's index belongs to this proxy; the file system model understands only its
            // own.
            const QModelIndex zdroj = mapToSource(index);
            if (soubory && zdroj.isValid()) {
                if (index.column() == 3) return DatumZmeny(soubory->lastModified(zdroj));
                if (!soubory->isDir(zdroj)) return KratkaVelikost(soubory->size(zdroj));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

    QVariant headerData(int sekce, Qt::Orientation smer, int role) const override {
        static const char* const kTitulky[] = {"Název", "Velikost", "Typ", "Datum změny"};
        if (role == Qt::DisplayRole && smer == Qt::Horizontal && sekce >= 0 && sekce < 4)
            return QString::fromUtf8(kTitulky[sekce]);
        return QIdentityProxyModel::headerData(sekce, smer, role);
    }
};

}  // namespace

// Steps are of 1024: 1023 gives "1023 B", 1536 gives "1,5 kB" and 1048576 gives "1,0 MB".
QString KratkaVelikost(qint64 bajty) {
    if (bajty < 1024) return QString::number(bajty) + QStringLiteral(" B");
    static const char* const kJednotky[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double hodnota = double(bajty) / 1024;
    int i = 0;
    // The limit of 5 keeps i inside the table. The largest qint64 is about 8 EB, so the last unit
    // suffices.
    while (hodnota >= 1024 && i < 5) {
        hodnota /= 1024;
        ++i;
    }
    return QLocale(QLocale::Czech, QLocale::CzechRepublic).toString(hodnota, 'f', 1) + u' ' +
           QString::fromLatin1(kJednotky[i]);
}

QString DatumZmeny(const QDateTime& cas) {
    if (!cas.isValid()) return {};
    return cas.toLocalTime().toString(QStringLiteral("d.M.yyyy H:mm"));
}

// Works on Qt's own dialog, so DontUseNativeDialog must already be set. The proxy model belongs to
// the dialog and goes with it.
void PripravitSouborovyDialog(QFileDialog& dialog, bool ulozit) {
    dialog.setLabelText(QFileDialog::Accept, ulozit ? QStringLiteral("&Uložit") : QStringLiteral("&Otevřít"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Storno"));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Hledat v:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Název souboru:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Typ souborů:"));
    dialog.setProxyModel(new TCeskeSloupce(&dialog));
    // Size, type and date always whole; the name takes what is left (a long name is
    // shortened in the middle, as the list does anyway).
    if (auto* seznam = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* zahlavi = seznam->header();
        zahlavi->setStretchLastSection(false);
        // The mode for all columns comes first; set afterwards, it would overwrite the stretching
        // of the name column.
        zahlavi->setSectionResizeMode(QHeaderView::ResizeToContents);
        zahlavi->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog.resize(dialog.sizeHint().expandedTo(QSize(900, 500)));
}

}  // namespace Jadrko
