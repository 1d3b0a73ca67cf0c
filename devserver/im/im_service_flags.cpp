// Demo and test control of one account's conversation flags.

#include "im/im_service.h"
#include "im/im_state.h"

namespace devserver {

bool ImService::setConversationFlags(const QString &accid, int type, const QString &target, std::optional<bool> stickTop,
                                     std::optional<bool> mute)
{
    if (!account(accid) || target.isEmpty())
        return false;
    // created comes back true for a new row and for a revived one, and it decides which event is
    // pushed.
    bool created = false;
    Conv &cv = conv(accid, type, target, &created);
    bool changed = created;
    // A flag without a value is left alone, and one equal to the stored value is no change, so
    // repeating a call pushes nothing.
    if (stickTop && cv.stickTop != *stickTop) {
        cv.stickTop = *stickTop;
        changed = true;
    }
    if (mute && cv.mute != *mute) {
        cv.mute = *mute;
        changed = true;
    }
    if (changed)
        pushConvChanged(accid, cv, created);
    return true;
}

} // namespace devserver
