// Jadrko against real message boxes and files: the question boxes' buttons and
// answers, the recording responder, the list and text routines, the file copy under
// a file-size limit and through links, the text windows kept for the application.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "apptest.h"
#include "jadrko.h"
#include "odpovidac.h"
#include "testsupport.h"

using namespace Jadrko;
namespace fs = std::filesystem;

namespace {

// Runs `act` on the first modal window that opens while `f` runs.
void PriModalnimOkne(const std::function<void(QWidget*)>& act) {
    // The timer has to be armed before the call that opens the window, because that call blocks
    // until the window closes. Its nested event loop delivers the timeouts, so `act` runs inside
    // the blocked call, up to about 10 ms after the window becomes active. `act` usually captures
    // the caller's locals by reference and must close the window itself, or the caller never gets
    // control back.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before `act` runs, since `act` may spin the event loop itself, as the file
            // dialog tests do with qWaitFor, and a further timeout would then enter it a second
            // time. The deletion is deferred because this code still runs inside the timer's own
            // signal.
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

void Zapsat(const fs::path& p, const std::string& obsah) {
    testsupport::WriteFileBytes(p, std::vector<uint8_t>(obsah.begin(), obsah.end()));
}

std::string Precist(const fs::path& p) {
    auto b = testsupport::ReadFileBytes(p);
    return std::string(b.begin(), b.end());
}

// Counts the direct entries of whatever kind: subfolders and links count as one each, even a link
// that leads nowhere, and nothing below a subfolder is counted.
int PocetSouboru(const fs::path& d) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++n;
    return n;
}

}  // namespace

// Qt Test runs each private slot as a test, except `init`, which runs before each test and data
// row, and the `_data` slots, which supply the rows for the slot of the same name. The class is
// defined in a source file, so its moc output has to be included at the end.
class TestJadrko : public QObject {
    Q_OBJECT
private slots:
    // An empty caption falls back to this title, and several tests compare it, so it is set afresh
    // each time and no test depends on what an earlier one left.
    void init() { NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace")); }

    // Kinds 1 and 2 offer two buttons, 3 and 4 add Storno; odd kinds carry the question icon and
    // even ones the warning icon. Kind 3, for example, is a question with three buttons.
    void dotazSkutecneOkno_data() {
        QTest::addColumn<int>("druh");
        QTest::addColumn<int>("klavesa");  // 0: click "Ano"
        QTest::addColumn<int>("ikona");
        QTest::addColumn<QStringList>("tlacitka");
        QTest::addColumn<int>("vysledek");
        const QStringList ak2 = {"&Ano", "&Ne"};
        const QStringList ak3 = {"&Ano", "&Ne", "Storno"};
        // Enter goes to the default button, which is Ne for all four kinds, so an unthinking Enter
        // never confirms.
        QTest::newRow("1 Enter = No") << 1 << int(Qt::Key_Return) << int(QMessageBox::Question) << ak2 << idNo;
        QTest::newRow("2 Yes") << 2 << 0 << int(QMessageBox::Warning) << ak2 << idYes;
        QTest::newRow("3 Esc = Cancel") << 3 << int(Qt::Key_Escape) << int(QMessageBox::Question) << ak3 << idCancel;
        QTest::newRow("4 Enter = No") << 4 << int(Qt::Key_Return) << int(QMessageBox::Warning) << ak3 << idNo;
        // With no Storno in the box, Esc has to mean Ne; compare kind 3, where it gives idCancel.
        QTest::newRow("2 Esc = No") << 2 << int(Qt::Key_Escape) << int(QMessageBox::Warning) << ak2 << idNo;
    }
    void dotazSkutecneOkno() {
        QFETCH(int, druh);
        QFETCH(int, klavesa);
        QFETCH(int, ikona);
        QFETCH(QStringList, tlacitka);
        QFETCH(int, vysledek);
        // Filled in while the box is open and compared only after Dotaz has returned, because a
        // failing QCOMPARE in the callback would leave just the lambda and not the test.
        QString titulek, vychozi;
        QStringList texty;
        int ikonaOkna = -1;
        PriModalnimOkne([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            titulek = box->windowTitle();
            ikonaOkna = box->icon();
            vychozi = box->defaultButton() ? box->defaultButton()->text() : QString();
            QPushButton* ano = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                texty << b->text();
                if (b->text() == "&Ano") ano = qobject_cast<QPushButton*>(b);
            }
            // The key is sent to the box and not to a button, so the row checks the box's own
            // choice of default and escape button.
            if (klavesa == 0)
                ano->click();
            else
                QTest::keyClick(box, Qt::Key(klavesa));
        });
        const int r = Dotaz(QString(), QStringLiteral("Opravdu?"), druh);
        QCOMPARE(r, vysledek);
        QCOMPARE(titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(ikonaOkna, ikona);
        QCOMPARE(vychozi, QStringLiteral("&Ne"));
        // Only the set of labels matters; the order of buttons depends on the platform's layout,
        // so both lists are sorted first.
        texty.sort();
        tlacitka.sort();
        QCOMPARE(texty, tlacitka);
    }

    // Kinds outside 1 to 4 return 0, which is no button's answer, and leave no record with the
    // responder.
    void dotazJinehoDruhuNicNeukaze() {
        TZaznamovyOdpovidac o;
        QCOMPARE(Dotaz("x", "y", 5), 0);
        QCOMPARE(Dotaz("x", "y", 0), 0);
        QVERIFY(o.Zaznamy().isEmpty());
    }

    void odpovidacZaznamenaAOdpovi() {
        // While this object exists the boxes and dialogs open no window: each call takes its
        // answer from the queue for its sort and is recorded. Buttons, texts and files are queued
        // separately, and an empty queue stands for the default button or a cancelled dialog.
        TZaznamovyOdpovidac o;
        o.ZaraditTlacitko(idYes);
        o.ZaraditTlacitko(idCancel);
        QCOMPARE(Dotaz(QString(), "a", 1), idYes);
        QCOMPARE(Dotaz("Pozor", "b", 2), idNo);  // a button the box does not have reads as No
        QCOMPARE(Dotaz("Pozor", "c", 4), idNo);  // empty queue: the default button
        ZpravaInfoTitulek(QString(), "d");
        ZpravaVarovani("Chyba", "e");
        QString hodnota = "12";
        o.ZaraditText("x3");
        // The queued text replaces "12" and the call returns true. The second call finds the queue
        // empty, returns false and must leave "x3" as it was.
        QVERIFY(VstupniText("Přejít", "Zadejte", &hodnota));
        QCOMPARE(hodnota, QStringLiteral("x3"));
        QVERIFY(!VstupniText("Přejít", "Zadejte", &hodnota));
        QCOMPARE(hodnota, QStringLiteral("x3"));
        o.ZaraditSoubor("/tmp/a.jpg", 2);
        // The request holds the caption, folder, file name, filter list and filter index. The
        // answer brings back the queued index 2, not the 1 that was asked for.
        const TVyberSouboru v = DialogOtevrit({"Otevřít", "/tmp", "b.jpg", "JPEG (*.jpg)|*.jpg|Vše|*", 1});
        QCOMPARE(v.soubor, QStringLiteral("/tmp/a.jpg"));
        QCOMPARE(v.indexFiltru, 2);
        QVERIFY(DialogUlozit({}).soubor.isEmpty());

        // Records stand in call order: three questions at 0 to 2, two messages at 3 and 4, two
        // text inputs at 5 and 6, two file dialogs at 7 and 8.
        const auto& z = o.Zaznamy();
        QCOMPARE(z.size(), 9);
        QCOMPARE(z[0].titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(z[0].typ, 1);
        QCOMPARE(z[1].titulek, QStringLiteral("Pozor"));
        QCOMPARE(int(z[3].druh), int(TDruh::Info));
        QCOMPARE(z[3].titulek, QStringLiteral("Fotografická dokumentace"));
        QCOMPARE(int(z[4].druh), int(TDruh::Varovani));
        // The record keeps the value offered to the user, not the answer: "12" was there before
        // "x3" replaced it.
        QCOMPARE(z[5].hodnota, QStringLiteral("12"));
        // The folder and the bare file name of the request are joined into one path.
        QCOMPARE(z[7].hodnota, QStringLiteral("/tmp/b.jpg"));
    }

    void strazUkazeChybuAkce() {
        TZaznamovyOdpovidac o;
        QAction a;
        // PripojAkci connects the action through a guard that catches what the handler throws and
        // shows it as an error box, so the exception does not escape through Qt's signal code.
        app::PripojAkci(&a, [] { throw app::EChyba(QStringLiteral("Soubor nelze otevřít.")); });
        a.trigger();
        QCOMPARE(o.Zaznamy().size(), 1);
        QCOMPARE(int(o.Zaznamy()[0].druh), int(TDruh::Chyba));
        QCOMPARE(o.Zaznamy()[0].text, QStringLiteral("Soubor nelze otevřít."));
        // Emptied so that the last check sees only what the second action does.
        o.Vycistit();
        QAction b;
        // EAbort ends an action silently: the guard catches it and shows no box.
        app::PripojAkci(&b, [] { throw app::EAbort(); });
        b.trigger();
        QVERIFY(o.Zaznamy().isEmpty());
    }

    // A library's exception: the cause in Czech when the text names one the
    // programs know, the library's words only as the details; an error of ours
    // keeps its own details.
    void strazPrekladaPricinu() {
        TZaznamovyOdpovidac o;
        QAction a, b, c;
        app::PripojAkci(&a, [] {
            // The cause is taken from the running system's own wording of ENOSPC, so the test
            // follows the C library in use. It stands behind other text, which shows that the
            // known phrase is found anywhere in the message.
            throw std::runtime_error("Cannot create file \"/x/y.bmp\". " + std::generic_category().message(ENOSPC));
        });
        app::PripojAkci(&b, [] { throw std::runtime_error("the codec went astray"); });
        app::PripojAkci(&c,
                        [] { throw app::EChyba(QStringLiteral("Zápis selhal: Na disku došlo místo."), "disk full"); });
        // Triggered in order, so records 0, 1 and 2 belong to `a`, `b` and `c`. The first gets the
        // general sentence plus the cause, the second the general sentence alone, the third its
        // own text unchanged.
        for (QAction* x : {&a, &b, &c}) x->trigger();
        QCOMPARE(o.Texty(), (QStringList{"Operaci nelze dokončit. Na disku došlo místo.", "Operaci nelze dokončit.",
                                         "Zápis selhal: Na disku došlo místo."}));
        QVERIFY(o.Zaznamy()[0].podrobnosti.startsWith("Cannot create file"));
        QCOMPARE(o.Zaznamy()[1].podrobnosti, QStringLiteral("the codec went astray"));
        QCOMPARE(o.Zaznamy()[2].podrobnosti, QStringLiteral("disk full"));
    }

    // The causes behind the texts of the system (as C++, C and Qt word them) and of
    // SQLite; an unknown text has none.
    void pricinyVeSlovech() {
        QCOMPARE(PricinaZTextu(QString::fromStdString(std::generic_category().message(EACCES))),
                 QStringLiteral("K souboru nebo složce nemáte přístupová práva."));
        QCOMPARE(PricinaZTextu(qt_error_string(EROFS)), QStringLiteral("Disk je připojen jen pro čtení."));
        // Of the two troubles named here, the one in brackets is reported, because lack of space
        // is the cause and the I/O error its effect.
        QCOMPARE(PricinaZTextu(QStringLiteral("disk I/O error (database or disk is full)")),
                 QStringLiteral("Na disku nebo v databázi došlo místo."));
        // The longer text wins over a shorter one inside it.
        QCOMPARE(PricinaZTextu(QStringLiteral("database disk image is malformed")),
                 QStringLiteral("Soubor databáze je poškozený."));
        QCOMPARE(PricinaZTextu(QStringLiteral("something else")), QString());
        QCOMPARE(PricinaSqlite(SQLITE_FULL), QStringLiteral("Na disku nebo v databázi došlo místo."));
        // An extended result code: SQLITE_IOERR (10) in the low byte and 3 above it, 10 + 3 * 256
        // = 778. It has to lead to the same sentence as the I/O errors in general.
        QCOMPARE(PricinaSqlite(SQLITE_IOERR_WRITE),
                 QStringLiteral("Při čtení nebo zápisu souboru databáze došlo k chybě."));
        // The parent folder is missing, so even opening for writing cannot create the file.
        // PricinaSouboru reads the error that the failed open left in the QFile, so it has to come
        // after it.
        QFile chybi(QStringLiteral("/nonexistent-folder/x.txt"));
        QVERIFY(!chybi.open(QIODevice::WriteOnly));
        QCOMPARE(PricinaSouboru(chybi), QStringLiteral("Soubor nebo složka neexistuje."));
    }

    // The real box keeps the library's words behind its details button.
    void zpravaSPodrobnostmi() {
        QString podrobnosti, text;
        PriModalnimOkne([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box) {
                podrobnosti = box->detailedText();
                text = box->text();
            }
            // Sent outside the condition, so the blocked ZpravaChyba gets its closing key whatever
            // kind of window came up.
            QTest::keyClick(w, Qt::Key_Return);
        });
        ZpravaChyba(QString(), QStringLiteral("Chyba databáze: Na disku nebo v databázi došlo místo."),
                    QStringLiteral("database or disk is full"));
        QCOMPARE(text, QStringLiteral("Chyba databáze: Na disku nebo v databázi došlo místo."));
        QCOMPARE(podrobnosti, QStringLiteral("database or disk is full"));
    }

    void verzeAOProgramu() {
        QCOMPARE(VerzeProgramu(), QStringLiteral("1.0"));
        TZaznamovyOdpovidac o;
        // Only the name and the date are passed in; the version in the text comes from the program
        // itself.
        OProgramu("Fotografická dokumentace", "2011-11-10");
        QCOMPARE(o.Zaznamy().size(), 1);
        const QString t = o.Zaznamy()[0].text;
        for (const char* s : {"Fotografická dokumentace", "1.0", "2011-11-10", "Freeware", "Tarkol"})
            QVERIFY2(t.contains(QString::fromUtf8(s)), s);
    }

    // The newest item goes to the front, an equal one is removed without regard to letter case,
    // and the list is cut to the limit. Here "A" displaces "a", so three items remain and none is
    // lost at the end.
    void pridatDoSeznamu() {
        QStringList s = {"c", "b", "a"};
        PridatDoSeznamu(s, "A", 3);
        QCOMPARE(s, (QStringList{"A", "c", "b"}));
        s = {"c", "b", "a"};
        // No duplicate this time: four items against a limit of three, so the last one, "a", drops
        // out.
        PridatDoSeznamu(s, "d", 3);
        QCOMPARE(s, (QStringList{"d", "c", "b"}));
        s = {"c", "b"};
        PridatDoSeznamu(s, "d", 3);
        QCOMPARE(s, (QStringList{"d", "c", "b"}));
        s.clear();
        // Even a limit of 0 keeps the item just added.
        PridatDoSeznamu(s, "x", 0);
        QCOMPARE(s, QStringList{"x"});
    }

    void textoveRutiny() {
        // The last argument picks the side: 0 left, 1 centre, 2 right. Width 6 leaves three blanks
        // for "abc"; centring puts 3 / 2 = 1 in front and the other two behind.
        QCOMPARE(ZarovnatText("abc", 6, 0), QStringLiteral("abc   "));
        QCOMPARE(ZarovnatText("abc", 6, 1), QStringLiteral(" abc  "));
        QCOMPARE(ZarovnatText("abc", 6, 2), QStringLiteral("   abc"));
        // A text longer than the width keeps its beginning in all three modes, right alignment
        // included.
        for (int z = 0; z < 3; ++z) QCOMPARE(ZarovnatText("abc", 2, z), QStringLiteral("ab"));
        QCOMPARE(RetezecZnaku(u'-', 3), QStringLiteral("---"));
        // A negative count gives an empty text, the same as no characters at all.
        QCOMPARE(RetezecZnaku(u'-', -1), QString());
        QCOMPARE(JenCislice("1a2 č3"), QStringLiteral("123"));
    }

    void faktaOPocitaci() {
        // These values differ from machine to machine, so only their presence or shape is checked,
        // such as three numbers joined by dots for the system version.
        QVERIFY(!JmenoUzivatele().isEmpty());
        QVERIFY(!JmenoPocitace().isEmpty());
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(VerzeSystemu()).hasMatch());
        QVERIFY(!NazevSystemu().isEmpty());
        QVERIFY(VerzeMDAC().startsWith("3."));
    }

    void kopirovatSoubor() {
        testsupport::TempDir d;
        Zapsat(d / "zdroj.jpg", "obsah fotografie");
        QVERIFY(KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "cil.jpg")));
        QCOMPARE(Precist(d / "cil.jpg"), std::string("obsah fotografie"));
        // Over an existing, longer target.
        Zapsat(d / "jiny.jpg", std::string(100000, 'x'));
        // The source has 16 bytes and the old target 100000, so the comparison would show any
        // leftover tail of the longer file.
        QVERIFY(KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "jiny.jpg")));
        QCOMPARE(Precist(d / "jiny.jpg"), std::string("obsah fotografie"));
        // Letter case makes other files here.
        QVERIFY(KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "ZDROJ.jpg")));
        // zdroj.jpg, cil.jpg, jiny.jpg and ZDROJ.jpg; on a file system that ignored letter case
        // the last would be the source itself.
        QCOMPARE(PocetSouboru(d.path()), 4);
        // Refused, and the files stay.
        QVERIFY(!KopirovatSoubor(Q(d / "chybi.jpg"), Q(d / "x.jpg")));
        QVERIFY(!fs::exists(d / "x.jpg"));
        // From here to the hard link, source and target are one file reached by different names.
        // Comparing path texts would catch only the first case; opening such a target for writing
        // could empty the source before it is read, which is why its content is compared
        // afterwards.
        QVERIFY(!KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "zdroj.jpg")));
        QVERIFY(!KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "." / "zdroj.jpg")));
        fs::create_symlink(d / "zdroj.jpg", d / "odkaz.jpg");
        QVERIFY(!KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "odkaz.jpg")));
        QVERIFY(!KopirovatSoubor(Q(d / "odkaz.jpg"), Q(d / "zdroj.jpg")));
        fs::create_hard_link(d / "zdroj.jpg", d / "tvrdy.jpg");
        QVERIFY(!KopirovatSoubor(Q(d / "tvrdy.jpg"), Q(d / "zdroj.jpg")));
        QCOMPARE(Precist(d / "zdroj.jpg"), std::string("obsah fotografie"));
        // A link to itself never resolves, so the copy must report failure and not throw or hang.
        fs::create_symlink(d / "smycka", d / "smycka");
        QVERIFY(!KopirovatSoubor(Q(d / "smycka"), Q(d / "y.jpg")));
        fs::create_directory(d / "adresar");
        // A folder is refused as source and as target, and a missing target folder is not created.
        QVERIFY(!KopirovatSoubor(Q(d / "adresar"), Q(d / "y.jpg")));
        QVERIFY(!KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "adresar")));
        QVERIFY(!KopirovatSoubor(Q(d / "zdroj.jpg"), Q(d / "nic" / "y.jpg")));
        // zdroj, cil, jiny, ZDROJ, odkaz, tvrdy, smycka and adresar make eight; a leftover from
        // any refused copy would be a ninth.
        QCOMPARE(PocetSouboru(d.path()), 8);  // no temporary file left behind
    }

    void kopirovatSouborPriLimituVelikosti() {
        testsupport::TempDir d;
        // 1 MiB against a limit of 64 KiB, so writing breaks off after a sixteenth of the file.
        const std::string velky(1 << 20, 'v');
        Zapsat(d / "velky.jpg", velky);
        Zapsat(d / "cil.jpg", "puvodni cil");
        const QString zdroj = Q(d / "velky.jpg"), cil = Q(d / "cil.jpg");
        // The limit is set in a child process, because it holds for the whole process and, with
        // the hard limit lowered too, an ordinary user could not raise it again for the later
        // tests.
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // A full disk, as far as this process can tell.
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit in bytes. With SIGXFSZ ignored, a write beyond them fails with
            // EFBIG and does not kill the process, so the copy routine gets to handle the error.
            rlimit r{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &r);
            // The exit code is turned round: 0 means the copy reported failure, as it should.
            // _exit skips the exit handlers and static destructors inherited from the parent and
            // keeps the child from running the remaining tests.
            _exit(KopirovatSoubor(zdroj, cil) ? 1 : 0);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // A child killed by a signal would carry no exit code, so this has to hold before the code
        // is read.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);  // the copy reported failure
        // A copy that breaks off must leave the old target whole and no partial file beside it:
        // only velky.jpg and cil.jpg remain.
        QCOMPARE(Precist(d / "cil.jpg"), std::string("puvodni cil"));
        QCOMPARE(PocetSouboru(d.path()), 2);
    }

    void vlastnostiSouboru() {
        testsupport::TempDir d;
        Zapsat(d / "foto.jpg", std::string(1234, 'x'));
        fs::create_directory(d / "Foto");
        Zapsat(d / "Foto" / "a.jpg", std::string(100, 'a'));
        Zapsat(d / "Foto" / "b.jpg", std::string(200, 'b'));
        {
            // Nothing for an empty or missing path or another mode.
            TZaznamovyOdpovidac o;
            // The responder lives only in this block. After it ends, the calls below open real
            // windows again.
            VlastnostiSouboru(QString(), 0);
            VlastnostiSouboru(Q(d / "chybi.jpg"), 0);
            VlastnostiSouboru(Q(d / "foto.jpg"), 2);
            QVERIFY(o.Zaznamy().isEmpty());
        }
        // Mode 0 is for a file and 1 for a folder. The size is formatted by the Czech locale and
        // not written out, because the separator between thousands is not a plain space.
        for (const auto& [cesta, rezim, ocekavano] :
             {std::tuple{d / "foto.jpg", 0, QLocale(QLocale::Czech).toString(1234) + " bajtů"},
              std::tuple{d / "Foto", 1, QStringLiteral("2 souborů, 0 složek")}}) {
            QStringList texty;
            QString titulek;
            PriModalnimOkne([&](QWidget* w) {
                titulek = w->windowTitle();
                // The expected text may stand in any label, so all of them are collected and
                // searched as one string.
                for (QLabel* l : w->findChildren<QLabel*>()) texty << l->text();
                static_cast<QDialog*>(w)->reject();
            });
            VlastnostiSouboru(Q(cesta), rezim);
            QVERIFY2(titulek.contains(Q(cesta.filename())), qPrintable(titulek));
            QVERIFY2(texty.join('|').contains(ocekavano), qPrintable(texty.join('|')));
        }
    }

    void spustitSouborBezShellu() {
        testsupport::TempDir d;
        // A program started directly gets the parameters as one argument, untouched
        // by any shell; other files go to the desktop's opener.
        Zapsat(d / "zorka", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/argumenty\"\n");
        // Gives the script its execute permission, without which the system would refuse to start
        // it. It writes the number of its arguments and the first one into a file beside itself.
        fs::permissions(d / "zorka", fs::perms::owner_all);
        fs::create_directory(d / "bin");
        Zapsat(d / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/otevreno\"\n");
        fs::permissions(d / "bin" / "xdg-open", fs::perms::owner_all);
        Zapsat(d / "foto.jpg", "x");
        const QByteArray cesta = qgetenv("PATH");
        // The test's xdg-open has to be found before the system's, so its folder goes first; the
        // rest of the path stays because the scripts call dirname.
        qputenv("PATH", QByteArray(d.path().c_str()) + "/bin:" + cesta);
        // Blanks, quotes, a semicolon and a command substitution: a shell would split or change
        // this text, so its unchanged arrival with an argument count of 1 shows that none was
        // involved.
        const QString parametr = QStringLiteral("/tmp/a b/\"x\"; rm -rf ~ $(id).jpg");
        const bool spusteno = SpustitSoubor(Q(d / "zorka"), parametr);
        const bool otevreno = SpustitSoubor(Q(d / "foto.jpg"), QString());
        // Restored before the first check, since a failing QVERIFY returns at once and would leave
        // the altered path to the tests that follow.
        qputenv("PATH", cesta);
        QVERIFY(spusteno);
        QVERIFY(otevreno);
        // Both lines written: the redirection creates the file before printf fills it.
        auto hotovo = [](const fs::path& p) {
            if (!fs::exists(p)) return false;
            const std::string t = Precist(p);
            return std::count(t.begin(), t.end(), '\n') >= 2;
        };
        // Both programs run on their own after SpustitSoubor returns, so their notes are polled
        // for up to five seconds.
        QVERIFY(QTest::qWaitFor([&] { return hotovo(d / "argumenty") && hotovo(d / "bin" / "otevreno"); }, 5000));
        QCOMPARE(QString::fromStdString(Precist(d / "argumenty")), "1\n" + parametr + "\n");
        QCOMPARE(QString::fromStdString(Precist(d / "bin" / "otevreno")), "1\n" + Q(d / "foto.jpg") + "\n");
        QVERIFY(!SpustitSoubor(QString(), QString()));
    }

    // The desktop's opener is not waited for: its failure within the limit calls
    // back later, as does an opener that is not there; one still running at the
    // limit has taken the file.
    void otevritVProstredi_data() {
        // The last command of the test's xdg-open, which decides how it ends; an empty text means
        // that no opener is created.
        QTest::addColumn<QString>("skript");
        QTest::addColumn<bool>("selhani");
        QTest::newRow("opened") << "exit 0" << false;
        QTest::newRow("no program for the file") << "exit 3" << true;
        // The shell kills itself, so the process ends by a signal and not by an exit code; that
        // counts as failure too.
        QTest::newRow("killed") << "kill -9 $$" << true;
        // Two seconds exceed the limit of 500 ms, so the exit code 3 comes too late to count.
        QTest::newRow("still running at the limit") << "sleep 2; exit 3" << false;
        QTest::newRow("no opener") << "" << true;
    }
    void otevritVProstredi() {
        QFETCH(QString, skript);
        QFETCH(bool, selhani);
        testsupport::TempDir d;
        fs::create_directory(d / "bin");
        if (!skript.isEmpty()) {
            // The note with the argument is written before the row's own ending, so it is there
            // even in the rows where the opener then fails.
            Zapsat(d / "bin" / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$(dirname \"$0\")/otevreno\"\n" + skript.toStdString() + "\n");
            fs::permissions(d / "bin" / "xdg-open", fs::perms::owner_all);
        }
        const QByteArray cesta = qgetenv("PATH");
        // Without the opener the path holds only the empty folder.
        qputenv("PATH", skript.isEmpty() ? QByteArray(d.path().c_str()) + "/bin"
                                         : QByteArray(d.path().c_str()) + "/bin:" + cesta);
        // A counter and not a flag, so that a callback made twice would differ from the expected
        // 1.
        int volano = 0;
        OtevritVProstredi(
            QStringLiteral("/tmp/tabulka.xls"), [&] { ++volano; }, 500);
        qputenv("PATH", cesta);
        if (selhani) {
            QTRY_COMPARE(volano, 1);
        } else {
            // That something does not happen can only be shown by waiting. The sleeping opener
            // ends after 2 s, so 2.5 s also covers its late exit code 3; for the quick one 300 ms
            // is enough.
            QTest::qWait(skript.startsWith("sleep") ? 2500 : 300);
            QCOMPARE(volano, 0);
        }
        // The opener runs on its own: on a busy machine it may write its note late.
        const fs::path otevreno = d / "bin" / "otevreno";
        // The comparison is retried until it holds or times out; a note that is not there yet
        // reads as an empty text.
        if (!skript.isEmpty())
            QTRY_COMPARE(QString::fromStdString(fs::exists(otevreno) ? Precist(otevreno) : std::string()),
                         QStringLiteral("/tmp/tabulka.xls\n"));
    }

    void dialogOtevritIgnorujeVelikostPismen() {
        testsupport::TempDir d;
        for (const char* n : {"A.JPG", "b.jpg", "c.png"}) Zapsat(d / n, "x");
        QStringList viditelne;
        PriModalnimOkne([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
            // Without the expected dialog there is nothing to inspect; the window is still closed
            // so that DialogOtevrit can return and the checks below fail.
            if (!model) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            // The folder is read on a worker thread; non-matching names are hidden.
            const QModelIndex koren = model->index(Q(d.path()));
            (void)QTest::qWaitFor([&] { return model->rowCount(koren) >= 2; }, 5000);
            // The wait above ends at two rows; the extra time lets a third name turn up if the
            // filter wrongly lets it through.
            QTest::qWait(100);
            for (int i = 0; i < model->rowCount(koren); ++i) {
                const QModelIndex x = model->index(i, 0, koren);
                // A name that does not match may remain in the model as a disabled row, so only
                // enabled rows count as offered.
                if (model->flags(x) & Qt::ItemIsEnabled) viditelne << x.data().toString();
            }
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("A.JPG");
            // QFileDialog makes accept protected, while it is public in QDialog; the virtual call
            // through the base still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        });
        const TVyberSouboru v = DialogOtevrit({"Otevřít", Q(d.path()), "", "JPEG Image File (*.jpg)|*.jpg", 1});
        viditelne.sort();
        QCOMPARE(viditelne, (QStringList{"A.JPG", "b.jpg"}));
        QCOMPARE(v.soubor, Q(d / "A.JPG"));
        QCOMPARE(v.indexFiltru, 1);
    }

    // A bare file name is offered in the home folder, and the dialog shows its
    // columns in Czech, whatever folder and language the program started with.
    void dialogUlozitVDomovskeSlozce() {
        QString slozka, nazev, titulekSloupce, storno;
        QSize velikost;
        PriModalnimOkne([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            QVERIFY(dialog);
            // All of this is read before the dialog is rejected; the rejection then makes
            // DialogUlozit return an empty file name.
            slozka = dialog->directory().absolutePath();
            nazev = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
            if (auto* model = dialog->findChild<QFileSystemModel*>())
                titulekSloupce = model->headerData(0, Qt::Horizontal).toString();
            velikost = dialog->size();
            if (auto* tlacitka = dialog->findChild<QDialogButtonBox*>())
                storno = tlacitka->button(QDialogButtonBox::Cancel)->text();
            dialog->reject();
        });
        const TVyberSouboru v = DialogUlozit({"Uložit", "", "Export", "Text (*.txt)|*.txt", 1});
        QVERIFY(v.soubor.isEmpty());
        QCOMPARE(slozka, QDir::home().absolutePath());
        QCOMPARE(nazev, QStringLiteral("Export"));
        QCOMPARE(titulekSloupce, QStringLiteral("Název"));
        QCOMPARE(storno, QStringLiteral("Storno"));
        QVERIFY(velikost.width() >= 780);
    }

    // The file list speaks Czech whatever the system's language: column titles,
    // sizes in B, kB and MB with a decimal comma, dates as day.month.year; and every
    // column is wide enough for what it shows.
    void dialogCeskeSloupce() {
        testsupport::TempDir d;
        // Sizes on both sides of the unit steps: 500 stays in bytes, 1536 / 1024 = 1,5 kB, and 3 *
        // 1024 * 1024 / 2 = 1572864 bytes = 1,5 MB.
        Zapsat(d / "maly.txt", std::string(500, 'x'));
        Zapsat(d / "stredni.txt", std::string(1536, 'x'));
        Zapsat(d / "fotografie pacienta s dlouhým názvem.jpg", std::string(3 * 1024 * 1024 / 2, 'x'));
        // Sets the modification time, given in local time, to a fixed minute so that the date
        // column has a known text.
        const auto touch = testsupport::RunTool("touch -d '2023-12-12 14:05' " + testsupport::Quote(d / "maly.txt"));
        QCOMPARE(touch.exitCode, 0);
        QStringList titulky;
        // Rows are kept by file name, so the checks do not depend on the dialog's sort order.
        std::map<QString, QStringList> radky;
        std::vector<std::pair<int, int>> sirky;  // column width, what its texts need
        PriModalnimOkne([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            auto* strom = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            if (!strom) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            // Taken from the view, because the root index and the cell indexes must belong to the
            // model the view shows.
            QAbstractItemModel* model = strom->model();
            (void)QTest::qWaitFor([&] { return model->rowCount(strom->rootIndex()) >= 3; }, 5000);
            // Rows can appear before their details and the column widths have settled.
            QTest::qWait(200);
            for (int c = 0; c < model->columnCount(strom->rootIndex()); ++c) {
                titulky << model->headerData(c, Qt::Horizontal).toString();
                // A column needs the larger of its widest cell and its title. The cast is there
                // because QTreeView makes sizeHintForColumn protected, while the base class has it
                // public.
                const int potreba = std::max(static_cast<QAbstractItemView*>(strom)->sizeHintForColumn(c),
                                             strom->header()->sectionSizeHint(c));
                sirky.emplace_back(strom->columnWidth(c), potreba);
            }
            for (int r = 0; r < model->rowCount(strom->rootIndex()); ++r) {
                QStringList bunky;
                for (int c = 0; c < model->columnCount(strom->rootIndex()); ++c)
                    bunky << model->index(r, c, strom->rootIndex()).data().toString();
                radky[bunky.first()] = bunky;
            }
            dialog->reject();
        });
        (void)DialogOtevrit({"Otevřít", Q(d.path()), "", "Vše (*.*)|*.*", 1});
        QCOMPARE(titulky, (QStringList{"Název", "Velikost", "Typ", "Datum změny"}));
        QCOMPARE(radky["maly.txt"].value(1), QStringLiteral("500 B"));
        QCOMPARE(radky["maly.txt"].value(3), QStringLiteral("12.12.2023 14:05"));
        QCOMPARE(radky["stredni.txt"].value(1), QStringLiteral("1,5 kB"));
        QCOMPARE(radky["fotografie pacienta s dlouhým názvem.jpg"].value(1), QStringLiteral("1,5 MB"));
        for (size_t c = 0; c < sirky.size(); ++c)
            QVERIFY2(sirky[c].first >= sirky[c].second,
                     qPrintable(QStringLiteral("sloupec %1: %2 < %3").arg(c).arg(sirky[c].first).arg(sirky[c].second)));
    }

    // Each program has an icon of its own in every size of the desktop's icon theme.
    void ikonyProgramu() {
        const QIcon zorka = app::IkonaProgramu(QStringLiteral("zorka"));
        const QIcon vidimka = app::IkonaProgramu(QStringLiteral("vidimka"));
        for (const int s : {16, 32, 48, 64, 128, 256}) {
            QVERIFY(zorka.availableSizes().contains(QSize(s, s)));
            QVERIFY(vidimka.availableSizes().contains(QSize(s, s)));
        }
        // Pixels are compared, since two icons with the same sizes could still show the same
        // picture.
        QVERIFY(zorka.pixmap(32).toImage() != vidimka.pixmap(32).toImage());
        // A name with no icon gives a null icon, not some default one.
        QVERIFY(app::IkonaProgramu(QStringLiteral("jiny")).isNull());
        // One call sets both the window icon and the desktop file name, by which a desktop can
        // match the windows to the program's entry.
        app::NastavitIkonuProgramu(QStringLiteral("zorka"));
        QCOMPARE(QApplication::windowIcon().pixmap(48).toImage(), zorka.pixmap(48).toImage());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("zorka"));
    }

    // The programs' numbers, dates and Qt's own texts are Czech in any environment.
    void cestinaAplikace() {
        // Nothing is set up here: the default locale must already be Czech from the start of the
        // application.
        QCOMPARE(QLocale().language(), QLocale::Czech);
        QCOMPARE(QLocale().standaloneMonthName(12), QStringLiteral("prosinec"));
        QCOMPARE(QLocale().toString(1.5, 'f', 2), QStringLiteral("1,50"));
        // Qt's own translation of the word, unlike the Storno that the save dialog shows on its
        // button.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Zrušit"));
    }

    // A message box is at least as wide as its caption, which the window manager
    // would otherwise cut short.
    void zpravaSirokaJakoTitulek() {
        // A long caption over a very short question, so only the caption can account for the
        // width.
        const QString titulek = QStringLiteral("Máte připravený nový záznam, který ještě nebyl uložen");
        int sirka = 0, potreba = 0;
        PriModalnimOkne([&](QWidget* w) {
            // Measured in bold, the wider form in which window managers often draw captions.
            QFont tucne = w->font();
            tucne.setBold(true);
            potreba = QFontMetrics(tucne).horizontalAdvance(titulek);
            sirka = w->width();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QCOMPARE(Dotaz(titulek, QStringLiteral("Uložit?"), 1), idNo);
        QVERIFY2(sirka > potreba, qPrintable(QStringLiteral("%1 <= %2").arg(sirka).arg(potreba)));
    }

    void textoveOknoZustavaAplikaci() {
        // Earlier tests may have left windows behind, so the growth is checked and not an absolute
        // number.
        const int pred = PocetOkenAplikace();
        for (int i = 0; i < 2; ++i) {
            QString text;
            bool jenCteni = false;
            QSize velikost;
            PriModalnimOkne([&](QWidget* w) {
                auto* e = w->findChild<QPlainTextEdit*>("TextoveOkno_Text");
                text = e->toPlainText();
                jenCteni = e->isReadOnly();
                velikost = w->size();
                // Closing the window ends the blocked call but does not free the window; it stays
                // in the count below.
                static_cast<QDialog*>(w)->reject();
            });
            TextoveOkno("Karta 7", "Jméno:    Jan", 680, 450, true, 2, true, true);
            QCOMPARE(text, QStringLiteral("Jméno:    Jan"));
            QVERIFY(jenCteni);
            QCOMPARE(velikost, QSize(680, 450));
        }
        // Two calls with the same arguments make two windows; the first is not reused.
        QCOMPARE(PocetOkenAplikace(), pred + 2);
        // Releases all kept windows, also those counted in `pred`, so the count falls to 0 and not
        // back to `pred`.
        UvolnitOknaAplikace();
        QCOMPARE(PocetOkenAplikace(), 0);
    }
};

APP_TEST_MAIN(TestJadrko)
#include "tst_jadrko.moc"
