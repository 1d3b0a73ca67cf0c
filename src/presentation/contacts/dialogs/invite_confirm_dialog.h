#pragma once

// What the group and the team invitation dialogs share: the frame with the badge, the name in
// bold and the grey line of who invites, the outcome line below them, the blue join button,
// and the one request at a time whose reply becomes the outcome.

#include "presentation/profile/profile_glyphs.h"
#include "ui/base_dialog.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class BusyButton;
class InviteBadge;
class QLabel;
class QVBoxLayout;

class InviteConfirmDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kButtonHeight = 44;

    bool isSubmitting() const { return m_submitting; }
    std::optional<QString> resultText() const { return m_resultText; }
    bool resultIsError() const { return m_resultIsError; }
    InviteBadge *badge() const { return m_badge; }

protected:
    struct Texts {
        QString title;
        // The parts are named after it: prefix + "Name", "Line", "Outcome", "Join".
        QString prefix;
        QString name;
        QString line;
    };

    InviteConfirmDialog(const Texts &texts, ProfileGlyph glyph, QWidget *parent);

    // Where each dialog adds what it shows under the outcome line.
    QVBoxLayout *column() const { return m_column; }
    // The blue join button, 44 high; a click asks for join unless a request runs.
    BusyButton *makeJoinButton(const QString &label, QWidget *parent, std::function<void()> join);
    // The outcome line: text in color, hidden when text is empty.
    void showOutcome(const QString &text, quint32 color);
    // The colour of the reply's outcome: red for an error, else green.
    quint32 resultColor() const;

    // Runs request unless one runs: submitting meanwhile, then successText or the backend's
    // message (an error) as the result. rebuild() follows each change.
    QCoro::Task<> submit(std::function<QCoro::Task<Result<Unit>>()> request, QString successText);
    virtual void rebuild() = 0;

private:
    QString m_prefix;
    QVBoxLayout *m_column = nullptr;
    InviteBadge *m_badge = nullptr;
    QLabel *m_outcome = nullptr;
    bool m_submitting = false;
    std::optional<QString> m_resultText;
    bool m_resultIsError = false;
};
