#pragma once

// The search by vanity number of the add-friend and add-group-member dialogs: the trimmed text
// is asked for, the latest search's reply decides, and a failure or no user becomes the red
// error line under the search row, which the action on the found user uses as well.

#include "utils/result.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include <QWidget>

class QHBoxLayout;
class QLabel;

class VanitySearch {
public:
    using Request = std::function<QCoro::Task<Result<std::optional<QJsonObject>>>(QString text)>;

    // The dialog owns this search and outlives none of its replies; render shows its state.
    VanitySearch(QWidget *dialog, Request request, std::function<void()> render);
    VanitySearch(const VanitySearch &) = delete;
    VanitySearch &operator=(const VanitySearch &) = delete;

    // The error line, hidden while there is no error.
    QLabel *makeErrorLine(QWidget *parent);

    // Starts a search for text; a blank text starts none. True when one started.
    bool start(const QString &text);

    bool searching() const { return m_searching; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QJsonObject> &found() const { return m_found; }
    void setError(const QString &error) { m_error = error; }

    // Brings the error line up to date; the dialog's render calls it.
    void showError();

    // Told the user the latest search found, before render.
    std::function<void(const QJsonObject &user)> onFound;

private:
    QCoro::Task<> run(QString text);

    QWidget *m_dialog;
    Request m_request;
    std::function<void()> m_render;
    QPointer<QLabel> m_errorLine;
    bool m_searching = false;
    std::optional<QString> m_error;
    std::optional<QJsonObject> m_found;
    int m_seq = 0;
};

// The rounded, filled card that shows the found user: the dialog's avatar, the name over the
// vanity line, then what the dialog adds (its tag and its button).
class VanityResultCard : public QWidget {
public:
    VanityResultCard(QWidget *avatar, int nameWeight, quint32 fill, int radius, QWidget *parent);
    void addTrailing(QWidget *w);
    void showUser(const QJsonObject &user);

private:
    QHBoxLayout *m_row;
    QLabel *m_name;
    QLabel *m_vanity;
};
