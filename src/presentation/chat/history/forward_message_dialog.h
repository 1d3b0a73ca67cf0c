#pragma once

// Sends a copy of one message to another conversation: a preview, a search field and the
// user's conversations; one click forwards and closes.

#include "ui/base_dialog.h"

#include <im_result.h>
#include <im_types.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

class AvatarImages;
class MediaLoader;
class ElidedText;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

// A conversation offered by the forwarding dialog.
struct ForwardCandidate {
    QString conversationId;
    QString targetId;
    bool isTeam = false;
    QString displayName;
    QString avatarUrl;
};

struct ForwardPorts {
    std::function<QCoro::Task<im::Result<im::Message>>(im::Message)> createForward;
    std::function<QCoro::Task<im::Result<im::SendResult>>(QString conversationId, im::Message)> send;
    // The loader of the rows' avatars (none: the default asset only).
    MediaLoader *media = nullptr;
};

class ForwardMessageDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kBodyHeight = 420;

    ForwardMessageDialog(im::Message message, std::vector<ForwardCandidate> candidates, QWidget *parent,
                         ForwardPorts ports);

    // Modal; true only after a successful forward.
    static QCoro::Task<bool> open(QWidget *context, im::Message message, std::vector<ForwardCandidate> candidates,
                                  ForwardPorts ports);

    // Without the message's own conversation and one-to-one chats with the system account.
    static std::vector<ForwardCandidate> filter(const im::Message &m, std::vector<ForwardCandidate> candidates);
    // Trimmed, case-insensitive substring of the display name.
    static std::vector<ForwardCandidate> search(const std::vector<ForwardCandidate> &candidates, const QString &query);

    QString previewText() const;
    QLineEdit *searchField() const { return m_search; }
    int shownCount() const { return int(m_shown.size()); }
    QString emptyText() const;
    bool isForwarding() const { return m_forwarding; }
    bool succeeded() const { return m_succeeded; }
    // Forwards to the shown row (what a click does).
    void activateRow(int index);

private:
    void rebuildRows();
    QCoro::Task<> forwardTo(ForwardCandidate target);

    im::Message m_message;
    ForwardPorts m_ports;
    AvatarImages *m_avatars;
    std::vector<ForwardCandidate> m_candidates;
    std::vector<ForwardCandidate> m_shown;
    bool m_forwarding = false;
    bool m_succeeded = false;
    ElidedText *m_preview = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};
