/*
 * Finds Qt's own X connection and screen number, then answers root window and atom queries on
 * them. The connection belongs to Qt and must not be closed here.
 */
#include "app/x11_screen.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

XScreen xScreen()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return {};
    // The screen Qt opens: the one DISPLAY names (":0.1"), else the first.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const int number = dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
    return {x11->connection(), number};
}

xcb_window_t XScreen::root() const
{
    if (!connection)
        return XCB_WINDOW_NONE;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
        if (i == number)
            return it.data->root;
    return XCB_WINDOW_NONE;
}

xcb_atom_t XScreen::atom(const char *name) const
{
    if (!connection)
        return XCB_ATOM_NONE;
    // The true flag asks only for an existing atom and creates none. The reply is malloc'ed, hence
    // free.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, true, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}
