// The fixture of the dialog suites: Vidimka started in a temporary data folder with
// a real SQLite file, every window that Jadrko would show recorded by the responder,
// and cards and code-list rows written by plain SQL beside the program.
#pragma once

#include <QDateTime>
#include <QSqlQuery>
#include <QTest>
#include <filesystem>
#include <memory>

#include "apptest.h"
#include "hlavni_f.h"
#include "odpovidac.h"
#include "testsupport.h"

namespace prostredi {

// A card that needs no setup: a test changes only the fields it is about. The QVariant fields can
// also carry SQL NULL, which poznamka and datum do unless set; the defaults of zdrPoj and diagnoza
// match rows that Pojistovny() writes.
struct TKarta {
    QString jmeno = QStringLiteral("Jan");
    QString prijmeni = QStringLiteral("Novák");
    QString rc = QStringLiteral("7103150011");
    QString rok = QStringLiteral("1971");
    QString zdrPoj = QStringLiteral("111");
    QString pohlavi = QStringLiteral("muž");
    QVariant diagnoza = QStringLiteral("Gonartróza");
    QVariant poznamka;
    QVariant datum;  // "yyyy-MM-dd HH:mm:ss" as stored
};

// The order of the members matters: they are destroyed in reverse, so the main window goes first,
// while the responder and the temporary folder still exist.
struct TProstredi {
    testsupport::TempDir d;
    Jadrko::TZaznamovyOdpovidac o;
    std::unique_ptr<vidimka::THlavni> h;

    TProstredi() {
        Jadrko::NastavTitulekAplikace(QStringLiteral("Fotografická dokumentace"));
        std::filesystem::create_directories(d / "program");
        h = std::make_unique<vidimka::THlavni>(vidimka::TNastaveni{Q(d / "data"), Q(d / "program")});
        if (!h->FormCreate()) qFatal("the start-up failed");
        // Drops whatever the start-up recorded, so that a test counts only the windows it causes
        // itself.
        o.Vycistit();
    }

    // The false keeps this lookup from opening the connection: it hands back the one registered
    // under the window's name as it stands.
    QSqlDatabase Db() const { return QSqlDatabase::database(h->NazevSpojeni, false); }

    // Values go to the ? placeholders in order; false means that either the preparation or the
    // execution failed.
    bool Sql(const QString& prikaz, const QVariantList& hodnoty = {}) {
        QSqlQuery q(Db());
        if (!q.prepare(prikaz)) return false;
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        return q.exec();
    }

    // The first column of the first row. A failed query and one without rows both give an invalid
    // QVariant.
    QVariant Hodnota(const QString& dotaz, const QVariantList& hodnoty = {}) {
        QSqlQuery q(Db());
        q.prepare(dotaz);
        for (const QVariant& v : hodnoty) q.addBindValue(v);
        if (!q.exec() || !q.next()) return QVariant();
        return q.value(0);
    }

    // A failed QVERIFY marks the test as failed but by default returns only from this helper, so
    // the caller carries on.
    void Karta(const TKarta& k) {
        QVERIFY(Sql(QStringLiteral("INSERT INTO Hlavni (Jmeno, Prijmeni, RC, RokNaroz, ZdrPoj, Pohlavi, Diagnoza, "
                                   "Poznamka, Datum) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {k.jmeno, k.prijmeni, k.rc, k.rok, k.zdrPoj, k.pohlavi, k.diagnoza, k.poznamka, k.datum}));
    }

    // The cards differ in surname alone and share even the rc. The query is opened once, after the
    // last insert; Karta() by itself leaves that to the caller.
    void Prijmeni(const QStringList& prijmeni) {
        for (const QString& p : prijmeni) {
            TKarta k;
            k.prijmeni = p;
            Karta(k);
        }
        h->OtevritDotaz();
    }

    void Pojistovny() {
        QVERIFY(Sql("INSERT INTO CiselnikZdrPoj (Kod, Popis) VALUES ('111', 'Všeobecná zdravotní pojišťovna'), "
                    "('201', 'Vojenská zdravotní pojišťovna'), ('211', 'Zdravotní pojišťovna ministerstva vnitra')"));
        QVERIFY(Sql("INSERT INTO CiselnikDiagnoza (Popis) VALUES ('Gonartróza'), ('Koxartróza'), ('Zlomenina')"));
    }

    // The surnames of the main record set's rows, in its order.
    QStringList Seznam() const {
        // Goes through the rows by index, whereas Aktualni() names no row and reads the record
        // set's current one.
        QStringList s;
        const auto* ds = h->ADODataSet1;
        for (int i = 0; i < ds->RecordCount(); ++i) s << ds->TextAt(i, ds->FieldIndex(QStringLiteral("Prijmeni")));
        return s;
    }

    QString Aktualni(const QString& pole = QStringLiteral("Prijmeni")) const { return h->ADODataSet1->AsString(pole); }
};

}  // namespace prostredi
