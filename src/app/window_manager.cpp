/*
 * Decides from properties on the X root window whether a maximise request would be carried out. It
 * first proves that a window manager is running, then looks for both maximise states in the list
 * of what it supports. The answer is not cached, so each call waits for the X server's replies
 * again.
 */
#include "app/window_manager.h"

#include "app/x11_screen.h"

#include <cstdlib>

namespace {

// The first window of a window property, none when it is unset.
xcb_window_t windowProperty(const XScreen &x, xcb_window_t of, xcb_atom_t property)
{
    // Length 1 asks for one 32-bit unit, a single window id. An X error, such as a window that no
    // longer exists, gives a null reply.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, false, of, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t window = XCB_WINDOW_NONE;
    // An unset property still yields a reply, with type none and no data, hence the type and
    // length checks.
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        window = *static_cast<xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return window;
}

} // namespace

bool windowManagerMaximizes()
{
    const XScreen x = xScreen();
    // With no X screen to ask, maximising is left to the platform.
    if (!x)
        return true;
    const xcb_window_t root = x.root();
    const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    if (root == XCB_WINDOW_NONE || check == XCB_ATOM_NONE)
        return false;
    // A running window manager names a window of its own that names itself again; a manager
    // that went away leaves the root's entry pointing at nothing.
    const xcb_window_t own = windowProperty(x, root, check);
    if (own == XCB_WINDOW_NONE || windowProperty(x, own, check) != own)
        return false;
    const xcb_atom_t supported = x.atom("_NET_SUPPORTED");
    const xcb_atom_t vert = x.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horz = x.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    if (supported == XCB_ATOM_NONE || vert == XCB_ATOM_NONE || horz == XCB_ATOM_NONE)
        return false;
    // The length counts 32-bit units, so at most 4096 atoms are read.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, false, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool hasVert = false;
    bool hasHorz = false;
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes hold 3 atoms.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) {
            hasVert = hasVert || atoms[i] == vert;
            hasHorz = hasHorz || atoms[i] == horz;
        }
    }
    std::free(reply);
    return hasVert && hasHorz;
}
