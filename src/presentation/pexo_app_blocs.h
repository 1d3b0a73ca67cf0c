#pragma once

// The six application-wide state holders. Each is created on its first lookup and
// then serves every later lookup for the whole run; sign-out empties them instead. The
// conversation holders and screens work in the graph's ConversationEnv, set with the features.

#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "presentation/home/home_tab_bloc.h"
#include "presentation/chat/history/history_bloc.h"
#include "presentation/contacts/contact_bloc.h"

#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

struct AppFeatures;
struct ContactServices;

class PexoAppBlocs {
public:
    HomeTabBloc &homeTab() { return get(m_homeTab); }
    PersonalBloc &personal() { return get(m_personal); }
    ContactBloc &contact() { return get(m_contact); }
    ConversationListBloc &conversationList() { return get(m_conversationList, conversationEnv()); }
    ConversationBloc &conversation() { return get(m_conversation, conversationEnv()); }
    HistoryBloc &history() { return get(m_history); }

    // The feature ports of the application graph; null where a test builds pages without it.
    const AppFeatures *features() const { return m_features.get(); }
    void setFeatures(std::shared_ptr<const AppFeatures> features);

    // The conversation screens' world (the features' one); it outlives the holders and screens.
    ConversationEnv &conversationEnv();
    // The contact screens' and dialogs' services (the features' ones), as long-lived.
    ContactServices &contactServices();

    // Runs work in a later turn once the IM login is in, or after kAheadFallbackMs, while
    // context lives. For screen work done ahead of its use (warming fonts, building hidden
    // panes): started at the sign-in it sat between the sign-in's own steps (the IM token,
    // the link, the login), each waiting its turn behind a part, and the list came later.
    static constexpr int kAheadFallbackMs = 1500;
    void afterImLogin(QObject *context, std::function<void()> work);

    // Makes the holders findable from widget and every widget below it.
    void attachTo(QWidget *widget) { widget->setProperty(kProperty, QVariant::fromValue<void *>(this)); }
    // The holders of the nearest attached ancestor of widget (itself included), or null.
    static PexoAppBlocs *of(const QWidget *widget)
    {
        for (const QObject *o = widget; o; o = o->parent()) {
            const QVariant v = o->property(kProperty);
            if (v.isValid())
                return static_cast<PexoAppBlocs *>(v.value<void *>());
        }
        return nullptr;
    }

    // How many holders exist so far (none while only sign-in pages were shown).
    int createdCount() const
    {
        return bool(m_homeTab) + bool(m_personal) + bool(m_contact) + bool(m_conversationList) +
               bool(m_conversation) + bool(m_history);
    }

private:
    static constexpr const char *kProperty = "pexoAppBlocs";

    template <class B, class... Args>
    static B &get(std::unique_ptr<B> &slot, Args &...args)
    {
        if (!slot)
            slot = std::make_unique<B>(args...);
        return *slot;
    }

    std::unique_ptr<HomeTabBloc> m_homeTab;
    std::unique_ptr<PersonalBloc> m_personal;
    std::unique_ptr<ContactBloc> m_contact;
    std::unique_ptr<ConversationListBloc> m_conversationList;
    std::unique_ptr<ConversationBloc> m_conversation;
    std::unique_ptr<HistoryBloc> m_history;
    std::shared_ptr<const AppFeatures> m_features;
};
