/*
 * Answers whether the desktop composites: an override wins, then on the xcb platform the X server
 * is asked, and otherwise the answer is yes. Nothing but the override and the loaded library is
 * kept between calls, so a compositor that starts or stops later is noticed. A query that cannot
 * be made or gets no reply also counts as yes.
 */
#include "ui/compositor.h"

#include <QGuiApplication>

#if __has_include(<xcb/xcb.h>)
#include <QLibrary>
#include <xcb/xcb.h>

#include <cstdlib>
#define PEXO_ASK_XCB 1
#endif

namespace ui {
namespace {

std::optional<bool> &forced()
{
    static std::optional<bool> value;
    return value;
}

#ifdef PEXO_ASK_XCB
// An X11 compositor owns the selection _NET_WM_CM_S<screen>. The functions come from the
// libxcb that the xcb platform plug-in has already loaded.
bool x11CompositorRuns()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    static QLibrary xcb(QStringLiteral("xcb"), 1);
    using InternAtom = decltype(&xcb_intern_atom);
    using InternAtomReply = decltype(&xcb_intern_atom_reply);
    using GetOwner = decltype(&xcb_get_selection_owner);
    using GetOwnerReply = decltype(&xcb_get_selection_owner_reply);
    const auto internAtom = reinterpret_cast<InternAtom>(xcb.resolve("xcb_intern_atom"));
    const auto internAtomReply = reinterpret_cast<InternAtomReply>(xcb.resolve("xcb_intern_atom_reply"));
    const auto getOwner = reinterpret_cast<GetOwner>(xcb.resolve("xcb_get_selection_owner"));
    const auto getOwnerReply = reinterpret_cast<GetOwnerReply>(xcb.resolve("xcb_get_selection_owner_reply"));
    if (!internAtom || !internAtomReply || !getOwner || !getOwnerReply)
        return true;
    // The screen number of DISPLAY (":0.1" is screen 1); Qt opens the default screen.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    // ":0.1" has its last dot after the colon, which gives screen 1. In "a.b:0" the last dot
    // belongs to the host name, so the screen stays 0.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 1 asks for the atom only if it exists, so the query creates none. A name nobody has
    // interned comes back as XCB_NONE, and then nobody can own the selection either.
    xcb_intern_atom_reply_t *atom = internAtomReply(connection, internAtom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return true;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner = getOwnerReply(connection, getOwner(connection, selection), nullptr);
    if (!owner)
        return true;
    const bool runs = owner->owner != XCB_NONE;
    std::free(owner);
    return runs;
}
#endif

} // namespace

bool compositorRuns()
{
    // Tests whether a value is held, not the value itself, so an override of false is returned
    // too.
    if (forced())
        return *forced();
#ifdef PEXO_ASK_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11CompositorRuns();
#endif
    // Windows, macOS and Wayland always composite.
    return true;
}

void setCompositorOverride(std::optional<bool> runs)
{
    forced() = runs;
}

} // namespace ui
