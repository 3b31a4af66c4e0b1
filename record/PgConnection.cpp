// The line database through libpq's non-blocking calls, each wait a local event loop on the
// connection's socket. Only this file includes libpq.

#include "record/PgConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <libpq-fe.h>

#include <vector>

namespace rq70 {

namespace {

// The library ends its messages with a newline and may run them over several lines.
QString OneLine(const char* message) {
    return QString::fromUtf8(message).simplified();
}

struct ConninfoOptions {
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options{nullptr, &PQconninfoFree};
    QString error;
};

ConninfoOptions ParseConninfo(const QString& conninfo) {
    ConninfoOptions parsed;
    char* error = nullptr;
    parsed.options.reset(PQconninfoParse(conninfo.toUtf8().constData(), &error));
    if (!parsed.options) {
        parsed.error = error ? OneLine(error) : QStringLiteral("out of memory");
        PQfreemem(error);
    }
    return parsed;
}

// postgresql://user:secret@host/...: a password in the URI's user part.
bool UriHoldsPassword(const QString& conninfo) {
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (!conninfo.startsWith(scheme, Qt::CaseInsensitive))
            continue;
        const QString rest = conninfo.mid(scheme.size());
        const QString authority = rest.left(rest.indexOf(QRegularExpression(QStringLiteral("[/?]"))));
        const qsizetype at = authority.lastIndexOf(u'@');
        return at > 0 && authority.left(at).contains(u':');
    }
    return false;
}

} // namespace

void PgConnection::Deleter::operator()(pg_conn* connection) const {
    PQfinish(connection);
}

PgConnection::PgConnection() = default;
PgConnection::~PgConnection() = default;

bool PgConnection::IsOpen() const {
    return connection_ && PQstatus(connection_.get()) == CONNECTION_OK;
}

void PgConnection::Close() {
    connection_.reset();
}

QString PgConnection::User() const {
    return connection_ ? QString::fromUtf8(PQuser(connection_.get())) : QString();
}

bool PgConnection::WaitForSocket(bool forWriting, int timeoutMs) {
    const int socket = PQsocket(connection_.get());
    if (socket < 0)
        return false;
    QEventLoop loop;
    QSocketNotifier notifier(socket, forWriting ? QSocketNotifier::Write : QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] { loop.exit(1); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.exit(0); });
    deadline.start(qMax(0, timeoutMs));
    waiting_ = &loop;
    const bool ready = loop.exec() == 1;
    waiting_ = nullptr;
    return ready;
}

void PgConnection::Interrupt() {
    if (waiting_)
        waiting_->exit(0);
}

QString PgConnection::Open(const QString& conninfo, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The program's name for the server's activity view; the connection string may name another.
    // Keywords before the expanded string are overridden by it.
    const QByteArray expanded = conninfo.toUtf8();
    const char* keywords[] = {"fallback_application_name", "dbname", nullptr};
    const char* values[] = {"rq70-flash", expanded.constData(), nullptr};
    connection_.reset(PQconnectStartParams(keywords, values, 1));
    if (!connection_)
        return QStringLiteral("out of memory");
    if (PQstatus(connection_.get()) == CONNECTION_BAD) {
        const QString error = OneLine(PQerrorMessage(connection_.get()));
        connection_.reset();
        return error;
    }
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED) {
            const QString error = OneLine(PQerrorMessage(connection_.get()));
            connection_.reset();
            return error;
        }
        if (!WaitForSocket(polling == PGRES_POLLING_WRITING, int(deadline.remainingTime()))) {
            connection_.reset();
            return QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0, 0, 'f', 1);
        }
        polling = PQconnectPoll(connection_.get());
    }
    // The server's notices ("already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(
        connection_.get(), [](void*, const char*) {}, nullptr);
    // Sends and receives below wait on the socket instead of inside the library.
    if (PQsetnonblocking(connection_.get(), 1) != 0) {
        const QString error = OneLine(PQerrorMessage(connection_.get()));
        connection_.reset();
        return error;
    }
    return {};
}

PgResult PgConnection::Failed(bool connectionLost) {
    PgResult result;
    result.connectionLost = connectionLost;
    result.error = connection_ ? OneLine(PQerrorMessage(connection_.get())) : QStringLiteral("not connected");
    if (connectionLost)
        connection_.reset();
    return result;
}

PgResult PgConnection::Exec(const QByteArray& sql, const QList<QByteArray>& parameters, int timeoutMs) {
    if (!IsOpen()) {
        PgResult result = Failed(true);
        result.error = QStringLiteral("not connected");
        return result;
    }
    const QDeadlineTimer deadline(timeoutMs);
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const QByteArray& parameter : parameters) {
        values.push_back(parameter.isNull() ? nullptr : parameter.constData());
        lengths.push_back(int(parameter.size()));
    }
    pg_conn* connection = connection_.get();
    // Without parameters the simple protocol, which also takes several statements at once.
    const int sent = parameters.isEmpty()
                         ? PQsendQuery(connection, sql.constData())
                         : PQsendQueryParams(connection, sql.constData(), int(values.size()), nullptr,
                                             values.data(), lengths.data(), nullptr, 0);
    if (sent != 1)
        return Failed(PQstatus(connection) != CONNECTION_OK);

    // Everything out first, then the answer in as it comes.
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0)
            break;
        if (flushed < 0 || !WaitForSocket(true, int(deadline.remainingTime()))) {
            PgResult result = Failed(true);
            if (flushed > 0)
                result.error =
                    QStringLiteral("the server took no more data within %1 s").arg(timeoutMs / 1000);
            return result;
        }
    }
    PgResult result;
    result.ok = true;
    for (;;) {
        while (PQisBusy(connection)) {
            if (!WaitForSocket(false, int(deadline.remainingTime()))) {
                PgResult late = Failed(true);
                late.error = QStringLiteral("no answer from the server within %1 s").arg(timeoutMs / 1000);
                return late;
            }
            if (PQconsumeInput(connection) != 1)
                return Failed(true);
        }
        PGresult* answer = PQgetResult(connection);
        if (!answer)
            break;
        const ExecStatusType status = PQresultStatus(answer);
        if (status == PGRES_TUPLES_OK) {
            for (int row = 0; row < PQntuples(answer); ++row) {
                QStringList cells;
                for (int column = 0; column < PQnfields(answer); ++column)
                    cells << (PQgetisnull(answer, row, column)
                                  ? QString()
                                  : QString::fromUtf8(PQgetvalue(answer, row, column),
                                                      PQgetlength(answer, row, column)));
                result.rows << cells;
            }
        } else if (status != PGRES_COMMAND_OK && result.ok) {
            result.ok = false;
            // The primary message and its detail; not the context, which quotes the parameters.
            const char* primary = PQresultErrorField(answer, PG_DIAG_MESSAGE_PRIMARY);
            const char* detail = PQresultErrorField(answer, PG_DIAG_MESSAGE_DETAIL);
            result.error = primary ? OneLine(primary) : OneLine(PQresultErrorMessage(answer));
            if (detail)
                result.error += QStringLiteral(" (%1)").arg(OneLine(detail));
            const char* state = PQresultErrorField(answer, PG_DIAG_SQLSTATE);
            result.sqlState = state ? QString::fromLatin1(state) : QString();
            if (PQstatus(connection) != CONNECTION_OK)
                result.connectionLost = true;
        }
        PQclear(answer);
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        result.connectionLost = true;
        if (result.ok) {
            result.ok = false;
            result.error = OneLine(PQerrorMessage(connection));
        }
        connection_.reset();
    }
    return result;
}

QString ConninfoForDisplay(const QString& conninfo) {
    const ConninfoOptions parsed = ParseConninfo(conninfo);
    if (!parsed.options)
        return QStringLiteral("(a connection string that cannot be read)");
    QStringList shown;
    for (const PQconninfoOption* option = parsed.options.get(); option->keyword; ++option) {
        const QLatin1String keyword(option->keyword);
        if (!option->val || keyword == QLatin1String("password") || option->dispchar[0] == '*')
            continue;
        if (keyword == QLatin1String("service") || keyword == QLatin1String("host") ||
            keyword == QLatin1String("hostaddr") || keyword == QLatin1String("port") ||
            keyword == QLatin1String("dbname") || keyword == QLatin1String("user"))
            shown << QStringLiteral("%1=%2").arg(keyword, QString::fromUtf8(option->val));
    }
    return shown.isEmpty() ? QStringLiteral("(the library's defaults)") : shown.join(u' ');
}

QString ConninfoProblem(const QString& conninfo) {
    static const QString elsewhere =
        QStringLiteral("a password does not belong on the command line, in RQ70_DB or in a station's "
                       "config file, where others can read it: put it in ~/.pgpass (or the file PGPASSFILE "
                       "names) or in a service file, "
                       "and give the rest of the connection");
    // Before reading it: the library's message about a string it cannot read could quote the
    // password back.
    if (conninfo.contains(QLatin1String("password"), Qt::CaseInsensitive) || UriHoldsPassword(conninfo))
        return elsewhere;
    const ConninfoOptions parsed = ParseConninfo(conninfo);
    if (!parsed.options)
        return QStringLiteral("the database connection cannot be read: %1").arg(parsed.error);
    for (const PQconninfoOption* option = parsed.options.get(); option->keyword; ++option) {
        if (option->val && QLatin1String(option->keyword) == QLatin1String("password"))
            return elsewhere;
    }
    return {};
}

} // namespace rq70
