#pragma once

// Runs a coroutine to its end in a nested event loop, capped in time: the one way the
// suites wait for a task. The task's outcome lives on the heap, owned by the coroutine
// that drives it, so a task still running when the cap ends writes nowhere on a stack
// that has returned. A task that does not finish in time fails the running test.

#include <QByteArray>
#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

namespace test_support {

// Far above what any task of the suites needs; reached only when a task hangs.
inline constexpr int kTaskCapMs = 10'000;

// The result of a task run with runTask(): empty when it did not finish in time (the test
// has then failed). Reading a missing result ends the program, since there is nothing to
// go on with.
template <class T>
class TaskResult {
public:
    TaskResult() = default;
    explicit TaskResult(T value) : m_value(std::move(value)) {}

    explicit operator bool() const { return m_value.has_value(); }
    bool has_value() const { return m_value.has_value(); }
    T &operator*() { return check(); }
    const T &operator*() const { return const_cast<TaskResult *>(this)->check(); }
    T *operator->() { return &check(); }
    const T *operator->() const { return &const_cast<TaskResult *>(this)->check(); }
    T &value() { return check(); }
    const T &value() const { return const_cast<TaskResult *>(this)->check(); }

private:
    T &check()
    {
        if (!m_value)
            qFatal("the task did not finish, so it has no result");
        return *m_value;
    }

    std::optional<T> m_value;
};

namespace task_detail {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template <class T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

// True when the task ended within the cap; otherwise the running test is failed. An
// exception of the task is thrown again here.
template <class T>
bool runCapped(QCoro::Task<T> task, const std::shared_ptr<Outcome<T>> &out, int capMs, const std::source_location &where)
{
    drive(std::move(task), out);
    if (!out->done) {
        QEventLoop loop;
        out->loop = &loop;
        QTimer::singleShot(capMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!out->done) {
        const QByteArray text = QStringLiteral("task still running after %1 ms").arg(capMs).toUtf8();
        QTest::qFail(text.constData(), where.file_name(), int(where.line()));
        return false;
    }
    if (out->error)
        std::rethrow_exception(out->error);
    return true;
}

} // namespace task_detail

template <class T>
TaskResult<T> runTask(QCoro::Task<T> task, int capMs = kTaskCapMs, std::source_location where = std::source_location::current())
{
    auto out = std::make_shared<task_detail::Outcome<T>>();
    if (!task_detail::runCapped(std::move(task), out, capMs, where))
        return {};
    return TaskResult<T>(std::move(*out->value));
}

// False when the task did not finish in time (the test has then failed).
inline bool runTask(QCoro::Task<void> task, int capMs = kTaskCapMs, std::source_location where = std::source_location::current())
{
    auto out = std::make_shared<task_detail::Outcome<void>>();
    return task_detail::runCapped(std::move(task), out, capMs, where);
}

// For callers that need the value itself: a task that does not finish in time fails the
// test and ends the program.
template <class T>
T await(QCoro::Task<T> task, int capMs = kTaskCapMs, std::source_location where = std::source_location::current())
{
    return std::move(*runTask(std::move(task), capMs, where));
}

inline void await(QCoro::Task<void> task, int capMs = kTaskCapMs, std::source_location where = std::source_location::current())
{
    if (!runTask(std::move(task), capMs, where))
        qFatal("the task did not finish");
}

} // namespace test_support
