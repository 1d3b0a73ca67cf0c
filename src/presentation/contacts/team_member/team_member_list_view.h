#pragma once

// The "团队成员" pane of merchants: the merchant team's members, the search for users to
// invite by vanity number, removing members (owner) and leaving (member).

#include "domain/entities/team_info.h"
#include "presentation/contacts/team_member/team_member_bloc.h"

#include <QJsonObject>
#include <QWidget>

class QLabel;
class QLineEdit;
class QAction;
class QProgressBar;
class QVBoxLayout;
class QStackedLayout;

class TeamMemberListView : public QWidget {
    Q_OBJECT
public:
    explicit TeamMemberListView(TeamMemberBloc &bloc, QWidget *parent = nullptr);
    ~TeamMemberListView() override;

    // The header's title for a state.
    static QString title(const TeamMemberState &state);
    // The question before a member is removed.
    static QString removeQuestion(const TeamMemberItem &member);

    QLineEdit *searchField() const { return m_field; }
    bool showsSpinner() const;
    bool showsSearchSection() const;
    bool showsLeave() const;
    QString titleText() const;
    QStringList memberTexts() const;
    QStringList resultButtons() const;
    QString bodyText() const;

    void find();
    void clearField();
    void confirmRemove(const TeamMemberItem &member);
    void confirmLeave();
    void invite(const QString &accid);

private:
    void render(const TeamMemberState &state);
    void rebuildBody(const TeamMemberState &state);

    TeamMemberBloc &m_bloc;
    utils::Subscription m_sub;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastSuccess;

    QStackedLayout *m_stack;
    QWidget *m_spinnerPage;
    QWidget *m_page;
    QLabel *m_title;
    QLabel *m_leave;
    QWidget *m_searchSection;
    QLineEdit *m_field;
    QAction *m_clear;
    QProgressBar *m_progress;
    QWidget *m_results;
    QVBoxLayout *m_resultLayout;
    QLabel *m_notFound;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
};
