#pragma once

// Loading helpers: the three pulsing dots and runWithLoading, which runs an
// action behind an optional modal loader and turns a thrown error into a red notice.

#include "utils/clock.h"
#include "utils/result.h"

#include <QColor>
#include <QDialog>
#include <QDebug>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>


// Three dots pulsing one after another on a 1 s cycle.
class DotLoading : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kCycleMs = 1000;
    static constexpr qint64 kTickMs = 16;

    DotLoading(qreal dotSize, qreal spacing, QColor color, QWidget *parent = nullptr);

    // Opacity of dot i (0..2) at clock value t in [0, 1).
    static qreal dotOpacity(int i, qreal t);

    qreal clockValue() const;
    QSize sizeHint() const override;

    bool ticking() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void startTicking();

    qreal m_dotSize;
    qreal m_spacing;
    QColor m_color;
    qint64 m_startMs;
    utils::Timer m_timer;
};

// A turning arc, for buttons, lists and pictures that wait.
class Spinner : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 40;
    static constexpr qint64 kTurnMs = 900;

    explicit Spinner(int size, QColor color, QWidget *parent = nullptr);
    // Where the arc starts, in degrees, at the clock's current time.
    int angle() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_color;
    qint64 m_startMs;
    utils::Timer m_timer;
};

namespace utils {

// The text shown for an error of an action: a reported failure's text without
// its first "Exception: ", any other error's whole text.
QString errorNoticeText(std::exception_ptr error);

namespace detail {
// Opens the modal loader over context's window; the caller closes exactly this one.
QDialog *openLoader(QWidget *context);
void closeLoader(QPointer<QDialog> loader);
void showErrorNotice(QWidget *context, const QString &text);
} // namespace detail

// Runs action; yields its result, or none when it threw (the error becomes a red notice).
template <class Fn, class T = typename std::invoke_result_t<Fn>::value_type>
    requires(!std::is_void_v<T>)
QCoro::Task<std::optional<T>> runWithLoading(QWidget *context, Fn action, bool showLoading = false)
{
    QPointer<QWidget> ctx(context);
    QPointer<QDialog> loader;
    if (showLoading && ctx)
        loader = detail::openLoader(ctx);
    std::exception_ptr error;
    std::optional<T> value;
    try {
        value = co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    if (showLoading && ctx)
        detail::closeLoader(loader);
    if (error) {
        if (ctx)
            detail::showErrorNotice(ctx, errorNoticeText(error));
        co_return std::nullopt;
    }
    co_return value;
}

// The form for actions without a result: true when the action finished without throwing.
template <class Fn>
    requires std::is_void_v<typename std::invoke_result_t<Fn>::value_type>
QCoro::Task<bool> runWithLoading(QWidget *context, Fn action, bool showLoading = false)
{
    auto wrapped = [action]() mutable -> QCoro::Task<bool> {
        co_await action();
        co_return true;
    };
    auto r = co_await runWithLoading(context, std::move(wrapped), showLoading);
    co_return r.has_value();
}

} // namespace utils
