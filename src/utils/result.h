#pragma once

// Outcome of every backend call: exactly one of Success (with the decoded data)
// or Failure (a user-facing message and an optional backend code).

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

template <class T>
struct Success {
    T data;
};

struct Failure {
    QString message;
    std::optional<int> code;

    bool operator==(const Failure &) const = default;
};

// An empty payload (the backend's data is ignored).
struct Unit {
    bool operator==(const Unit &) const = default;
};

template <class T>
class Result {
public:
    Result(Success<T> s) : m_value(std::move(s)) {}
    Result(Failure f) : m_value(std::move(f)) {}

    static Result success(T data) { return Result(Success<T>{std::move(data)}); }
    static Result failure(QString message, std::optional<int> code = std::nullopt)
    {
        return Result(Failure{std::move(message), code});
    }

    bool isSuccess() const { return std::holds_alternative<Success<T>>(m_value); }
    bool isFailure() const { return !isSuccess(); }
    explicit operator bool() const { return isSuccess(); }

    const T &data() const { return std::get<Success<T>>(m_value).data; }
    T &data() { return std::get<Success<T>>(m_value).data; }
    T takeData() { return std::move(std::get<Success<T>>(m_value).data); }
    const Failure &failure() const { return std::get<Failure>(m_value); }
    // The failure's message, or empty on success.
    QString message() const { return isSuccess() ? QString() : failure().message; }
    std::optional<int> code() const { return isSuccess() ? std::nullopt : failure().code; }

    // Same failure as another payload type.
    template <class U>
    Result<U> castFailure() const
    {
        return Result<U>(failure());
    }

private:
    std::variant<Success<T>, Failure> m_value;
};

// Carries a message and optional code from the error mapping to ApiClient.
class ApiException : public std::exception {
public:
    ApiException(QString message, std::optional<int> code = std::nullopt)
        : m_message(std::move(message)), m_code(code), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const { return m_message; }
    std::optional<int> code() const { return m_code; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<int> m_code;
    QByteArray m_utf8;
};

// The thrown form of a Failure (repositories, AuthService). toString() is the
// platform-style text "Exception: <message>" that screens strip before showing.
class AppException : public std::exception {
public:
    explicit AppException(QString message, std::optional<int> code = std::nullopt)
        : m_message(std::move(message)), m_code(code), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const { return m_message; }
    std::optional<int> code() const { return m_code; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<int> m_code;
    QByteArray m_utf8;
};
