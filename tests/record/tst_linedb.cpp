// The line's database as stations meet it: the built rq70-flash against a PostgreSQL server of
// the test's own, which is missing, stopped hard and started again, and refuses what it must.
// After each fault the table holds every line of the record, once.

#include "PgCluster.h"
#include "SimulatedDevice.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct FlashRun {
    int status = -1;
    QString out;
    QString err;
};

FlashRun RunFlash(const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    process.start(RQ70_FLASH_PATH, arguments);
    FlashRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("rq70-flash did not end");
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The ids of a record's lines, as the shipper names them (a line without one by its bytes).
QStringList RecordIds(const QString& path) {
    QStringList ids;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.isEmpty())
            continue;
        const QString id = record.value("id").toString();
        ids << (id.isEmpty()
                    ? QString::fromLatin1(QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex())
                    : id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A record line as a station writes it, for records that need more lines than a test can update.
QByteArray RecordLine(int n, const QString& station) {
    return QJsonDocument(QJsonObject{{"id", QStringLiteral("%1-%2").arg(station).arg(n, 6, 10, QChar('0'))},
                                     {"station", station},
                                     {"end", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                     {"verdict", n % 7 == 0 ? "failure" : "success"},
                                     {"slot", 1 + n % 8},
                                     {"identification", QStringLiteral("SN%1").arg(n)}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

void Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class LineDbTest : public QObject {
    Q_OBJECT

    PgCluster cluster;
    QTemporaryDir folder;

    QString Db(const QString& role = QStringLiteral("postgres")) const {
        return cluster.Conninfo(QStringLiteral("rq70"), role);
    }
    // The table's ids, sorted, with how many rows there are.
    QStringList TableIds(int* rows = nullptr) {
        QString out;
        const QString error = cluster.Psql("SELECT id FROM rq70_updates ORDER BY id", "rq70", &out);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        QStringList ids = out.split('\n', Qt::SkipEmptyParts);
        if (rows)
            *rows = int(ids.size());
        std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return a < b; });
        return ids;
    }
    int Rows() {
        int rows = 0;
        TableIds(&rows);
        return rows;
    }

private slots:
    void initTestCase() {
        QVERIFY(folder.isValid());
        const QString error = cluster.Init();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A station whose database is not there when the shift starts, then is, then is stopped hard
    // in the middle of the shift and started again: the updates never wait for it, the lines
    // wait and say why, and at the shift's end every line is in the table once.
    void aShiftLosesNothingWhileTheDatabaseIsAway() {
        const QString record = folder.filePath("station.jsonl");
        SimulatedDevice unit;
        QVERIFY(unit.Start(1));
        QProcess station;
        station.start(RQ70_FLASH_PATH,
                      {"station", RQ70_SAMPLE_UPDATE_FILE, "--port", unit.PortDir() + "/COM1", "--record",
                       record, "--db", Db(), "--json", "--station", "bench-3", "--http", "127.0.0.1:0"});
        QVERIFY(station.waitForStarted());
        QByteArray events;
        const auto waitFor = [&](const QByteArray& text, int count = 1) {
            const QDeadlineTimer deadline(30000);
            while (events.count(text) < count && !deadline.hasExpired() &&
                   station.state() == QProcess::Running) {
                station.waitForReadyRead(200);
                events += station.readAllStandardOutput();
            }
            return events.count(text) >= count;
        };
        // The unit is updated while the server is down, and its line waits for it.
        QVERIFY2(waitFor("\"verdict\":\"success\""), events.constData());
        QVERIFY2(waitFor("\"event\":\"db_backlog\""), events.constData());
        QVERIFY(events.contains("cannot reach the database"));
        QVERIFY(events.contains("\"lines\":1"));

        QVERIFY(cluster.Start().isEmpty());
        QCOMPARE(RunFlash({"db", "init", "--db", Db()}).status, 0);
        // The retry after the back-off finds it; the backlog drains.
        QTRY_COMPARE_WITH_TIMEOUT(Rows(), 1, 40000);
        QVERIFY2(waitFor("\"lines\":0"), events.constData());

        // Stopped as by a crash; the next unit's line waits, then arrives.
        QVERIFY(cluster.Stop(true).isEmpty());
        QVERIFY(unit.Stop());
        QVERIFY(unit.Start(1));
        QVERIFY2(waitFor("\"verdict\":\"success\"", 2), events.constData());
        QVERIFY2(waitFor("\"lines\":1", 2), events.constData());
        QVERIFY(cluster.Start().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(Rows(), 2, 40000);

        // The station's board lists the line's records, searched as its page searches them: by
        // station and by file name, whatever the case, newest first, a page at a time.
        QVERIFY(waitFor("\"event\":\"board\""));
        QUrl board;
        for (const QByteArray& line : events.split('\n')) {
            if (const QJsonObject event = QJsonDocument::fromJson(line).object();
                event.value("event") == "board")
                board = QUrl(event.value("url").toString());
        }
        QNetworkAccessManager manager;
        const auto records = [&](const QString& query) {
            std::unique_ptr<QNetworkReply> reply(
                manager.get(QNetworkRequest(board.resolved(QUrl("/api/records?" + query)))));
            QSignalSpy(reply.get(), &QNetworkReply::finished).wait(30000);
            return QJsonDocument::fromJson(reply->readAll()).object();
        };
        QJsonObject page = records("q=BENCH-3&limit=1");
        QCOMPARE(page.value("total").toInt(), 2);
        QCOMPARE(page.value("records").toArray().size(), 1);
        page = records("q=rq70-demo.krv&limit=1&offset=1");
        QCOMPARE(page.value("total").toInt(), 2);
        QFile first(record);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(page.value("records").toArray().first().toObject().value("id"),
                 QJsonDocument::fromJson(first.readLine()).object().value("id"));
        QCOMPARE(records("q=bench-4").value("total").toInt(-1), 0);

        ::kill(pid_t(station.processId()), SIGTERM);
        QVERIFY(station.waitForFinished(20000));
        events += station.readAllStandardOutput();
        QCOMPARE(station.exitCode(), 0);
        const QJsonObject summary = QJsonDocument::fromJson(events.trimmed().split('\n').last()).object();
        QCOMPARE(summary.value("event").toString(), QString("summary"));
        QCOMPARE(summary.value("database").toObject().value("lines").toInt(-1), 0);
        QCOMPARE(TableIds(), RecordIds(record));
        QString station3;
        QVERIFY(cluster.Psql("SELECT DISTINCT station FROM rq70_updates", "rq70", &station3).isEmpty());
        QCOMPARE(station3.trimmed(), QString("bench-3"));

        // The line's history answers as the record does, filters and all.
        const FlashRun csv = RunFlash({"history", "--db", Db(), "--station", "bench-3", "--csv"});
        QCOMPARE(csv.status, 0);
        QCOMPARE(csv.out.count("\r\n"), 3);
        const FlashRun failures =
            RunFlash({"history", "--db", Db(), "--station", "bench-3", "--verdict", "failure", "--json"});
        QCOMPARE(failures.status, 0);
        QVERIFY(failures.out.isEmpty());
        // The newest line of the line is this station's last.
        QFile written(record);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject last =
            QJsonDocument::fromJson(written.readAll().trimmed().split('\n').last()).object();
        const FlashRun newest = RunFlash({"history", "--db", Db(), "--last", "1", "--json"});
        QCOMPARE(QJsonDocument::fromJson(newest.out.toUtf8()).object().value("id"), last.value("id"));
    }

    // A shipper killed at any moment sends again at most what lies after its cursor: a killed
    // `ship --follow` over a big backlog, then a cursor put back as after a kill between the commit
    // and the cursor's write. Nothing is missing, nothing is there twice.
    void aKilledShipperNeitherLosesNorRepeats() {
        QVERIFY(cluster.IsRunning() || cluster.Start().isEmpty());
        QCOMPARE(RunFlash({"db", "init", "--db", Db()}).status, 0);
        const QString record = folder.filePath("killed.jsonl");
        QByteArray backlog;
        for (int n = 0; n < 6000; ++n)
            backlog += RecordLine(n, "killed");
        Append(record, backlog);
        const int before = Rows();

        QProcess follower;
        follower.start(RQ70_FLASH_PATH, {"ship", "--follow", "--record", record, "--db", Db()});
        // Killed as soon as the first batch is in, long before the last.
        QTRY_VERIFY_WITH_TIMEOUT(Rows() > before, 30000);
        follower.kill();
        QVERIFY(follower.waitForFinished(5000));
        QVERIFY2(Rows() < before + 6000, "the shipper was killed too late to prove anything");

        const FlashRun rest = RunFlash({"ship", "--record", record, "--db", Db()});
        QVERIFY2(rest.status == 0, qPrintable(rest.err + rest.out));
        QCOMPARE(Rows(), before + 6000);

        // A cursor from before the last batches: they go again and are passed over by id.
        QFile cursor(record + ".shipped");
        QVERIFY(cursor.open(QIODevice::ReadOnly));
        QJsonObject saved = QJsonDocument::fromJson(cursor.readAll()).object();
        cursor.close();
        saved.insert("offset", saved.value("offset").toInteger() / 3);
        QVERIFY(cursor.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cursor.write(QJsonDocument(saved).toJson());
        cursor.close();
        const FlashRun again = RunFlash({"ship", "--record", record, "--db", Db(), "--json"});
        QCOMPARE(again.status, 0);
        QVERIFY2(again.out.contains("\"waiting\":0") && again.out.contains("\"set_aside\":0"),
                 qPrintable(again.out));
        int rows = 0;
        const QStringList ids = TableIds(&rows);
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), rows);
        for (const QString& id : RecordIds(record))
            QVERIFY2(ids.contains(id), qPrintable(id));

        // The record replaced by another of the same length, line for line (a rotated log): the
        // cursor does not fit it, and all of it goes.
        QByteArray rotated;
        for (int n = 0; n < 6000; ++n)
            rotated += RecordLine(n, "rotate");
        QVERIFY(QFile::remove(record));
        Append(record, rotated);
        QCOMPARE(RunFlash({"ship", "--record", record, "--db", Db()}).status, 0);
        QCOMPARE(Rows(), rows + 6000);
    }

    // A role with a station's grants does what a station needs; one without INSERT is told so and
    // its lines wait; a line the database cannot store is set aside once and holds up none after
    // it; a password is never taken from the command line.
    void rightsRefusalsAndPasswords() {
        QVERIFY(cluster.IsRunning() || cluster.Start().isEmpty());
        const FlashRun print = RunFlash({"db", "init", "--print"});
        QCOMPARE(print.status, 0);
        QVERIFY(print.out.contains("GRANT SELECT, INSERT ON rq70_updates TO \"rq70_station\""));
        QVERIFY(cluster
                    .Psql("CREATE ROLE rq70_station LOGIN; CREATE ROLE reader LOGIN;"
                          "GRANT SELECT ON rq70_updates TO reader;",
                          "rq70")
                    .isEmpty());
        // The printed SQL, grants and all, as an administrator would run it; twice changes nothing.
        QVERIFY(cluster.Psql(print.out, "rq70").isEmpty());
        QVERIFY(cluster.Psql(print.out, "rq70").isEmpty());

        const QString record = folder.filePath("rights.jsonl");
        Append(record, RecordLine(1, "rights") +
                           R"({"id":"rights-bad","slot":"left","end":"2026-12-08T10:00:00Z"})"
                           "\n" +
                           RecordLine(2, "rights") + "not a record\n" + RecordLine(3, "rights"));
        const FlashRun refused = RunFlash({"ship", "--record", record, "--db", Db("reader")});
        QCOMPARE(refused.status, 7);
        QVERIFY2(refused.out.contains("may not add lines") && refused.out.contains("INSERT"),
                 qPrintable(refused.out));
        QVERIFY2(refused.out.contains("5 waiting"), qPrintable(refused.out));

        const FlashRun shipped = RunFlash({"ship", "--record", record, "--db", Db("rq70_station")});
        QVERIFY2(shipped.status == 0, qPrintable(shipped.err + shipped.out));
        QVERIFY2(shipped.out.contains("3 line(s)") && shipped.out.contains("2 set aside"),
                 qPrintable(shipped.out));
        QCOMPARE(shipped.err.count("set aside"), 2);
        QString stored;
        QVERIFY(
            cluster.Psql("SELECT id FROM rq70_updates WHERE station = 'rights' ORDER BY id", "rq70", &stored)
                .isEmpty());
        QCOMPARE(stored.split('\n', Qt::SkipEmptyParts),
                 QStringList({"rights-000001", "rights-000002", "rights-000003"}));
        QFile aside(record + ".rejected");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        const QList<QByteArray> kept = aside.readAll().trimmed().split('\n');
        QCOMPARE(kept.size(), 2);
        QVERIFY(kept[0].contains("rights-bad") && kept[0].contains("integer"));
        QVERIFY(kept[1].contains("not a record"));
        // Sent again, nothing is set aside twice and nothing is added.
        const FlashRun again = RunFlash({"ship", "--record", record, "--db", Db("rq70_station")});
        QVERIFY(again.out.startsWith("0 line(s)"));
        QVERIFY(!again.err.contains("set aside"));
        // The station's role cannot change what is there.
        QVERIFY(!cluster.Psql("SET ROLE rq70_station; DELETE FROM rq70_updates", "rq70").isEmpty());

        for (const QString& secret : {QStringLiteral("host=/tmp password=hunter2 dbname=rq70"),
                                      QStringLiteral("postgresql://me:hunter2@db.example/rq70")}) {
            const FlashRun run = RunFlash({"ship", "--record", record, "--db", secret});
            QCOMPARE(run.status, 2);
            QVERIFY2(run.err.contains(".pgpass") && !run.err.contains("hunter2"), qPrintable(run.err));
        }
    }
};

QTEST_GUILESS_MAIN(LineDbTest)
#include "tst_linedb.moc"
