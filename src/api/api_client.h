#pragma once

// The typed layer over the configured HTTP client: sends one request through the
// request steps and turns the answer into a Result.

#include "api/request_options.h"
#include "utils/json_reader.h"
#include "utils/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class HttpClient;

template <class T>
using FromJson = std::function<T(const QJsonValue &)>;

namespace api_detail {

// Decoding without a decoder: the payload taken as the payload type.
template <class T>
T decodeAs(const QJsonValue &payload)
{
    if constexpr (std::is_same_v<T, Unit>) {
        return Unit{};
    } else if constexpr (std::is_same_v<T, QJsonValue>) {
        return payload;
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        return json::requireObject(payload);
    } else if constexpr (std::is_same_v<T, QJsonArray>) {
        return json::requireArray(payload);
    } else if constexpr (std::is_same_v<T, QString>) {
        if (!payload.isString())
            throw json::JsonTypeError(QStringLiteral("data: expected string, got %1").arg(json::kindName(payload)));
        return payload.toString();
    } else {
        throw json::JsonTypeError(QStringLiteral("data: no decoder for this payload type"));
    }
}

Failure typeErrorFailure(const json::JsonTypeError &e);
Failure formatErrorFailure(const QString &description);

} // namespace api_detail

class ApiClient {
public:
    static constexpr qint64 kMaxBodyBytes = 16LL * 1024 * 1024;

    explicit ApiClient(HttpClient &http) : m_http(&http) {}

    template <class T = QJsonValue>
    QCoro::Task<Result<T>> get(QString path, FromJson<T> fromJson = {}, QueryParams queryParameters = {})
    {
        RequestOptions o;
        o.method = "GET";
        o.path = std::move(path);
        o.queryParameters = std::move(queryParameters);
        co_return handleResponse<T>(co_await send(std::move(o)), fromJson);
    }

    template <class T = QJsonValue>
    QCoro::Task<Result<T>> post(QString path, RequestBody data = {}, FromJson<T> fromJson = {})
    {
        RequestOptions o;
        o.method = "POST";
        o.path = std::move(path);
        o.body = std::move(data);
        co_return handleResponse<T>(co_await send(std::move(o)), fromJson);
    }

    template <class T = QJsonValue>
    QCoro::Task<Result<T>> put(QString path, RequestBody data, FromJson<T> fromJson = {})
    {
        RequestOptions o;
        o.method = "PUT";
        o.path = std::move(path);
        o.body = std::move(data);
        co_return handleResponse<T>(co_await send(std::move(o)), fromJson);
    }

    // DELETE without body or query.
    template <class T = Unit>
    QCoro::Task<Result<T>> del(QString path, FromJson<T> fromJson = {})
    {
        RequestOptions o;
        o.method = "DELETE";
        o.path = std::move(path);
        co_return handleResponse<T>(co_await send(std::move(o)), fromJson);
    }

    // Runs every request step and answers the whole decoded body (no envelope
    // unwrapping), or the mapped Failure.
    QCoro::Task<Result<QJsonValue>> send(RequestOptions options);

    // The envelope's payload: "data" of an object body (null when absent), else the whole body.
    static QJsonValue payloadOf(const QJsonValue &body);

    // Decodes the payload; a type error becomes "数据解析失败: <description>", any other
    // decode error a Failure as well, so no decoder exception leaves a call.
    template <class T>
    static Result<T> handleResponse(const Result<QJsonValue> &raw, const FromJson<T> &fromJson)
    {
        if (raw.isFailure())
            return raw.template castFailure<T>();
        // Every answer of the API is an envelope object: anything else in a 2xx answer
        // (a proxy's page, an empty body) is a format failure, never a success.
        if (!raw.data().isObject())
            return Result<T>(api_detail::formatErrorFailure(QStringLiteral("the answer is not an envelope")));
        const QJsonValue payload = payloadOf(raw.data());
        try {
            if (fromJson)
                return Result<T>::success(fromJson(payload));
            return Result<T>::success(api_detail::decodeAs<T>(payload));
        } catch (const json::JsonTypeError &e) {
            return Result<T>(api_detail::typeErrorFailure(e));
        } catch (const json::JsonFormatError &e) {
            return Result<T>(api_detail::formatErrorFailure(e.description()));
        } catch (const std::exception &e) {
            return Result<T>(api_detail::formatErrorFailure(QString::fromUtf8(e.what())));
        }
    }

    // One path segment, percent-encoded so ids cannot change which endpoint is called.
    static QString segment(const QString &id);
    static QString segment(qint64 id) { return QString::number(id); }

private:
    HttpClient *m_http;
};
