/*
 * Keeps a process-wide list of release functions so that each one is handed to qAddPostRoutine() a
 * single time.
 */
#include "utils/application_end.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace utils {

void releaseWithTheApplication(void (*release)())
{
    static std::vector<void (*)()> registered;
    if (std::find(registered.begin(), registered.end(), release) != registered.end())
        return;
    registered.push_back(release);
    qAddPostRoutine(release);
}

} // namespace utils
