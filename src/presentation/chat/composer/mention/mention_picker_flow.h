#pragma once

// When the composer's member list is open: an "@" typed in a team conversation opens it (or
// says why not), what follows the "@" filters it, a chosen member becomes a mention, and a
// caret that leaves the run closes it.

#include "presentation/chat/composer/composer_services.h"
#include "presentation/chat/composer/mention/mention_text_editing_controller.h"

#include <QObject>
#include <QString>

#include <memory>

class QWidget;

class MentionPickerFlow : public QObject {
    Q_OBJECT
public:
    // `field` anchors the list and gets the focus back; `host` shows the notices and owns this.
    MentionPickerFlow(MentionTextEditingController *controller, QWidget *field, std::shared_ptr<ComposerServices> services,
                      QWidget *host);

    // The team whose members are offered (empty without a conversation); `opens` when an "@"
    // may open the list (a team, with the composer shown).
    void setConversation(const QString &targetId, bool hasConversation, bool opens);

    bool isShown() const { return m_shown; }
    int start() const { return m_start; }
    QString filter() const { return m_filter; }

    void onTextChanged();
    void onMemberSelected(const QString &accid, const QString &displayName);
    void hide();

private:
    void show();
    void update();
    void notice(const QString &text);

    MentionTextEditingController *m_controller;
    QWidget *m_field;
    QWidget *m_host;
    std::shared_ptr<ComposerServices> m_services;
    QString m_targetId;
    bool m_hasConversation = false;
    bool m_opens = false;
    bool m_shown = false;
    int m_start = -1;
    QString m_filter;
};
