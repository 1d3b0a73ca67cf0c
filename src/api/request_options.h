#pragma once

// The request and answer records that the request steps pass along.

#include "utils/ordered_json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// A caller's query parameter value: a text, an integer, a flag or none (not sent).
class QueryValue {
public:
    QueryValue(std::nullopt_t) {}
    QueryValue(const QString &s) : m_text(s) {}
    QueryValue(const char *s) : m_text(QString::fromUtf8(s)) {}
    QueryValue(int v) : m_text(QString::number(v)) {}
    QueryValue(qint64 v) : m_text(QString::number(v)) {}
    QueryValue(bool v) : m_text(v ? QStringLiteral("true") : QStringLiteral("false")) {}
    template <class T>
    QueryValue(const std::optional<T> &v)
    {
        if (v)
            m_text = QueryValue(*v).m_text;
    }

    // The text form, or none when the parameter is not to be sent.
    const std::optional<QString> &text() const { return m_text; }

private:
    std::optional<QString> m_text;
};

using QueryParams = QList<std::pair<QString, QueryValue>>;
using QueryPairs = QList<std::pair<QString, QString>>;

// One file part of a multipart form: its bytes, or (sourcePath set) the file they are read
// from while they are sent, never held whole in memory.
struct MultipartFile {
    QString field;
    QString fileName;
    QByteArray content;
    QByteArray contentType = "application/octet-stream";
    QString sourcePath;
};

struct MultipartForm {
    QList<std::pair<QString, QString>> fields;
    QList<MultipartFile> files;

    // A form with one file part under `field`, named after the last component of the path and
    // streamed from it, whatever its size. nullopt with `error` set when it cannot be read.
    static std::optional<MultipartForm> fromFile(const QString &path, const QString &field = QStringLiteral("file"),
                                                 QString *error = nullptr);
    // What the form holds in memory (a streamed file counts for nothing).
    qint64 byteSize() const;
};

// A request body: none, JSON text, or a multipart form.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(const OrderedJson &json) : m_json(json.toJson()) {}
    RequestBody(const QJsonObject &json);
    RequestBody(const MultipartForm &form) : m_form(std::make_shared<MultipartForm>(form)) {}

    bool isEmpty() const { return !m_json && !m_form; }
    const std::optional<QByteArray> &json() const { return m_json; }
    const std::shared_ptr<MultipartForm> &form() const { return m_form; }
    // What the body holds in memory.
    qint64 byteSize() const;

private:
    std::optional<QByteArray> m_json;
    std::shared_ptr<MultipartForm> m_form;
};

struct RequestOptions {
    QByteArray method = "GET";
    QString path;                  // as the caller gave it, relative to the base URL
    QueryParams queryParameters;   // the caller's
    QueryPairs query;              // what goes on the wire, filled by the signature step
    QList<std::pair<QByteArray, QByteArray>> headers;
    RequestBody body;

    void setHeader(const QByteArray &name, const QByteArray &value);
    std::optional<QByteArray> header(const QByteArray &name) const;
};

// An answer with a status; `body` is the decoded JSON, or the text when the body is not JSON.
struct HttpResponse {
    int status = 0;
    QByteArray rawBody;
    QJsonValue body;

    static HttpResponse fromRaw(int status, const QByteArray &raw);
};

enum class TransportErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

QString transportErrorKindName(TransportErrorKind kind);

struct ApiErrorInfo {
    QString message;
    std::optional<int> code;
};

// A failed request as the error steps see it.
struct TransportError {
    TransportErrorKind kind = TransportErrorKind::unknown;
    QString message;                      // the transport's own text
    std::optional<HttpResponse> response; // when there was one
    std::optional<ApiErrorInfo> apiError; // the attached error once mapped
};
